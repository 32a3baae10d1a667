/*
 * Shows a one-line progress display that Report rewrites in place, at most four times a second,
 * from the time and rows since construction, and that the destructor erases.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

#include "io/write_all.h"

namespace {

constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(250);

// All of it, or as much as the terminal takes: progress is never worth an error.
void Put(int fd, const char* text, int size) { WriteAll(fd, text, std::size_t(size)); }

}  // namespace

ProgressLine::ProgressLine(int fd, long long pixelsPerRow)
    : fd_(fd), terminal_(isatty(fd) == 1), pixelsPerRow_(pixelsPerRow), start_(Clock::now()) {}

ProgressLine::~ProgressLine() {
  if (shown_) Put(fd_, "\r\x1b[K", 4);
}

void ProgressLine::Report(long long rowsDone, long long rowsTotal) {
  if (!terminal_ || rowsTotal <= 0) return;
  const Clock::time_point now = Clock::now();
  // Nothing appears in the first second; last_ counts only once shown_ is set, so the first line
  // need not wait for it.
  if (now - start_ < kQuietFor || (shown_ && now - last_ < kEvery)) return;
  last_ = now;
  shown_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double fraction = double(rowsDone) / double(rowsTotal);
  const double perSecond = double(rowsDone) * double(pixelsPerRow_) / seconds;
  // 25 of 100 rows in 10 s: 10 x 0.75 / 0.25 = 30 s left. With no rows done it is 0, avoiding a
  // division by zero.
  const double left = fraction > 0 ? seconds * (1 - fraction) / fraction : 0;
  char line[128];
  const int size = std::snprintf(line, sizeof line, "\r\x1b[K%3d%%  %.1f Mpixels/s  %.0f s left",
                                 int(fraction * 100), perSecond / 1e6, left);
  Put(fd_, line, size);
}
