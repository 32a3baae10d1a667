#include "figure/ticks.h"

#include <algorithm>
#include <cmath>

#include "runtime/errors.h"

namespace {

long double PowerOfTen(int exponent) {
  // Exact up to 10^27 either way (5^27 fits the 64-bit significand); beyond, within a unit in
  // the last place, which only moves a tick by a fraction of a pixel.
  return exponent >= 0 ? std::pow(10.0L, exponent) : 1.0L / std::pow(10.0L, -exponent);
}

long double ValueOf(long long n, int exponent) {
  return exponent >= 0 ? (long double)n * PowerOfTen(exponent)
                       : (long double)n / PowerOfTen(-exponent);
}

std::string Digits(unsigned long long n) { return std::to_string(n); }

// n x 10^exponent with `decimals` decimals (decimals >= -exponent >= 0, or exponent >= 0).
std::string Plain(long long n, int exponent, std::string_view separator) {
  const bool negative = n < 0;
  const unsigned long long magnitude =
      negative ? 0ULL - (unsigned long long)n : (unsigned long long)n;
  std::string digits = Digits(magnitude);
  if (exponent >= 0) {
    if (magnitude != 0) digits.append(std::size_t(exponent), '0');
  } else {
    const std::size_t decimals = std::size_t(-exponent);
    if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    digits.insert(digits.size() - decimals, separator);
  }
  return (negative && magnitude != 0 ? "-" : "") + digits;
}

// The shortest scientific form of n x 10^exponent, written as std::to_chars writes it.
std::string Scientific(long long n, int exponent, std::string_view separator) {
  if (n == 0) return "0";
  const bool negative = n < 0;
  unsigned long long magnitude = negative ? 0ULL - (unsigned long long)n : (unsigned long long)n;
  while (magnitude % 10 == 0) magnitude /= 10, ++exponent;
  const std::string digits = Digits(magnitude);
  const int power = exponent + int(digits.size()) - 1;
  std::string text = negative ? "-" : "";
  text += digits[0];
  if (digits.size() > 1) text.append(separator).append(digits, 1);
  const std::string exponentDigits = std::to_string(std::abs(power));
  text += power < 0 ? "e-" : "e+";
  if (exponentDigits.size() < 2) text += '0';
  return text + exponentDigits;
}

struct Step {
  long long m;  // 1, 2 or 5
  int exponent;
  long double Size() const { return ValueOf(m, exponent); }
};

// The ticks of one step in [low, high].
std::vector<RoundTick> TicksOf(Step step, double low, double high) {
  const long double size = step.Size();
  const long double first = std::ceil((long double)low / size);
  const long double last = std::floor((long double)high / size);
  std::vector<RoundTick> ticks;
  // One beyond each end, for a quotient rounded the wrong way; kept only when inside.
  for (long double k = first - 1; k <= last + 1 && ticks.size() < 2004; k += 1) {
    RoundTick tick;
    tick.n = (long long)k * step.m;
    tick.exponent = step.exponent;
    tick.value = ValueOf(tick.n, tick.exponent);
    const double stored = double(tick.value);
    if (stored >= low && stored <= high) ticks.push_back(tick);
  }
  return ticks;
}

// The next step up: 1, 2, 5, 10, 20, ...
Step Larger(Step s) {
  return s.m == 1 ? Step{2, s.exponent} : s.m == 2 ? Step{5, s.exponent} : Step{1, s.exponent + 1};
}
Step Smaller(Step s) {
  return s.m == 5 ? Step{2, s.exponent} : s.m == 2 ? Step{1, s.exponent} : Step{5, s.exponent - 1};
}

// MaxNLocator's step for `bins` intervals, and its ticks, unlabelled.
std::vector<RoundTick> Locate(double low, double high, int bins, Step& step) {
  if (!(std::isfinite(low) && std::isfinite(high) && low < high))
    throw Exception("round ticks need a range low < high");
  bins = std::clamp(bins, 1, 1000);
  // A step within a part in 10^9 of the ideal counts as reaching it: the ends are doubles,
  // seldom the round decimals they stand for (1e308 is a little more than 10^308).
  const long double raw = ((long double)high - (long double)low) / bins * (1 - 1e-9L);
  // The smallest 1, 2, 5 x 10^e at least raw (log10 may land a power of ten low).
  step = Step{1, int(std::floor(std::log10(raw)))};
  while (step.Size() < raw) step = Larger(step);
  // Below it while fewer than two ticks lie in the range (never more than a few steps down:
  // a step of a fifth of the range always leaves two).
  std::vector<RoundTick> ticks = TicksOf(step, low, high);
  while (ticks.size() < 2) {
    step = Smaller(step);
    ticks = TicksOf(step, low, high);
  }
  return ticks;
}

// Labels for ticks: plain decimals where the step and the values are of everyday sizes, or
// where they are no longer than the scientific forms (a range one double wide around 440).
void Label(std::vector<RoundTick>& ticks, int exponent, std::string_view separator) {
  long double largest = 0;
  std::size_t plainLength = 0, scientificLength = 0;
  for (const RoundTick& t : ticks) {
    largest = std::max(largest, std::fabs(t.value));
    plainLength = std::max(plainLength, Plain(t.n, t.exponent, separator).size());
    scientificLength = std::max(scientificLength, Scientific(t.n, t.exponent, separator).size());
  }
  const bool plain = (exponent >= -6 && largest < 1e9L) || plainLength <= scientificLength;
  for (RoundTick& t : ticks)
    t.text = plain ? Plain(t.n, t.exponent, separator) : Scientific(t.n, t.exponent, separator);
}

}  // namespace

