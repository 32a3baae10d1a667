/*
 * Lays out a figure around a drawn field: axes, colour bar, label and title become boxes, text
 * runs and one bar area in a display list, with nothing painted here. The builder works with the
 * field's top-left at (0, 0), so what stands left of it or above it has negative coordinates. Each
 * stage asks for the bounds of what is already listed and places itself outside them, which fixes
 * the order: axes, bar, label, title. A last step moves everything by one offset, so that no
 * coordinate depends on sizes known only later. A separate function turns the decorations of a
 * request into one string.
 */
#include "figure/figure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "figure/text.h"
#include "figure/ticks.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"
#include "runtime/messages.h"

namespace {

// Halves go away from zero: 1.5 gives 2 and -1.5 gives -2.
long long Round(double v) { return std::llround(v); }
long long Ceil(double v) { return static_cast<long long>(std::ceil(v)); }

// The start of a text for a message: its first 24 characters, then an ellipsis.
std::string Start(const std::string& text) {
  // Made valid first, so that the loop below can count characters by their lead bytes and the cut
  // never falls inside one.
  const std::string valid = ValidUtf8(text);
  std::size_t end = 0;
  for (int characters = 0; end < valid.size() && characters < 24; ++characters) {
    ++end;
    while (end < valid.size() && (static_cast<unsigned char>(valid[end]) & 0xC0) == 0x80) ++end;
  }
  // Escaped after the cut, so that the limit counts the text's own characters and no escape is cut
  // in two.
  return EscapedText(valid.substr(0, end)) + (end < valid.size() ? "…" : "");
}

// Everything but the title and label, drawn around the field with its top-left at (0, 0);
// shifted into place once the whole is known.
class Builder {
 public:
  // Keeps references to request and font, so both must outlive the builder. Every length follows
  // from em: at 12 the lines are 1 pixel thick, ticks 4 long, gaps 4, the padding 6 and the bar 14
  // thick.
  Builder(const FigureRequest& request, const Font& font, int em)
      : r_(request), font_(font), em_(em) {
    lw_ = std::max(1LL, Round(em / 16.0));
    tick_ = Round(0.35 * em);
    gap_ = Round(0.3 * em);
    const TextExtent line = font.Measure("0", em);
    ascent_ = line.ascent;
    descent_ = line.descent;
    cap_ = font.CapHeight(em);
    list_.field = {0, 0, r_.fieldWidth, r_.fieldHeight};
  }

  // The layout appends label and title through this reference, so a later Bounds() takes them in.
  DisplayList& List() { return list_; }

  // Has to run before the bar is placed, since the bar's position comes from bounds that must
  // already hold the tick labels.
  void Axes(const FieldCoordinates& c) {
    for (double v : {c.left, c.right, c.top, c.bottom})
      if (!std::isfinite(v)) throw Exception("the axes' coordinates must be finite numbers");
    // Reversed axes pass, as only equal ends are refused.
    if (c.left == c.right) throw Exception("the axes span nothing from left to right");
    if (c.top == c.bottom) throw Exception("the axes span nothing from top to bottom");
    const long long W = r_.fieldWidth, H = r_.fieldHeight;
    // The frame: lw pixels thick, its inner edge on the pixels just outside the field.
    Box(-lw_, -lw_, W + 2 * lw_, lw_);
    Box(-lw_, H, W + 2 * lw_, lw_);
    // The sides cover rows 0 to H - 1 alone: the top and bottom lines, 2 * lw_ wider than the
    // field, already hold the corners.
    Box(-lw_, 0, lw_, H);
    Box(W, 0, lw_, H);
    // The span is W - 1, the distance from the first pixel column to the last: 201 columns span
    // 200.
    for (const PlacedTick& t :
         FitTicks(c.left, c.right, double(W - 1), Wide(), double(em_), r_.decimalSeparator)) {
      const long long x = Round(t.position);
      // Whole-number halving centres an odd thickness on x; an even one has its extra pixel on the
      // left, so 2 covers x - 1 and x.
      Box(x - lw_ / 2, H + lw_, lw_, tick_);
      Centred(t.tick.text, x, H + lw_ + tick_ + gap_);
    }
    for (const PlacedTick& t :
         FitTicks(c.top, c.bottom, double(H - 1), High(), 2.0 * em_, r_.decimalSeparator)) {
      const long long y = Round(t.position);
      Box(-lw_ - tick_, y - lw_ / 2, tick_, lw_);
      RightOf(t.tick.text, -lw_ - tick_ - gap_, y);
    }
  }

