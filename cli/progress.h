#pragma once
// The progress of a long render on a terminal: a line of percent done, pixels a second and
// time left, rewritten in place and cleared at the end. Shown only when the descriptor is a
// terminal and the work has run longer than about a second; never in a pipe or a file.
#include <chrono>

class ProgressLine {
 public:
  // fd: where to show it (standard error); pixelsPerRow: to tell the speed.
  ProgressLine(int fd, long long pixelsPerRow);
  ~ProgressLine();  // clears the line if it was shown
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Report(long long rowsDone, long long rowsTotal);

 private:
  using Clock = std::chrono::steady_clock;
  int fd_;
  bool terminal_;
  bool shown_ = false;
  long long pixelsPerRow_;
  Clock::time_point start_, last_;
};
