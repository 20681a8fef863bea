/*
 * Shows on standard error how far the sweep is, as a bar redrawn in place on a terminal and as a
 * plain line at most once a minute elsewhere. Started and Done update the counts and end in Show,
 * which does the drawing. Message wipes the bar, prints its line and draws the bar again.
 * ChildLines collects raw bytes, cuts them into lines for Message, and needs End after the last
 * Feed to pass on an unfinished line.
 */
#include "sweep/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "host/format.h"
#include "report/shown_name.h"

namespace velmor {
namespace {

void Write(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// BYTES short enough for the bar: "512 B", "3.4 KiB", "1.2 GiB".
std::string Bytes(long long bytes) {
  if (bytes < 1024) return Format("%lld B", bytes);
  const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Stops at the last unit: 1536 bytes give 1.5 KiB, and 2048 TiB stay 2048.0 TiB.
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  return Format("%.1f %s", value, units[unit]);
}

// Asked anew for each drawing, so a resized window is noticed; 80 when the width is not known.
size_t TerminalWidth() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

// last_ starts at the start time, so off a terminal the first line comes after a minute.
Progress::Progress(size_t files, long long bytes)
    : files_(files), bytes_(bytes), tty_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}

void Progress::Started(const AreaFile& file) {
  current_ = file.path;
  Show();
}

void Progress::Done(const AreaFile& file, const Record& r) {
  ++doneFiles_;
  doneBytes_ += file.size;
  pace_.Add(r.seconds, file.size);
  Show();
}

void Progress::Message(const std::string& line) {
  Clear();
  Write(ShownName(line) + "\n");
  if (tty_ && doneFiles_ < files_) Show();
}

void Progress::Clear() {
  if (tty_ && shown_) Write("\r\033[K");
  shown_ = false;
}

void Progress::Show() {
  const auto now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  if (!tty_ && now - last_ < std::chrono::minutes(1)) return;
  last_ = now;
  const double rate = elapsed > 0 ? static_cast<double>(doneFiles_) / elapsed : 0;
  // doneFiles_ is capped at files_ because the unsigned difference would otherwise wrap to a huge
  // number.
  const std::string left =
      DurationText(pace_.SecondsLeft(files_ - std::min(doneFiles_, files_), bytes_ - doneBytes_, elapsed));
  if (tty_) {
    const std::string text = Format("%zu/%zu files, %s/%s, %.1f files/s, %s left", doneFiles_, files_,
                                    Bytes(doneBytes_).c_str(), Bytes(bytes_).c_str(), rate, left.c_str());
    const double share = files_ > 0 ? static_cast<double>(doneFiles_) / static_cast<double>(files_) : 1;
    const int width = 10;
    // Rounded down: 37 of 100 files fill 3 of the 10 places.
    const int filled = std::clamp(static_cast<int>(share * width), 0, width);
    const std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    Write("\r\033[K" + FitProgressLine(bar + text, current_, TerminalWidth()));
    shown_ = true;
  } else {
    Write(Format("velmor-sweep: %zu/%zu files, %lld/%lld bytes, %.1f files/s, %s left\n", doneFiles_, files_,
                 doneBytes_, bytes_, rate, left.c_str()));
  }
}

void ChildLines::Feed(const char* data, size_t size, Progress& progress) {
  pending_.append(data, size);
  size_t nl;
  while ((nl = pending_.find('\n')) != std::string::npos) {
    progress.Message(pending_.substr(0, nl));
    pending_.erase(0, nl + 1);
  }
  // What is left here has no line feed. Of 10000 bytes two parts of 4096 are passed on and 1808
  // wait.
  while (pending_.size() > kLongLine) {
    progress.Message(pending_.substr(0, kLongLine));
    pending_.erase(0, kLongLine);
  }
}

void ChildLines::End(Progress& progress) {
  if (!pending_.empty()) progress.Message(pending_);
  pending_.clear();
}

}  // namespace velmor
