/*
 * Opens, reads and replaces the report through its descriptor. OpenReport hands one out once the
 * file behind it has passed its checks, and SweepWrote judges the text ReadReport got from it.
 * ReplaceReport never closes FD, so after a success the caller holds two descriptors, the old one
 * on a file without its name.
 */
#include "sweep/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "posix/io.h"
#include "sweep/report.h"

namespace velmor {

bool IsJsonLines(const std::string& report) {
  return report.size() >= 6 && report.compare(report.size() - 6, 6, ".jsonl") == 0;
}

std::string ReadReport(int fd) {
  std::string text;
  if (lseek(fd, 0, SEEK_SET) == 0) ReadAll(fd, &text);
  return text;
}

bool SweepWrote(const std::string& text, bool json) {
  if (!json) return text.rfind("path,", 0) == 0;
  Record r;
  return ParseJsonLine(text.substr(0, text.find('\n')), &r);
}

int ReplaceReport(const std::string& path, int fd, const std::string& text) {
  // Without a '/', CUT is npos and CUT + 1 wraps to 0: the temporary file then goes to the working
  // directory, beside PATH as rename needs.
  const size_t cut = path.rfind('/');
  std::string temporary = path.substr(0, cut + 1) + ".velmor-sweep-report.XXXXXX";
  const int out = mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) return -1;
  struct stat st;
  // The order matters: the text is synced before rename gives it the report's name, and any
  // failure before that leaves PATH untouched.
  const bool written = fstat(fd, &st) == 0 && fchmod(out, st.st_mode & 07777) == 0 && WriteAll(out, text) &&
                       fsync(out) == 0 && fcntl(out, F_SETFL, O_APPEND) == 0 &&
                       rename(temporary.c_str(), path.c_str()) == 0;
  if (written) return out;
  unlink(temporary.c_str());
  close(out);
  return -1;
}

int OpenReport(const std::string& path, bool resume, ReportOpen* why) {
  // O_NONBLOCK: a FIFO planted there fails at once instead of hanging.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    *why = errno == ELOOP ? ReportOpen::Link : ReportOpen::Failed;
    return -1;
  }
  struct stat st;
  *why = ReportOpen::Opened;
  // F_SETFL also clears O_NONBLOCK, wanted only for the open.
  if (fstat(fd, &st) != 0) {
    *why = ReportOpen::Failed;
  } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    *why = ReportOpen::NotOrdinary;
  } else if (fcntl(fd, F_SETFL, resume ? O_APPEND : 0) != 0 || (!resume && ftruncate(fd, 0) != 0)) {
    *why = ReportOpen::Failed;
  }
  if (*why == ReportOpen::Opened) return fd;
  close(fd);
  return -1;
}

}  // namespace velmor
