// The unpack adapters VELMOR's configuration names as its unpackers: the
// helper under their names. Each makes a Debian archiver fit VELMOR's
// contract (PROGRAM [WORD...] ARCHIVE in TESTDIR, believed by its status
// alone) through one unpack session (see UnpackSession): status 0 complete
// success, 1 the archive could not be unpacked completely, 2 the adapter was
// used or installed wrongly. Words before the archive: -q (never show the
// tool's messages), -v (always show them; by default they are shown on
// standard error only on failure), e (the archivers' extract command letter,
// accepted for familiarity), --max-bytes=N (default 1 GiB), --max-files=N
// (default 10,000) and --max-seconds=N (each tool's processor time, default
// 30). "ADAPTER --check" tells whether the tools it needs are installed.
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>

#include "unpack/confine.h"
#include "unpack/session.h"

namespace velmor::unpack {

namespace {

// ZIP: the helper reads the central directory (libarchive) and refuses
// split and multi-volume parts. unzip unpacks; where it lacks a method or a
// header kind (LZMA, PPMd, some streamed archives) 7z unpacks instead. Both
// check every member's CRC; -P '' / -p answer a password prompt with an
// empty password. UNZIP and UNZIPOPT would slip options of the caller's
// environment in. unzip's status 1 is a warning (data in front of the first
// member, whose offsets it corrects, as it says): whether every member
// arrived whole, the cross-check decides.
//
// ARJ: the helper walks the headers itself (every CRC checked): the main
// header (no volume of a multi-volume set), every member, the end header.
// "x" unpacks with paths; -y answers every question with yes, so no prompt
// can wait. For an archive holding UNIX link members, -2h: they are never
// created; arj says so with status 1 (a warning), and the cross-check
// decides whether every file arrived. ARJ_SW would read switches from the
// caller's environment.
//
// LZH: lhasa, called by that name ("lha" may be another program through
// Debian's alternatives), reports success for junk and for an archive cut
// short, and lower-cases the all-capital names of MS-DOS archives. The
// helper lists the archive through liblhasa (lhasa's own library, every
// header level), checks that it starts with a member and ends with the end
// mark, and restores the stored names. Where lhasa lacks a method (-lh2- of
// some archivers), unar unpacks instead, and 7z without paths where a file
// and a folder share a name; never for an archive holding links, so that no
// tool can be led to write through one. Where liblhasa stops at a header it
// does not read (a level-0 folder entry with an empty name, Amiga LhA 1.22's
// folder entries), lsar lists the archive instead and unar unpacks it.
//
// ZOO: the helper walks the chain of directory entries itself. Deleted
// members and older generations of a file are delivered too, under names of
// their own: other extractors restore them. Where two members would land on
// one path ("X" and a deleted "./X", or one name twice), unar unpacks each
// member alone into a folder of its own (--each), so that none replaces
// another before the scan. -D never adds a wrapping directory, -f never asks
// about an existing file, -nr leaves archives inside the archive packed
// (they are files to check, not to unpack), -k skip drops resource forks.
//
// ARC: the helper walks the header chain itself (every member whole, the
// end mark after the last). nomarch checks every member's CRC and fails on
// a damaged archive; -U keeps the stored names as they are instead of
// lower-casing them. It unpacks into the current directory (--cd) and has
// no paths to flatten.
const std::vector<Adapter>& Adapters() {
  // One tool line a row, as the unpack session reads them (see
  // UnpackSession).
  // clang-format off
  static const std::vector<Adapter> adapters = {
      {"velmor-unzip", {"unzip:unzip", "7z:p7zip-full"}, {"UNZIP", "UNZIPOPT"},
       {"zip", "zip", "--zip",
        "--warn-ok", "unzip", "-o", "-qq", "-P", "", "@ARCHIVE@", "-d", "@OUT@", ";",
        "7z", "x", "-y", "-bd", "-p", "-o@OUT@", "--", "@ARCHIVE@", ";"}},
      {"velmor-unarj", {"arj:arj"}, {"ARJ_SW"},
       {"arj", "arj",
        "--no-links", "arj", "x", "-y", "@ARCHIVE@", "@OUT@/", ";",
        "--links", "--warn-ok", "arj", "x", "-y", "-2h", "@ARCHIVE@", "@OUT@/", ";"}},
      {"velmor-unlzh", {"lhasa:lhasa", "unar:unar", "7z:p7zip-full", "lsar:unar"}, {},
       {"lzh", "lzh", "--lzh",
        "--cd", "lhasa", "xqf", "@ARCHIVE@", ";",
        "--no-links", "unar", "-q", "-D", "-f", "-nr", "-k", "skip", "-o", "@OUT@", "@ARCHIVE@", ";",
        "--no-links", "7z", "e", "-y", "-bd", "-o@OUT@", "--", "@ARCHIVE@", ";",
        "--lister", "lsar", "-j", "@ARCHIVE@", ";",
        "--listed", "unar", "-q", "-D", "-f", "-nr", "-k", "skip", "-o", "@OUT@", "@ARCHIVE@", ";"}},
      {"velmor-unzoo", {"unar:unar"}, {},
       {"zoo", "zoo", "--zoo",
        "unar", "-q", "-D", "-f", "-nr", "-k", "skip", "-o", "@OUT@", "@ARCHIVE@", ";",
        "--each", "unar", "-q", "-D", "-f", "-nr", "-k", "skip", "-o", "@OUT@", "-i", "@ARCHIVE@", "@INDEX@", ";"}},
      {"velmor-unarc", {"nomarch:nomarch"}, {},
       {"arc", "arc",
        "--cd", "nomarch", "-U", "@ARCHIVE@", ";"}},
  };
  // clang-format on
  return adapters;
}

// The tools of an adapter that are not installed, one "PROGRAM is not
// installed (package PACKAGE)" each.
std::vector<std::string> MissingTools(const Adapter& adapter) {
  std::vector<std::string> missing;
  for (const std::string& pair : adapter.tools) {
    const std::string::size_type colon = pair.find(':');
    const std::string program = pair.substr(0, colon);
    if (ProgramFile(program).empty())
      missing.push_back(program + " is not installed (package " + pair.substr(colon + 1) + ")");
  }
  return missing;
}

}  // namespace

const Adapter* FindAdapter(const std::string& name) {
  for (const Adapter& a : Adapters()) {
    if (name == a.name) return &a;
  }
  return nullptr;
}

int RunAdapter(const Adapter& adapter, const std::vector<std::string>& args) {
  const std::string name = adapter.name;
  // --help anywhere: usage, and status 2, never one read as "unpacked";
  // --version alone. VELMOR itself never passes either: the archive is its
  // last word, and one named like an option comes as ./--help.
  for (const std::string& word : args) {
    if (word != "--help") continue;
    std::cout << "usage: " << name << " [-q|-v|e|--max-bytes=N|--max-files=N]... ARCHIVE\n"
              << "       " << name << " --check | --help | --version\n"
              << "Unpacks ARCHIVE flat into the current directory; status 0 complete,\n"
              << "1 not unpacked completely, 2 wrong use (as with --help).\n";
    return 2;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "VELMOR 1.00\n";
    return 0;
  }
  const std::vector<std::string> missing = MissingTools(adapter);
  if (!args.empty() && args[0] == "--check") {
    for (const std::string& line : missing) std::cout << name << ": " << line << "\n";
    return missing.empty() ? 0 : 1;
  }
  if (!missing.empty()) {
    std::cerr << name << ": " << missing.front() << "\n";
    return 2;
  }
  for (const std::string& variable : adapter.unset) unsetenv(variable.c_str());
  umask(022);
  std::vector<std::string> words = adapter.words;
  words.push_back("--");
  words.insert(words.end(), args.begin(), args.end());
  return UnpackSession(name, words);
}

}  // namespace velmor::unpack