  // From top downwards: stop marks, outline, bar, outline, ticks, labels. With em 12 the marks
  // start at top, the bar at top + 4, the ticks at top + 19 and the labels at top + 27.
  void BarBelow(long long top) {
    const long long W = r_.fieldWidth, bar = BarThickness();
    const long long stops = top, barTop = stops + StopLength() + lw_;
    list_.bar = ColourBar{{0, barTop, W, bar}, false, r_.min, r_.max};
    // Bounds() does not look at list_.bar; it covers the bar only through this outline, which
    // encloses it.
    Outline(list_.bar->box);
    // Five marks at the quarters, multiplied before dividing so that the last lands on column W -
    // 1 exactly: W = 200 gives 0, 49, 99, 149 and 199.
    for (int i = 0; i < 5; ++i) Box((W - 1) * i / 4 - lw_ / 2, stops, lw_, StopLength());
    const long long tickTop = barTop + bar + lw_;
    const long long labelTop = tickTop + tick_ + gap_;
    for (const PlacedTick& t : BarTicks(r_.min, r_.max, double(W - 1), Wide(), double(em_))) {
      const long long x = Round(t.position);
      Box(x - lw_ / 2, tickTop, lw_, tick_);
      if (!t.tick.text.empty()) Centred(t.tick.text, x, labelTop);
    }
  }

  // The arrangement of BarBelow turned on its side, running from left to right, with the stops
  // counted from the bottom row up because Min is there.
  void BarRight(long long left) {
    const long long H = r_.fieldHeight, bar = BarThickness();
    const long long barLeft = left + StopLength() + lw_;
    list_.bar = ColourBar{{barLeft, 0, bar, H}, true, r_.min, r_.max};
    Outline(list_.bar->box);
    for (int i = 0; i < 5; ++i) Box(left, (H - 1) - (H - 1) * i / 4 - lw_ / 2, StopLength(), lw_);
    const long long tickLeft = barLeft + bar + lw_;
    // Max at the top row, Min at the bottom one.
    for (const PlacedTick& t : BarTicks(r_.max, r_.min, double(H - 1), High(), 2.0 * em_)) {
      const long long y = Round(t.position);
      Box(tickLeft, y - lw_ / 2, tick_, lw_);
      if (!t.tick.text.empty()) LeftOf(t.tick.text, tickLeft + tick_ + gap_, y);
    }
  }

  // The bounding box of everything so far.
  PixelBox Bounds() const {
    // Starts from the field, so the result contains it even when nothing else is listed, and left
    // and top are never above 0.
    long long left = 0, top = 0, right = r_.fieldWidth, bottom = r_.fieldHeight;
    for (const InkBox& b : list_.boxes) {
      left = std::min(left, b.box.left), top = std::min(top, b.box.top);
      right = std::max(right, b.box.Right()), bottom = std::max(bottom, b.box.Bottom());
    }
    for (const TextRun& t : list_.texts) {
      const PixelBox b = BoxOf(t);
      left = std::min(left, b.left), top = std::min(top, b.top);
      right = std::max(right, b.Right()), bottom = std::max(bottom, b.Bottom());
    }
    return {left, top, right - left, bottom - top};
  }

  long long Gap() const { return gap_; }
  long long Pad() const { return Round(0.5 * em_); }

  // Each extent is rounded up on its own, so the box is never smaller than the measured text.
  // Rotated text reads upward from its baseline point with its ascent to the left: at (100, 200)
  // with ascent 9.2, descent 2.3 and width 30.5 the box is 13 x 31 from (90, 169).
  static PixelBox BoxOf(const TextRun& t) {
    const long long ascent = Ceil(t.ascent), descent = Ceil(t.descent);
    const long long width = Ceil(t.width);
    const long long x = Round(t.x), y = Round(t.baseline);
    if (t.rotated) return {x - ascent, y - width, ascent + descent, width};
    return {x, y - ascent, width, ascent + descent};
  }

 private:
  using Extent = std::function<double(const std::string&)>;
  Extent Wide() const {
    return [this](const std::string& s) { return font_.Measure(s, em_).width; };
  }
  // Ignores the text: down a vertical scale every label takes one line's height, rounded as BoxOf
  // rounds it.
  Extent High() const {
    return [this](const std::string&) { return std::ceil(ascent_) + std::ceil(descent_); };
  }
  long long BarThickness() const { return Round(1.2 * em_); }
  long long StopLength() const { return Round(0.25 * em_); }

  void Box(long long left, long long top, long long width, long long height) {
    if (width > 0 && height > 0) list_.boxes.push_back({{left, top, width, height}});
  }
  void Outline(const PixelBox& b) {
    Box(b.left - lw_, b.top - lw_, b.width + 2 * lw_, lw_);
    Box(b.left - lw_, b.Bottom(), b.width + 2 * lw_, lw_);
    Box(b.left - lw_, b.top, lw_, b.height);
    Box(b.Right(), b.top, lw_, b.height);
  }

