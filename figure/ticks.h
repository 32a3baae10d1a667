#pragma once
// Round ticks for a scale or an axis: values n x 10^e that are multiples of a step of 1, 2 or
// 5 times a power of ten, chosen as matplotlib's MaxNLocator chooses them, written exactly
// (no binary noise), and as many as fit without their labels touching. Pure functions: the
// labels' sizes come from the caller.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A round value: n x 10^exponent, and its label.
struct RoundTick {
  long long n = 0;
  int exponent = 0;
  long double value = 0;  // n x 10^exponent, as near as long double holds it
  std::string text;
};

// The round ticks in [low, high] (finite, low < high) for `bins` intervals (1 to 1000): the
// step is the smallest of 1, 2 and 5 times a power of ten that is at least (high - low) /
// bins, or, where that leaves fewer than two ticks, the next smaller such step that leaves
// two (MaxNLocator's rule, with min_n_ticks 2). A tick is in the range when its value, rounded
// to double, is. Labels: plain decimals with as many decimals as the step has (0, 0.5, 1.0,
// ...), decimalSeparator for the point, where the step is at least 10^-6 and the ticks stay
// under 10^9 in size; otherwise each in the shortest scientific form ("2e+307", "1.5e-300").
// Ascending.
std::vector<RoundTick> RoundTicks(double low, double high, int bins,
                                  std::string_view decimalSeparator);

// A tick placed along a line: its position in pixels from the line's start.
struct PlacedTick {
  RoundTick tick;
  double position = 0;
};

// The round ticks between from and to (finite, different; either may be the larger) placed
// along a line of `span` pixels, from at 0 and to at span, as many as fit: a label of size
// extent(text) pixels along the line, centred on its tick, keeps gap pixels from the next.
// The step is the smallest that lets the labels clear one another: MaxNLocator's for as many
// intervals as labels of one figure ("0") would allow, then 1, 2, 5 times a power of ten
// upward while two ticks remain; where even two do not clear, every second, third, ... tick is
// kept: a label is never lost without its tick. Ascending by position.
std::vector<PlacedTick> FitTicks(double from, double to, double span,
                                 const std::function<double(const std::string&)>& extent,
                                 double gap, std::string_view decimalSeparator);

// Whether the labels of ticks (ascending by position) keep gap pixels apart, centred on their
// ticks.
bool LabelsClear(const std::vector<PlacedTick>& ticks,
                 const std::function<double(const std::string&)>& extent, double gap);
