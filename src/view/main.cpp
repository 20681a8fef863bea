// velmor-view: shows a verdict display file on a terminal or as an HTML page.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "posix/io.h"
#include "posix/unique_fd.h"
#include "view/render.h"

namespace {

// Turns the command line into one rendering on standard output. Options are parsed first, and a
// wrong command line, --help or --version ends the run before any file is opened. Otherwise the
// file is read whole, rendered in memory and written in one call, so a failed read leaves standard
// output empty.
constexpr std::string_view kUsage = "usage: velmor-view [--html] FILE | --help | --version";
// Also the exit status when the rendering cannot be written.
constexpr int kStatusUnreadable = 1;
constexpr int kStatusUsage = 2;

struct Options {
  bool html = false;
  bool help = false;
  bool version = false;
  std::string file;
  std::string error;  // non-empty: the command line is wrong
};

// Stops at the first error. FILE is only required once all arguments are seen, so --help or
// --version can stand alone in any position.
Options ParseOptions(int argc, char** argv) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg == "--html") {
      options.html = true;
    } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      options.help = true;
    } else if (!optionsEnded && arg == "--version") {
      // A lone "-" is too short to count as an option, so it is taken as a file name.
      options.version = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      options.error = "unknown option " + std::string(arg);
      return options;
    } else if (options.file.empty()) {
      options.file = arg;
    } else {
      options.error = "more than one FILE";
      return options;
    }
  }
  if (options.file.empty() && !options.help && !options.version) options.error = "FILE missing";
  return options;
}

// Reads the whole file; false with ERROR set when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  const velmor::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid() || !velmor::ReadAll(file.get(), bytes)) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

// "out/a.bbs" gives "a.bbs"; a path ending in a slash gives an empty name.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  // Errors come before help: "--help --foo" exits with 2.
  if (!options.error.empty()) {
    // Printing data() with %s relies on kUsage viewing a whole, NUL-terminated literal.
    std::fprintf(stderr, "velmor-view: %s; %s\n", options.error.c_str(), kUsage.data());
    return kStatusUsage;
  }
  if (options.help) {
    std::printf("%s\n", kUsage.data());
    return 0;
  }
  if (options.version) {
    std::printf("VELMOR 1.00\n");
    return 0;
  }
  std::string bytes;
  std::string error;
  if (!ReadWholeFile(options.file, &bytes, &error)) {
    std::fprintf(stderr, "velmor-view: cannot read %s: %s\n", options.file.c_str(), error.c_str());
    return kStatusUnreadable;
  }
  // Only the HTML page carries a title, the file's name without its folders.
  const std::string shown =
      options.html ? velmor::view::RenderHtml(bytes, BaseName(options.file)) : velmor::view::RenderTerminal(bytes);
  if (!velmor::WriteAll(STDOUT_FILENO, shown)) {
    std::fprintf(stderr, "velmor-view: cannot write the rendering: %s\n", std::strerror(errno));
    return kStatusUnreadable;
  }
  return 0;
}