  TextRun Run(const std::string& text, long long x, long long baseline) const {
    const TextExtent e = font_.Measure(text, em_);
    return {ValidUtf8(text), em_, double(x), double(baseline), e.width, e.ascent, e.descent, false};
  }
  // Centred on column x, its top (the font's ascent) at row top.
  void Centred(const std::string& text, long long x, long long top) {
    // The middle of pixel column x is x + 0.5: a text 31 wide at x = 100 starts at 85 and ends at
    // 116.
    const double width = font_.Measure(text, em_).width;
    list_.texts.push_back(Run(text, Round(x + 0.5 - width / 2), top + Ceil(ascent_)));
  }
  // Ending at column right, its figures centred on row y.
  void RightOf(const std::string& text, long long right, long long y) {
    // Half the capital height below the row's middle puts the baseline where figures look centred;
    // ascent and descent would count space that figures do not fill.
    const double width = font_.Measure(text, em_).width;
    list_.texts.push_back(Run(text, right - Ceil(width), Round(y + 0.5 + cap_ / 2)));
  }
  // Starting at column left, its figures centred on row y.
  void LeftOf(const std::string& text, long long left, long long y) {
    list_.texts.push_back(Run(text, left, Round(y + 0.5 + cap_ / 2)));
  }

  // The bar's round ticks, and Min and Max at its ends: labelled where their labels clear the
  // round ones (a round tick at the end already says it); otherwise an unlabelled tick marks
  // the end.
  std::vector<PlacedTick> BarTicks(double from, double to, double span, const Extent& extent,
                                   double gap) const {
    std::vector<PlacedTick> ticks = FitTicks(from, to, span, extent, gap, r_.decimalSeparator);
    for (const bool atStart : {true, false}) {
      const double value = atStart ? from : to;
      PlacedTick end;
      end.position = atStart ? 0 : span;
      end.tick.text = FloatToStr(value, r_.decimalSeparator);
      const bool said = std::any_of(ticks.begin(), ticks.end(), [&](const PlacedTick& t) {
        return double(t.tick.value) == value;
      });
      if (said) continue;
      // Tried on a copy, so that ticks stays as it was when the label does not clear. The end goes
      // in at its own side, which keeps the ticks in order of position, and the second pass sees
      // what the first one added.
      std::vector<PlacedTick> with = ticks;
      with.insert(atStart ? with.begin() : with.end(), end);
      if (LabelsClear(with, extent, gap)) {
        ticks = std::move(with);
      } else {
        // Without text the tick is still drawn, and BarBelow and BarRight skip its label.
        end.tick.text.clear();
        ticks.insert(atStart ? ticks.begin() : ticks.end(), end);
      }
    }
    return ticks;
  }

  const FigureRequest& r_;
  const Font& font_;
  int em_;
  long long lw_, tick_, gap_;
  double ascent_, descent_, cap_;
  DisplayList list_;
};

// The largest size from `size` down to kSmallestText at which text fits room pixels;
// Exception naming what and the room it had when none does.
int FittingSize(const Font& font, const std::string& what, const std::string& text, int size,
                double room) {
  // Tries every whole size, largest first, measuring each anew.
  for (int s = size; s >= kSmallestText; --s)
    if (font.Measure(text, s).width <= room) return s;
  throw Exception("the " + what + " \"" + Start(text) + "\" does not fit: " +
                  std::to_string(Round(std::ceil(font.Measure(text, kSmallestText).width))) +
                  " pixels long at the smallest size (" + std::to_string(kSmallestText) +
                  " pixels), with room for " + std::to_string(std::max(0LL, Round(room))) +
                  " pixels");
}

}  // namespace

bool Decorated(const FigureRequest& request) {
  return request.bar != BarPlace::kNone || !request.label.empty() || !request.title.empty() ||
         request.axes.has_value();
}

// Empty for a plain field. Otherwise a bar below, the label "K", no title and the separator "."
// give "figure 1B1:K0:1:.". The range and the field's size are not in it.
std::string DescribeDecorations(const FigureRequest& request) {
  if (!Decorated(request)) return {};
  std::string d = "figure 1";
  // Appended piece by piece: GCC 12 warns falsely on "x" + a temporary string at -O2.
  const auto text = [&](const std::string& s) {
    // The length in bytes goes first, so that neighbouring texts cannot run together: "ab", "c"
    // gives 2:ab1:c and "a", "bc" gives 1:a2:bc.
    d += std::to_string(s.size());
    d += ':';
    d += s;
  };
  const auto number = [&](double v) {
    // The bit pattern tells apart any two different doubles, which rounded decimals might not; 0.0
    // and -0.0 differ too.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    d += ':';
    d += std::to_string(bits);
  };
  d += request.bar == BarPlace::kBelow ? "B" : request.bar == BarPlace::kRight ? "R" : "N";
  text(request.label);
  text(request.title);
  text(request.decimalSeparator);
  if (request.axes) {
    d += "A";
    for (double v :
         {request.axes->left, request.axes->right, request.axes->top, request.axes->bottom})
      number(v);
  }
  return d;
}

