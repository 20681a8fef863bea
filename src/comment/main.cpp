// zip-comment: VELMOR's ZIP comment program (ZIPPRG); see comment.h.
#include <csignal>
#include <cstdio>

#include "comment/comment.h"

int main(int argc, char** argv) {
  using namespace velmor::comment;
  // A write to zip's pipe after zip has stopped reading fails with EPIPE
  // instead of ending this program; zip gets the disposition back.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const bool pipeSignalDefault = previous != SIG_IGN;
  // Messages name the program as it was called, as the usage line does.
  std::string name = kName;
  if (argc > 0 && argv[0] != nullptr) {
    const std::string called = argv[0];
    const std::string last = called.substr(called.rfind('/') + 1);
    if (!last.empty()) name = last;
  }
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Words words;
  std::string error;
  if (!ParseWords(args, name, &words, &error)) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    return 2;
  }
  if (words.help) {
    // Status 2, never 0: a caller that took this for a comment must not read success.
    std::fputs(Usage(name).c_str(), stdout);
    return 2;
  }
  if (words.version) {
    std::puts("VELMOR 1.00");
    return 0;
  }
  return words.check ? RunCheck(name) : RunComment(words, name, pipeSignalDefault);
}
