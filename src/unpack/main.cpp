// velmor-unpack-helper: called by the unpack adapters, never by VELMOR.
//
//   velmor-unpack-helper [--as=NAME] plan FORMAT ARCHIVE LISTFILE [--lsar=TSV] [LIMIT...]
//       Identifies the archive as FORMAT (zip, lzh, arj, zoo, arc), lists it
//       (ZIP and LZH itself, the others from TSV, lines the adapter made from
//       lsar -j), checks that it is whole and within the limits, writes the
//       members to LISTFILE. Without --lsar, ARJ, ZOO and ARC are only
//       identified. An LZH that liblhasa stops reading early although it
//       starts with a member gives status 3: with --lsar, that listing is
//       checked against liblhasa's and the end mark, and stands instead.
//   velmor-unpack-helper [--as=NAME] run OUTDIR LOG [LIMIT...] -- TOOL ARG...
//       Runs TOOL under the limits, its messages in LOG. Its status, or 125
//       when it was stopped at a limit.
//   velmor-unpack-helper [--as=NAME] deliver LISTFILE OUTDIR TODIR ARCHIVE SINCE [--zoo|--lzh|--zip]
//       Cross-checks what OUTDIR holds with LISTFILE and moves it flat into
//       TODIR; files dated from SINCE (seconds) on get ARCHIVE's date.
// LIMIT is --max-bytes=N or --max-files=N. Status 1 and a message on
// standard error when the archive is refused, 2 on wrong use.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "unpack/unpack.h"

namespace velmor::unpack {
namespace {

std::string g_name = "velmor-unpack-helper";  // set once from --as before anything else runs

int Say(int status, const std::string& message) {
  std::cerr << g_name << ": " << message << "\n";
  return status;
}

bool ReadFile(const std::string& path, std::string* out, std::uint64_t offset = 0, std::uint64_t count = UINT64_MAX) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(static_cast<std::streamoff>(offset));
  if (count == UINT64_MAX) {
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
  } else {
    out->assign(count, '\0');
    in.read(out->data(), static_cast<std::streamsize>(count));
    out->resize(static_cast<std::size_t>(in.gcount()));
  }
  return true;
}

std::string Clean(const std::string& name) {
  std::string s = name;
  for (char& c : s) {
    if (c == '\t' || c == '\n' || c == '\r') c = '?';
  }
  return s;
}

int Plan(const std::vector<std::string>& args) {
  if (args.size() < 3) return Say(2, "usage: plan FORMAT ARCHIVE LISTFILE [--lsar=TSV] [LIMIT...]");
  const std::string& format = args[0];
  const std::string& archive = args[1];
  Limits limits;
  std::string lsar;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i].rfind("--lsar=", 0) == 0) {
      lsar = args[i].substr(7);
    } else if (!ParseLimitWord(args[i], &limits)) {
      return Say(2, "unknown word '" + args[i] + "'");
    }
  }
  struct stat st;
  if (stat(archive.c_str(), &st) != 0) return Say(1, "cannot read the archive");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string head;
  ReadFile(archive, &head, 0, 1 << 20);
  Listing listing;
  std::string refusal;
  if (format == "zip") {
    std::string tail;
    const std::uint64_t tailSize = std::min<std::uint64_t>(size, 65535 + 22 + 20);
    ReadFile(archive, &tail, size - tailSize, tailSize);
    refusal = IdentifyZip(head, tail, size);
    if (refusal.empty()) listing = ListZip(archive);
  } else if (format == "lzh") {
    listing = ListLzh(archive);
    if (listing.otherLister && lsar.empty()) {
      // Status 3, silently: the adapter lists it with lsar and asks again.
      return 3;
    }
    if (listing.otherLister) {
      std::string text;
      if (!ReadFile(lsar, &text)) return Say(2, "cannot read " + lsar);
      std::uint64_t dataEnd = 0;
      const Listing other = ParseListing(text, &dataEnd);
      std::string end;
      ReadFile(archive, &end, dataEnd, 1);
      if (dataEnd > size) end.clear();
      listing = CrossListLzh(listing, other, end);
    } else if (!lsar.empty() && listing.refusal.empty()) {
      return Say(2, "liblhasa reads the archive: no other listing wanted");
    }
  } else if (format == "arj" || format == "zoo" || format == "arc") {
    refusal = format == "arj" ? IdentifyArj(head) : format == "zoo" ? IdentifyZoo(head) : IdentifyArc(head);
    // Without a listing yet: is it of its kind at all, before a tool reads it?
    if (lsar.empty()) return refusal.empty() ? 0 : Say(1, refusal);
    std::string text;
    if (refusal.empty() && !ReadFile(lsar, &text)) return Say(2, "cannot read " + lsar);
    std::uint64_t dataEnd = 0;
    if (refusal.empty()) listing = ParseListing(text, &dataEnd);
    if (refusal.empty() && listing.refusal.empty() && format != "zoo" && !listing.members.empty()) {
      std::string end;
      ReadFile(archive, &end, dataEnd, 4);
      listing.refusal = CheckEndMark(format, end);
    }
    if (format == "zoo") KeepNewestGenerations(&listing);
  } else {
    return Say(2, "unknown format " + format);
  }
  if (refusal.empty()) refusal = listing.refusal;
  if (refusal.empty()) refusal = CheckLinks(listing);
  if (refusal.empty()) refusal = CheckLimits(listing, limits);
  if (!refusal.empty()) return Say(1, refusal);
  std::ofstream out(args[2], std::ios::binary | std::ios::trunc);
  for (const Member& m : listing.members) {
    const char kind = m.kind == Member::Kind::File        ? (m.exactSize ? 'f' : 'm')
                      : m.kind == Member::Kind::Directory ? 'd'
                      : m.kind == Member::Kind::Link      ? 'l'
                                                          : 'x';
    out << kind << '\t' << m.size << '\t' << m.index << '\t' << m.generation << "\t\t\t";
    if (m.date > 0) out << m.date;
    out << '\t' << Clean(m.name) << '\n';
  }
  out.close();
  if (!out) return Say(1, "cannot write " + args[2]);
  return 0;
}