FigureLayout::FigureLayout(const FigureRequest& request) {
  // With two pixels each way the spans W - 1 and H - 1 are at least 1.
  if (request.fieldWidth < 2 || request.fieldHeight < 2)
    throw Exception("a figure needs a field of at least 2 x 2 pixels");
  if (!(std::isfinite(request.min) && std::isfinite(request.max)) || request.min == request.max)
    throw Exception("a figure needs a range of two different finite values");
  const ColourScale scale(request.min, request.max);  // what the bar's colours would throw
  const Font font;
  // Text grows with the field's width: 630 pixels give 20, while 201 give 6, raised to 12.
  em_ = int(std::clamp<long long>(Round(double(request.fieldWidth) / 31.5), 12, kLargestText));
  Builder b(request, font, em_);
  if (request.axes) b.Axes(*request.axes);
  const long long pad = b.Pad();
  // Bounds() is taken after the axes, so the bar clears their tick labels; without axes it is the
  // field's own edge.
  if (request.bar == BarPlace::kBelow) b.BarBelow(b.Bounds().Bottom() + pad);
  if (request.bar == BarPlace::kRight) b.BarRight(b.Bounds().Right() + 2 * b.Gap());
  DisplayList& list = b.List();

  if (!request.label.empty()) {
    const PixelBox around = b.Bounds();
    if (request.bar == BarPlace::kRight) {
      // Along the bar, reading upward, centred on it.
      const int size = FittingSize(font, "label", request.label, em_, double(around.height));
      const TextExtent e = font.Measure(request.label, size);
      // The ascent of rotated text points left, so adding it leaves exactly the gap between the
      // bounds and the text's box.
      const long long x = around.Right() + b.Gap() + Ceil(e.ascent);
      // The text runs upward from y, hence half its width below the field's middle: height 201 and
      // width 60 give 131. FittingSize has made sure that the width fits around.height, a whole
      // number, so the lower limit of the clamp cannot pass the upper one, which std::clamp
      // requires.
      const long long y = std::clamp(Round(request.fieldHeight / 2.0 + e.width / 2),
                                     around.top + Ceil(e.width), around.Bottom());
      list.texts.push_back({ValidUtf8(request.label), size, double(x), double(y), e.width, e.ascent,
                            e.descent, true});
    } else {
      // Below the bar (or the field), centred on it.
      const int size = FittingSize(font, "label", request.label, em_, double(around.width));
      const TextExtent e = font.Measure(request.label, size);
      // Centred on the field, then pushed inside the bounds where it is wider than the field, so
      // the label never widens the figure.
      const long long x = std::clamp(Round(request.fieldWidth / 2.0 - e.width / 2), around.left,
                                     around.Right() - Ceil(e.width));
      list.texts.push_back({ValidUtf8(request.label), size, double(x),
                            double(around.Bottom() + b.Gap() + Ceil(e.ascent)), e.width, e.ascent,
                            e.descent, false});
    }
  }
  if (!request.title.empty()) {
    // Above everything, centred on the field.
    const PixelBox around = b.Bounds();
    // Starts a quarter larger than the other text, 25 for an em of 20, up to kLargestText.
    const int size = FittingSize(font, "title", request.title,
                                 int(std::min<long long>(kLargestText, Round(1.25 * em_))),
                                 double(around.width));
    const TextExtent e = font.Measure(request.title, size);
    const long long x = std::clamp(Round(request.fieldWidth / 2.0 - e.width / 2), around.left,
                                   around.Right() - Ceil(e.width));
    const long long baseline = around.top - pad - Ceil(e.descent);
    list.texts.push_back({ValidUtf8(request.title), size, double(x), double(baseline), e.width,
                          e.ascent, e.descent, false});
  }

  // Everything moved so that the ink starts pad pixels from the picture's top-left.
  const PixelBox all = b.Bounds();
  // Ink reaching 40 pixels left of the field with a padding of 6 moves everything 46 to the right.
  const long long dx = pad - all.left, dy = pad - all.top;
  list.width = all.width + 2 * pad;
  list.height = all.height + 2 * pad;
  list.field.left += dx, list.field.top += dy;
  // The bar's area is kept apart from the boxes, so it needs its own shift to stay inside its
  // outline.
  if (list.bar) list.bar->box.left += dx, list.bar->box.top += dy;
  for (InkBox& box : list.boxes) box.box.left += dx, box.box.top += dy;
  for (TextRun& t : list.texts) t.x += double(dx), t.baseline += double(dy);
  // list refers to the builder's own list, so the builder must not be used after this move.
  list_ = std::move(list);
}
