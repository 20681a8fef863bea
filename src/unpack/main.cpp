// velmor-unpack-helper: the unpack adapters, and what VELMOR's other
// programs use of them. Called as velmor-unzip, velmor-unarj, velmor-unlzh,
// velmor-unzoo or velmor-unarc (a link by that name), it is that adapter
// (see RunAdapter); otherwise:
//
//   velmor-unpack-helper [--as=NAME] plan FORMAT ARCHIVE LISTFILE [--lsar=TSV] [LIMIT...]
//       Identifies the archive as FORMAT (zip, lzh, arj, zoo, arc), lists it
//       (ZIP and LZH itself, the others from TSV, lines made from lsar -j,
//       or with --lsar=- by the helper's own header walk), checks that it is
//       whole and within the limits, writes the members to LISTFILE. Without
//       --lsar, ARJ, ZOO and ARC are only identified. An LZH that liblhasa stops reading early although it
//       starts with a member gives status 3: with --lsar, that listing is
//       checked against liblhasa's and the end mark, and stands instead.
//   velmor-unpack-helper [--as=NAME] run OUTDIR LOG [--read=PATH]... [LIMIT...] -- TOOL ARG...
//       Runs TOOL under the limits, its messages in LOG, able to change
//       nothing outside OUTDIR and to read only the system's files and each
//       PATH (the archive). Its status, or 125 when it was stopped at a
//       limit or could not be confined.
//   velmor-unpack-helper [--as=NAME] confine [--write=DIR] [--read=PATH]... [LIMIT...] -- TOOL ARG...
//       Becomes TOOL under the same limits and fence (changing nothing
//       outside DIR, nothing at all without one), its standard input and
//       output kept: for the scanner and the comment's zip. Under
//       bubblewrap it starts TOOL and gives its status. 125 when it cannot
//       run TOOL fenced.
//   velmor-unpack-helper [--as=NAME] deliver LISTFILE OUTDIR TODIR ARCHIVE SINCE [--zoo|--lzh|--zip]
//       Cross-checks what OUTDIR holds with LISTFILE and moves it flat into
//       TODIR; files dated from SINCE (seconds) on get ARCHIVE's date.
//   velmor-unpack-helper [--as=NAME] unpack FORMAT SUFFIX [--zip|--lzh|--zoo] TOOLLINE... -- WORD... ARCHIVE
//       All of the above in one process, as every adapter does it for one
//       upload (ARJ, ZOO and ARC listed by the helper's own header walks):
//       see UnpackSession in session.h.
// LIMIT is --max-bytes=N, --max-files=N, --max-seconds=N or --max-memory=N (the
// tool's address space in bytes, 2 GiB by default: a virus scanner loading its
// database needs more). Status 1 and a message on standard error when the
// archive is refused, 2 on wrong use.
#include <sys/auxv.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "unpack/confine.h"
#include "unpack/limits.h"
#include "unpack/listing.h"
#include "unpack/session.h"
#include "unpack/system.h"

namespace velmor::unpack {
namespace {

std::string g_name = "velmor-unpack-helper";  // set once from --as before anything else runs

int Say(int status, const std::string& message) {
  std::cerr << g_name << ": " << message << "\n";
  return status;
}

int Plan(const std::vector<std::string>& args) {
  if (args.size() < 3) return Say(2, "usage: plan FORMAT ARCHIVE LISTFILE [--lsar=TSV] [LIMIT...]");
  Limits limits;
  std::string lsar;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i].rfind("--lsar=", 0) == 0) {
      lsar = args[i].substr(7);
    } else if (!ParseLimitWord(args[i], &limits)) {
      return Say(2, "unknown word '" + args[i] + "'");
    }
  }
  Listing listing;
  std::string message;
  const int status = PlanArchive(args[0], args[1], lsar, limits, &listing, &message);
  if (status != 0) return message.empty() ? status : Say(status, message);
  std::ofstream out(args[2], std::ios::binary | std::ios::trunc);
  out << MemberLines(listing);
  out.close();
  if (!out) return Say(1, "cannot write " + args[2]);
  return 0;
}