int RunTool(const std::vector<std::string>& args) {
  if (args.size() < 2) return Say(2, "usage: run OUTDIR LOG [LIMIT...] -- TOOL ARG...");
  Limits limits;
  std::size_t i = 2;
  for (; i < args.size() && args[i] != "--"; ++i) {
    if (!ParseLimitWord(args[i], &limits)) return Say(2, "unknown word '" + args[i] + "'");
  }
  if (i + 1 >= args.size()) return Say(2, "no tool to run");
  const std::vector<std::string> tool(args.begin() + static_cast<long>(i) + 1, args.end());
  std::string why;
  const int status = RunLimited(tool, args[0], args[1], limits, &why);
  if (status == -2) return Say(125, why);
  if (status == 128 + SIGXFSZ) {
    return Say(125, "stopped: a file grew past " + std::to_string(limits.maxBytes) + " bytes (--max-bytes)");
  }
  if (status == 127 && !why.empty()) return Say(127, why);
  return status;
}

int DeliverFiles(const std::vector<std::string>& args) {
  if (args.size() < 5) return Say(2, "usage: deliver LISTFILE OUTDIR TODIR ARCHIVE SINCE [--zoo|--lzh|--zip]");
  std::string text;
  if (!ReadFile(args[0], &text)) return Say(1, "cannot read " + args[0]);
  const Listing listing = ParseListing(text, nullptr, true);
  if (!listing.refusal.empty()) return Say(1, listing.refusal);
  DeliverOptions options;
  options.fromDir = args[1];
  options.toDir = args[2];
  struct stat st;
  if (stat(args[3].c_str(), &st) != 0) return Say(1, "cannot read the archive");
  options.archiveDate = st.st_mtime;
  options.since = static_cast<time_t>(strtoll(args[4].c_str(), nullptr, 10));
  options.until = time(nullptr);
  for (std::size_t i = 5; i < args.size(); ++i) {
    if (args[i] == "--zoo") {
      options.stripGeneration = true;
    } else if (args[i] == "--lzh") {
      options.restoreCase = true;
    } else if (args[i] == "--zip") {
      options.backslashSeparates = true;
    } else {
      return Say(2, "unknown word '" + args[i] + "'");
    }
  }
  const Walk walk = WalkFolder(options.fromDir);
  if (!walk.ok) return Say(1, "cannot read all that the tool unpacked");
  const std::string refusal = Deliver(listing, walk.files, options);
  if (!refusal.empty()) return Say(1, refusal);
  return 0;
}

}  // namespace
}  // namespace velmor::unpack

int main(int argc, char** argv) {
  using namespace velmor::unpack;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0].rfind("--as=", 0) == 0) {
    g_name = args[0].substr(5);
    args.erase(args.begin());
  }
  if (args.empty()) return Say(2, "usage: velmor-unpack-helper [--as=NAME] plan|run|deliver ...");
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "plan") return Plan(args);
  if (command == "run") return RunTool(args);
  if (command == "deliver") return DeliverFiles(args);
  return Say(2, "unknown command " + command);
}
