#pragma once
// Text set in DejaVu Sans: shaped by HarfBuzz (its own OpenType functions: the font's design
// advances and kerning, scaled), rasterised by FreeType in 8-bit coverage from unhinted
// outlines, so that every machine with the same packages draws the same pixels. A Font is
// used from one thread at a time; the masks it makes are plain data, drawn from any thread.
// Opening a font that is missing or unreadable throws Exception naming the file and the
// Debian package that holds it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "colour/colour_scale.h"

// Read directly, never looked up through fontconfig: the same file on every machine.
inline constexpr char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr char kFontPackage[] = "fonts-dejavu-core";

// Sizes a Font sets text at, in pixels to the em.
inline constexpr int kSmallestText = 9;
inline constexpr int kLargestText = 400;

// A line of text's size in pixels: the pen's advance, and the font's ascent and descent
// (the room above and below the baseline its glyphs may take, accents included).
struct TextExtent {
  double width = 0, ascent = 0, descent = 0;
};

// Coverage of a line of text, 0 (none) to 255 (full), width x height, row by row from the top.
// The pen started at the corner (penX, penY) between pixels: penX columns from the mask's
// left edge, penY rows from its top (the baseline).
struct TextMask {
  int width = 0, height = 0;
  int penX = 0, penY = 0;
  std::vector<std::uint8_t> coverage;
  std::uint8_t At(int x, int y) const {
    return coverage[std::size_t(y) * std::size_t(width) + std::size_t(x)];
  }
};

// text with each byte that does not begin or continue a valid UTF-8 sequence (overlong forms,
// surrogates and code points past U+10FFFF included) replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

class Font {
 public:
  // Opens the font file. Throws Exception naming path and kFontPackage when it cannot.
  explicit Font(const std::string& path = kFontPath);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // utf8 (invalid bytes read as U+FFFD) set at pixelSize (kSmallestText to kLargestText).
  TextExtent Measure(std::string_view utf8, int pixelSize) const;
  // Its coverage, the pen started at a whole pixel's corner. Memory: its ink's bounding box.
  TextMask Render(std::string_view utf8, int pixelSize) const;
  // Height of the capitals and figures above the baseline, in pixels, at pixelSize.
  double CapHeight(int pixelSize) const;

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

// mask turned a quarter turn anticlockwise (its text then reads bottom to top), the pen's
// corner turned with it.
TextMask RotatedAnticlockwise(const TextMask& mask);

// Blends ink over the pixels of row y, columns firstColumn to firstColumn + count - 1, held in
// row[0..count-1], by mask's coverage, the mask's top-left pixel at (left, top); pixels the
// mask does not reach are left as they are. Integer arithmetic, rounded to nearest: each
// channel becomes (ground * (255 - c) + ink * c + 127) / 255.
void BlendRow(const TextMask& mask, long long left, long long top, long long y,
              long long firstColumn, int count, TColor ink, TColor* row);