// The words before "--": --read=PATH, --write=DIR where allowed, limits.
// Returns the index of the first word of the tool, 0 on wrong use.
std::size_t FenceWords(const std::vector<std::string>& args, std::size_t from, bool writable, Confinement* fence,
                       Limits* limits) {
  std::size_t i = from;
  for (; i < args.size() && args[i] != "--"; ++i) {
    if (args[i].rfind("--read=", 0) == 0) {
      fence->readable.push_back(args[i].substr(7));
    } else if (writable && args[i].rfind("--write=", 0) == 0) {
      fence->writable = args[i].substr(8);
    } else if (!ParseLimitWord(args[i], limits)) {
      Say(2, "unknown word '" + args[i] + "'");
      return 0;
    }
  }
  if (i + 1 >= args.size()) {
    Say(2, "no tool to run");
    return 0;
  }
  return i + 1;
}

int RunToolLine(const std::vector<std::string>& args) {
  if (args.size() < 2) return Say(2, "usage: run OUTDIR LOG [--read=PATH]... [LIMIT...] -- TOOL ARG...");
  Limits limits;
  Confinement fence;
  const std::size_t first = FenceWords(args, 2, false, &fence, &limits);
  if (first == 0) return 2;
  const std::vector<std::string> tool(args.begin() + static_cast<long>(first), args.end());
  std::string why;
  const int status = RunTool(tool, args[0], args[1], limits, &why, "", fence.readable);
  return why.empty() ? status : Say(status, why);
}

int ConfineTool(const std::vector<std::string>& args) {
  Limits limits;
  Confinement fence;
  const std::size_t first = FenceWords(args, 0, true, &fence, &limits);
  if (first == 0) return 2;
  const std::vector<std::string> tool(args.begin() + static_cast<long>(first), args.end());
  std::string why;
  const int status = ExecConfined(tool, fence, limits, &why);
  return why.empty() ? status : Say(status, why);
}

int DeliverFiles(const std::vector<std::string>& args) {
  if (args.size() < 5) {
    return Say(2, "usage: deliver LISTFILE OUTDIR TODIR ARCHIVE SINCE [--zoo|--lzh|--zip|--max-...=N]...");
  }
  Limits limits;
  std::string text;
  if (!ReadBytes(args[0], &text)) return Say(1, "cannot read " + args[0]);
  const Listing listing = ParseListing(text, nullptr, true);
  if (!listing.refusal.empty()) return Say(1, listing.refusal);
  DeliverOptions options;
  options.fromDir = args[1];
  options.toDir = args[2];
  options.since = static_cast<time_t>(strtoll(args[4].c_str(), nullptr, 10));
  for (std::size_t i = 5; i < args.size(); ++i) {
    if (args[i] == "--zoo") {
      options.stripGeneration = true;
    } else if (args[i] == "--lzh") {
      options.restoreCase = true;
      options.macBinary = true;
    } else if (args[i] == "--zip") {
      options.backslashSeparates = true;
    } else if (!ParseLimitWord(args[i], &limits)) {
      return Say(2, "unknown word '" + args[i] + "'");
    }
  }
  const std::string refusal = DeliverUnpacked(listing, args[3], options, limits);
  if (!refusal.empty()) return Say(1, refusal);
  return 0;
}

// The adapter the helper was started as: the name of the file the system
// ran (VELMOR passes no program name as the first word), or of a link on
// the way from it to the helper, as a sysop's own link to an adapter may
// have another name.
const Adapter* CalledAs(const std::string& argv0) {
  const char* ran = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  std::string path = ran != nullptr ? ran : argv0;
  for (int link = 0; link < 16; ++link) {
    if (const Adapter* adapter = FindAdapter(path.substr(path.rfind('/') + 1))) return adapter;
    std::string target(4096, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return nullptr;
    target.resize(static_cast<std::size_t>(n));
    const std::string::size_type slash = path.rfind('/');
    path = target[0] == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
  }
  return nullptr;
}

}  // namespace
}  // namespace velmor::unpack

int main(int argc, char** argv) {
  using namespace velmor::unpack;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Called by an adapter's name (a link to the helper): that adapter.
  if (const Adapter* adapter = CalledAs(argc > 0 ? argv[0] : "")) return RunAdapter(*adapter, args);
  if (!args.empty() && args[0].rfind("--as=", 0) == 0) {
    g_name = args[0].substr(5);
    args.erase(args.begin());
  }
  if (args.empty()) return Say(2, "usage: velmor-unpack-helper [--as=NAME] plan|run|confine|deliver|unpack ...");
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "plan") return Plan(args);
  if (command == "run") return RunToolLine(args);
  if (command == "confine") return ConfineTool(args);
  if (command == "deliver") return DeliverFiles(args);
  if (command == "unpack") return UnpackSession(g_name, args);
  return Say(2, "unknown command " + command);
}
