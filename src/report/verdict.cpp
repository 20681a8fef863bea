// The verdict for the caller: chooses the verdict, writes
// FILE_OK.BBS or FILE_BAD.BBS from the template and the messages, and removes
// the other one.
#include "report/verdict.h"

#include <iterator>

#include "dates/dates.h"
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

// The caller's messages, one for each kind of verdict.
std::string AcceptedMessage(const Run&) { return Messages().thanks + Messages().fullCredit; }

std::string TooOldMessage(const Run& run) {
  const VerdictMessages& m = Messages();
  std::string out = m.sorryOld;
  if (run.results.DateResult == MemberAge::TooOld) out += m.oldContent;
  out += Format(kMaximumAgeFormat, run.settings.OLDEST.c_str());
  out += m.noCredit;
  return out;
}

std::string UnpackFailedMessage(const Run&) {
  const VerdictMessages& m = Messages();
  return m.sorryUnpack + m.soNoCredit + m.checkErrors;
}

std::string UnknownTypeMessage(const Run&) {
  const VerdictMessages& m = Messages();
  return m.sorryUnknownType + m.moved + m.soFarNoCredit;
}

std::string UnwantedMessage(const Run& run) {
  const VerdictMessages& m = Messages();
  return m.sorryUnwanted + m.allowed + m.rule + ExtensionListing(run.groups) + m.finalNoCredit;
}

std::string FoundMessage(const Run&) { return Messages().sorryFound + Messages().soNoCredit; }

std::string NotCheckedMessage(const Run&) { return Messages().sorryNotChecked + Messages().soFarNoCredit; }

// The file area's name for it, never its path there.
std::string DuplicateMessage(const Run& run) {
  const VerdictMessages& m = Messages();
  return m.sorryDuplicate + Format(kDuplicateNameFormat, ShownName(run.style.LastPart(run.dupes.match.path)).c_str()) +
         m.soNoCredit;
}

std::string NoMessage(const Run&) { return std::string(); }

// Why, as the verdict line says after the path.
std::string AcceptedDetail(const Run& run) {
  if (!run.notes.commented) return std::string();
  if (run.notes.commentStatus == 0) return "comment added";
  return Format("comment failed, ExitLevel (%03d)", run.notes.commentStatus);
}

std::string TooOldDetail(const Run& run) {
  const std::string& oldest = run.settings.OLDEST;
  if (run.results.ArcDate == UploadAge::TooOld)
    return Format("dated %s, OLDEST %s", run.uploadDateText.c_str(), oldest.c_str());
  const FileStat& f = run.oldestFile;
  const PackedDateFields d{f.day, f.month, f.year};
  return Format("%s inside dated %s, OLDEST %s", f.name.c_str(), DateText(d).c_str(), oldest.c_str());
}

std::string UnknownTypeDetail(const Run& run) {
  return Format("%s is in no extension group", run.upload.UploadExt.c_str());
}

std::string UnwantedDetail(const Run& run) {
  return Format("%s is in the unwanted group", run.upload.UploadExt.c_str());
}

std::string UnpackDetail(const Run& run) { return run.notes.unpackReason; }
std::string ScanDetail(const Run& run) { return run.notes.scanReason; }
std::string ChangeDetail(const Run& run) { return run.notes.uploadChange; }
std::string DuplicateDetail(const Run& run) { return run.dupes.sameBytes ? "same bytes" : "same members, repacked"; }
std::string DuplicateHeading(const Run& run) { return " " + run.dupes.match.path; }

// verdict, log heading, what follows it, sweep word, rejected, box, needs a
// BADDIR copy, detail, message
constexpr VerdictKind kKinds[] = {
    {Verdict::Ok, "Accepted", nullptr, "accepted", false, VerdictBox::Full, false, AcceptedDetail, AcceptedMessage},
    {Verdict::TooOld, "Rejected, too old", nullptr, "too old", true, VerdictBox::Full, false, TooOldDetail,
     TooOldMessage},
    {Verdict::UnknownType, "Rejected, unknown type", nullptr, "unknown type", true, VerdictBox::Short, false,
     UnknownTypeDetail, UnknownTypeMessage},
    {Verdict::Unwanted, "Rejected, unwanted", nullptr, "unwanted", true, VerdictBox::Short, false, UnwantedDetail,
     UnwantedMessage},
    {Verdict::UnpackFailed, "Rejected, unpack failed", nullptr, "unpack failed", true, VerdictBox::Short, false,
     UnpackDetail, UnpackFailedMessage},
    {Verdict::Found, "Rejected, found by the scanner", nullptr, "found", true, VerdictBox::Short, true, ScanDetail,
     FoundMessage},
    {Verdict::NotChecked, "Not checked, scanner could not run", nullptr, "scanner could not run", false,
     VerdictBox::Short, true, ScanDetail, NotCheckedMessage},
    {Verdict::Duplicate, "Rejected, duplicate of", DuplicateHeading, "duplicate", true, VerdictBox::Short, false,
     DuplicateDetail, DuplicateMessage},
    {Verdict::None, "Not checked, the upload changed while it was checked", nullptr, nullptr, false, VerdictBox::None,
     false, ChangeDetail, NoMessage},
};

// Every kind has its row, in the order of the enum.
constexpr bool RowsInOrder() {
  for (int i = 0; i < kVerdicts; ++i) {
    if (static_cast<int>(kKinds[i].verdict) != i) return false;
  }
  return true;
}
static_assert(std::size(kKinds) == kVerdicts && RowsInOrder(), "one row for each Verdict, in order");

}  // namespace

const VerdictKind& KindOf(Verdict verdict) { return kKinds[static_cast<int>(verdict)]; }

Verdict ChooseVerdict(const CheckResults& r) {
  if (r.Accepted()) return Verdict::Ok;
  // What the checks found, they found in another file, or nothing was checked.
  if (r.UploadChanged || r.NoSuchUpload) return Verdict::None;
  // Set only for an upload that passed every other check.
  if (r.Duplicate) return Verdict::Duplicate;
  if (r.ArcDate == UploadAge::TooOld || r.DateResult == MemberAge::TooOld) return Verdict::TooOld;
  if (r.ArcResult != UnpackOutcome::Unpacked) return Verdict::UnpackFailed;
  if (r.TypeResult == UploadType::Unknown) return Verdict::UnknownType;
  if (r.TypeResult == UploadType::Unwanted) return Verdict::Unwanted;
  if (r.ScannerFound()) return Verdict::Found;
  if (r.ScannerFailed()) return Verdict::NotChecked;
  return Verdict::None;
}

Verdict WriteVerdictReport(Run& run) {
  Verdict verdict = ChooseVerdict(run.results);
  // Both scanner messages tell the caller that the sysop has the upload: not
  // so when it could not be moved to BADDIR.
  if (KindOf(verdict).needsBadDirCopy && run.notes.badDirCopy.empty()) verdict = Verdict::None;
  const VerdictKind& kind = KindOf(verdict);
  if (kind.box == VerdictBox::None) return Verdict::None;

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

  const std::string box = kind.box == VerdictBox::Full ? FullBox(run) : ShortBox(run);
  const std::string bytes = box + kind.message(run);
  file->Write(bytes);
  file->Close();
  return verdict;
}

}  // namespace velmor
