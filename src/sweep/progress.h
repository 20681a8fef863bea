// velmor-sweep's progress on standard error, and the lines its children
// write there passed on whole above it.
#pragma once

#include <chrono>
#include <string>

#include "sweep/report.h"
#include "sweep/sweep.h"
#include "sweep/walk.h"

namespace velmor {

// Files and bytes done out of the total on standard error: a bar on a
// terminal, else one line a minute. What the children write there comes
// through Message, line by line, above the bar.
class Progress {
 public:
  Progress(size_t files, long long bytes);
  void Started(const AreaFile& file);
  void Done(const AreaFile& file, const Record& r);
  // A whole line a child (or a job) wrote, shown escaped on a line of its
  // own: never glued onto the bar, never a terminal code of its own.
  void Message(const std::string& line);
  void Finish() { Clear(); }

 private:
  using Clock = std::chrono::steady_clock;
  void Clear();
  void Show();
  size_t files_;
  long long bytes_;
  bool tty_;
  Clock::time_point start_, last_;
  size_t doneFiles_ = 0;
  long long doneBytes_ = 0;
  SweepPace pace_;
  std::string current_;
  bool shown_ = false;
};

// The lines a job's children write on the job's standard error, cut at each
// line feed and passed to the progress whole. A line longer than kLongLine
// is passed in parts: nothing is lost, only broken.
class ChildLines {
 public:
  static constexpr size_t kLongLine = 4096;
  void Feed(const char* data, size_t size, Progress& progress);
  void End(Progress& progress);

 private:
  std::string pending_;
};

}  // namespace velmor
