// velmor-scan: VELMOR's virus scanner program (VIRPRG); see scan.h and
// velmor-scan(1).
#include <csignal>
#include <cstdio>

#include "scan/scan.h"

int main(int argc, char** argv) {
  // Writes to a socket or pipe whose reader has gone fail with an error
  // this program reports, instead of ending it.
  std::signal(SIGPIPE, SIG_IGN);
  using namespace velmor::scan;
  // argv[0] is what VELMOR chose (the marker file's name): the program's
  // own name is fixed.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Words words;
  std::string error;
  if (!ParseWords(args, &words, &error)) {
    std::fprintf(stderr, "%s: %s\n%s", kName, error.c_str(), Usage().c_str());
    return 2;
  }
  if (words.help) {
    // Status 2, never 0: a caller that took this for a scan must not read "clean".
    std::fputs(Usage().c_str(), stdout);
    return 2;
  }
  if (words.version) {
    std::puts("VELMOR 1.00");
    return 0;
  }
  return words.check ? RunCheck(words) : RunScan(words);
}