std::vector<RoundTick> RoundTicks(double low, double high, int bins,
                                  std::string_view decimalSeparator) {
  Step step{1, 0};
  std::vector<RoundTick> ticks = Locate(low, high, bins, step);
  Label(ticks, step.exponent, decimalSeparator);
  return ticks;
}

bool LabelsClear(const std::vector<PlacedTick>& ticks,
                 const std::function<double(const std::string&)>& extent, double gap) {
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const double room = ticks[i].position - ticks[i - 1].position;
    if (room < extent(ticks[i - 1].tick.text) / 2 + extent(ticks[i].tick.text) / 2 + gap)
      return false;
  }
  return true;
}

std::vector<PlacedTick> FitTicks(double from, double to, double span,
                                 const std::function<double(const std::string&)>& extent,
                                 double gap, std::string_view decimalSeparator) {
  if (!(std::isfinite(from) && std::isfinite(to) && from != to))
    throw Exception("ticks need two different ends");
  const double low = std::min(from, to), high = std::max(from, to);
  const long double length = (long double)to - (long double)from;
  const auto placed = [&](std::vector<RoundTick> ticks, int exponent) {
    Label(ticks, exponent, decimalSeparator);
    std::vector<PlacedTick> line;
    for (RoundTick& t : ticks) {
      const double position = double((t.value - from) / length * span);
      line.push_back({std::move(t), position});
    }
    if (from > to) std::reverse(line.begin(), line.end());
    return line;
  };
  // As many intervals as labels of a single figure would allow; then larger steps, 1, 2, 5
  // times a power of ten, until the labels clear one another, while two ticks remain.
  Step step{1, 0};
  const int most = int(std::clamp(span / (extent("0") + gap), 1.0, 1000.0));
  std::vector<PlacedTick> ticks = placed(Locate(low, high, most, step), step.exponent);
  while (!LabelsClear(ticks, extent, gap)) {
    step = Larger(step);
    std::vector<RoundTick> fewer = TicksOf(step, low, high);
    if (fewer.size() < 2) break;
    ticks = placed(std::move(fewer), step.exponent);
  }
  // Even two overlap (a line shorter than two labels): keep one tick in every k.
  for (std::size_t k = 2; !LabelsClear(ticks, extent, gap); ++k) {
    std::vector<PlacedTick> kept;
    for (std::size_t i = 0; i < ticks.size(); i += k) kept.push_back(ticks[i]);
    if (LabelsClear(kept, extent, gap) || kept.size() <= 1) return kept;
  }
  return ticks;
}
