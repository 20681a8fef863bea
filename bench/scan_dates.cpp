// scan_dates TESTDIR: velmor's content date scan over TESTDIR through the
// POSIX host, as a run does it right after an unpacker ended; prints 1 when
// no file is older than the cut-off (0 otherwise) and the newest and oldest
// file.
#include <cstdio>

#include "checks/checks.h"
#include "host/posix_host.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scan_dates TESTDIR\n");
    return 2;
  }
  velmor::PosixHost host(argv[0]);
  velmor::Run run(host);
  run.settings.TESTDIR = argv[1];
  run.settings.OLDEST = "01.01.92";
  const int result = velmor::ScanArchiveDates(run) == velmor::MemberAge::InRange ? 1 : 0;
  std::printf("%d %s %s\n", result, run.newestFile.name.c_str(), run.oldestFile.name.c_str());
  return 0;
}
