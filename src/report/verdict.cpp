// The verdict for the caller: chooses the verdict, writes
// FILE_OK.BBS or FILE_BAD.BBS from the template and the messages, and removes
// the other one.
#include "report/verdict.h"

#include "checks/checks.h"
#include "host/format.h"
#include "report/shown_name.h"
#include "report/verdict_template.h"

namespace velmor {

namespace {

// The formats of the extension listing live in a table (verdict_template.h),
// so the compiler cannot match them against their arguments here; each of
// them takes exactly the attribute texts passed below, which the template
// test checks conversion by conversion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string FormatListing(const char* fmt, const std::string& code) { return Format(fmt, code.c_str()); }
std::string FormatListing(const char* fmt, const std::string& first, const std::string& second) {
  return Format(fmt, first.c_str(), second.c_str());
}
#pragma GCC diagnostic pop

// Names in the file (the upload's, those inside it, the extension entries)
// are shown with ShownName: only the template and the messages send codes.
std::string UploadLine(const Run& run) {
  const ReportTemplate& t = VerdictTemplate();
  return Format(kUploadLineFormat, t[7].c_str(), ShownName(run.upload.UploadName).c_str(), t[8].c_str(),
                run.uploadDateText.c_str(), t[9].c_str());
}

std::string FileLine(const std::string& label, const FileStat& f, const std::string& end) {
  return Format(kFileLineFormat, label.c_str(), ShownName(f.name).c_str(), static_cast<int>(f.day),
                static_cast<int>(f.month), TwoDigitYear(f.year), static_cast<unsigned>(f.size), end.c_str());
}

// Template lines 0 to 6 and the upload line: the start of both boxes.
std::string BoxHead(const Run& run) {
  const ReportTemplate& t = VerdictTemplate();
  std::string out;
  for (size_t i = 0; i <= 6; ++i) out += t[i] + "\n";
  out += UploadLine(run);
  return out;
}

std::string FullBox(const Run& run) {
  const ReportTemplate& t = VerdictTemplate();
  const int typeCode = run.results.TypeCode;
  std::string out = BoxHead(run);
  out += t[10] + "\n";
  out += MarkedTypeLine(11, typeCode) + "\n";
  out += MarkedTypeLine(12, typeCode) + "\n";
  out += t[13] + "\n";
  out += t[14] + "\n";
  out += FileLine(t[15], run.newestFile, t[16]);
  out += FileLine(t[17], run.oldestFile, t[18]);
  out += t[19] + "\n";
  out += "\n";
  return out;
}

std::string ShortBox(const Run& run) {
  const ReportTemplate& t = VerdictTemplate();
  std::string out = BoxHead(run);
  out += t[3] + "\n";
  out += Format(kShortBoxEndFormat, t[19].c_str());
  return out;
}

std::string EntryList(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& e : entries) out += Format(kEntryFormat, ShownName(e).c_str());
  return out;
}

std::string ExtensionListing(const ExtensionGroups& groups) {
  const std::string text = AttrCode(kTextAttr);
  const std::string entry = AttrCode(kEntryAttr);
  std::string out;
  for (const ListedGroup& listed : kListedGroups) {
    const ExtensionGroup& g = groups.Get(listed.letter);
    if (g.entries.empty()) continue;
    out += FormatListing(listed.heading, text, entry);
    out += EntryList(g.entries);
    out += Format(kListingLineEndFormat, text.c_str());
  }
  const ExtensionGroup& unwanted = groups.Get(kUnwantedGroup);
  if (!unwanted.entries.empty()) {
    out += Format(kStrictlyUnwantedFormat, AttrCode(kUnwantedHeadingAttr).c_str(), text.c_str());
    out += FormatListing(UnwantedRuleFormat().c_str(), entry);
    out += EntryList(unwanted.entries);
    out += Format(kListingLineEndFormat, text.c_str());
  }
  return out;
}

std::string Tail(Verdict verdict, const Run& run) {
  const VerdictMessages& m = Messages();
  switch (verdict) {
    case Verdict::Ok:
      return m.thanks + m.fullCredit;
    case Verdict::TooOld: {
      std::string out = m.sorryOld;
      if (run.results.DateResult != 0) out += m.oldContent;
      out += Format(kMaximumAgeFormat, run.settings.OLDEST.c_str());
      out += m.noCredit;
      return out;
    }
    case Verdict::UnpackFailed:
      return m.sorryUnpack + m.soNoCredit + m.checkErrors;
    case Verdict::UnknownType:
      return m.sorryUnknownType + m.moved + m.soFarNoCredit;
    case Verdict::Unwanted:
      return m.sorryUnwanted + m.allowed + m.rule + ExtensionListing(run.groups) + m.finalNoCredit;
    case Verdict::Found:
      return m.sorryFound + m.soNoCredit;
    case Verdict::NotChecked:
      return m.sorryNotChecked + m.soFarNoCredit;
    case Verdict::Duplicate:
      return m.sorryDuplicate +
             Format(kDuplicateNameFormat, ShownName(run.style.LastPart(run.dupes.match.path)).c_str()) + m.soNoCredit;
    case Verdict::None:
      break;
  }
  return std::string();
}

}  // namespace

Verdict ChooseVerdict(const CheckResults& r) {
  if (r.Accepted()) return Verdict::Ok;
  // What the checks found, they found in another file, or nothing was checked.
  if (r.UploadChanged || r.NoSuchUpload) return Verdict::None;
  // Set only for an upload that passed every other check.
  if (r.Duplicate) return Verdict::Duplicate;
  if (r.ArcDate != 0 || r.DateResult != 0) return Verdict::TooOld;
  if (r.ArcResult != 0) return Verdict::UnpackFailed;
  if (r.TypeResult == 0) return Verdict::UnknownType;
  if (r.TypeResult == -1) return Verdict::Unwanted;
  if (r.ScannerFound()) return Verdict::Found;
  if (r.ScannerFailed()) return Verdict::NotChecked;
  return Verdict::None;
}

Verdict WriteVerdictReport(Run& run) {
  Verdict verdict = ChooseVerdict(run.results);
  // Both scanner messages tell the caller that the sysop has the upload: not
  // so when it could not be moved to BADDIR.
  if ((verdict == Verdict::Found || verdict == Verdict::NotChecked) && run.notes.badDirCopy.empty()) {
    verdict = Verdict::None;
  }
  if (verdict == Verdict::None) return verdict;

  const bool ok = verdict == Verdict::Ok;
  const std::string& path = ok ? run.upload.OkReportPath : run.upload.BadReportPath;
  const std::string& other = ok ? run.upload.BadReportPath : run.upload.OkReportPath;

  if (verdict == Verdict::TooOld) run.host.Print(Format(kTooOldConsoleFormat, run.upload.BadReportPath.c_str()));

  NotOpened why = NotOpened::Failed;
  std::unique_ptr<OutputFile> file = run.host.CreateFile(path, &why);
  // The other verdict is removed whether or not the new one could be
  // created, so that no earlier verdict is shown for this upload (a link
  // there goes itself, what it names stays).
  run.host.RemoveFile(other);
  if (!file) {
    run.host.Print(Format(why == NotOpened::Link ? kCannotCreateLinkFormat : kCannotCreateFormat, path.c_str()));
    return verdict;
  }

  const bool fullBox = ok || verdict == Verdict::TooOld;
  const std::string bytes = (fullBox ? FullBox(run) : ShortBox(run)) + Tail(verdict, run);
  file->Write(bytes);
  file->Close();
  return verdict;
}

}  // namespace velmor
