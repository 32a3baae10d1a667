/*
 * Turns a line of UTF-8 text into measurements and into an 8-bit coverage mask, and blends such
 * masks into rows of pixels. Text is first repaired, then shaped by HarfBuzz into glyph indices
 * and pen movements, which are either summed for a width or handed to FreeType, whose spans are
 * added into the mask. Both libraries work in 64ths of a pixel at the same size, so positions from
 * one fit outlines from the other. The const methods of Font still change the shared shaping
 * buffer, font scale and glyph slot, so calls on one Font must not overlap.
 */
#include "figure/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "runtime/errors.h"

namespace {

// A whole pixel's worth in FreeType's and HarfBuzz's 26.6 fixed point.
constexpr long kOne = 64;

// Unhinted outlines, scaled exactly, never an embedded bitmap: the same on every machine.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT;

// Integer division truncates toward zero, so negatives are rounded away from it by hand: -65 gives
// -((65 + 63) / 64) = -2, while -64 stays at -1.
long FloorPixel(FT_Pos v) { return v >= 0 ? v / kOne : -((-v + kOne - 1) / kOne); }
long CeilPixel(FT_Pos v) { return -FloorPixel(-v); }

// The length of the UTF-8 sequence starting at s (or 0 when none starts there).
std::size_t SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The size is tested before the byte is read, so a sequence cut off by the end of the text
  // counts as invalid instead of reading past it. The first byte is read unchecked: s must not be
  // empty.
  const auto continues = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char b = byte(0);
  if (b < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes and 0xC0 and 0xC1 could begin nothing but overlong forms,
  // so all of them fall through to 0.
  if (b >= 0xC2 && b <= 0xDF) return continues(1) ? 1 + 1 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!continues(1) || !continues(2)) return 0;
    const unsigned char c = byte(1);
    if (b == 0xE0 && c < 0xA0) return 0;   // overlong
    if (b == 0xED && c >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!continues(1) || !continues(2) || !continues(3)) return 0;
    const unsigned char c = byte(1);
    if (b == 0xF0 && c < 0x90) return 0;   // overlong
    if (b == 0xF4 && c >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

// A failure consumes one byte and scanning resumes at the next, so the bytes E2 82 41 become two
// U+FFFD and then A. Each replacement takes three bytes, so the result can outgrow the reserved
// size.
std::string ValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  while (!text.empty()) {
    const std::size_t n = SequenceLength(text);
    if (n == 0) {
      valid += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      valid.append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  return valid;
}

// Owned library objects, null until created. Font's constructor may throw halfway: handles_ is
// already built by then, so this destructor runs and frees what exists. The face goes before the
// library, which would otherwise free it first.
struct Font::Handles {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_blob_t* blob = nullptr;
  hb_face_t* hbFace = nullptr;
  hb_font_t* hbFont = nullptr;
  hb_buffer_t* buffer = nullptr;
  ~Handles() {
    if (buffer) hb_buffer_destroy(buffer);
    if (hbFont) hb_font_destroy(hbFont);
    if (hbFace) hb_face_destroy(hbFace);
    if (blob) hb_blob_destroy(blob);
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

Font::Font(const std::string& path) : handles_(std::make_unique<Handles>()) {
  const auto cannot = [&](const std::string& why) {
    return Exception("cannot read the font " + path + " (" + why + "): install Debian's " +
                     kFontPackage);
  };
  if (!std::ifstream(path, std::ios::binary)) throw cannot("no such file, or not readable");
  Handles& h = *handles_;
  if (FT_Init_FreeType(&h.library) != 0) throw cannot("FreeType did not start");
  if (FT_New_Face(h.library, path.c_str(), 0, &h.face) != 0 || !FT_IS_SCALABLE(h.face))
    throw cannot("not a font FreeType reads");
  h.blob = hb_blob_create_from_file_or_fail(path.c_str());
  if (!h.blob) throw cannot("HarfBuzz cannot read it");
  h.hbFace = hb_face_create(h.blob, 0);
  h.hbFont = hb_font_create(h.hbFace);
  hb_ot_font_set_funcs(h.hbFont);
  h.buffer = hb_buffer_create();
  // hb_buffer_create reports failure through an inert buffer and not a null pointer, hence this
  // test.
  if (!hb_buffer_allocation_successful(h.buffer)) throw cannot("no memory to shape text");
}

// Defined here because destroying handles_ needs the complete Handles type, which the header just
// declares.
Font::~Font() = default;

namespace {

// Borrowed pointers into the shaping buffer: the next Shape call on that buffer invalidates them.
struct Shaped {
  unsigned count = 0;
  const hb_glyph_info_t* infos = nullptr;
  const hb_glyph_position_t* positions = nullptr;
};

// Shapes utf8 at size pixels to the em, positions in 26.6 pixels.
Shaped Shape(hb_font_t* font, hb_buffer_t* buffer, std::string_view utf8, int size) {
  if (size < kSmallestText || size > kLargestText)
    throw Exception("text size " + std::to_string(size) + " is outside " +
                    std::to_string(kSmallestText) + " to " + std::to_string(kLargestText));
  // One em becomes size * 64 units, so at 12 pixels it is 768. The scale stays on the font
  // afterwards, and Measure relies on it for the extents.
  hb_font_set_scale(font, size * int(kOne), size * int(kOne));
  hb_buffer_clear_contents(buffer);
  hb_buffer_set_replacement_codepoint(buffer, 0xFFFD);
  // Invalid bytes replaced here as ValidUtf8 replaces them, so that the shown text and the
  // shaped one agree.
  const std::string valid = ValidUtf8(utf8);
  hb_buffer_add_utf8(buffer, valid.data(), int(valid.size()), 0, int(valid.size()));
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  // Fills in just the properties still unset, such as the script, so the direction set above
  // stands.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  Shaped shaped;
  shaped.infos = hb_buffer_get_glyph_infos(buffer, &shaped.count);
  shaped.positions = hb_buffer_get_glyph_positions(buffer, nullptr);
  return shaped;
}

// Where one glyph's coverage goes: a mask's rows, the glyph's bottom-left pixel at
// (left, bottom) in it.
struct Painter {
  TextMask* mask;
  long left, bottom;
};

// Called back by FreeType for each run of covered pixels in a row. Pixels outside the mask are
// dropped, so no span can write beyond the coverage array.
void Spans(int y, int count, const FT_Span* spans, void* user) {
  const Painter& p = *static_cast<const Painter*>(user);
  const long row = p.bottom - y;  // FreeType counts rows upward
  if (row < 0 || row >= p.mask->height) return;
  std::uint8_t* line = p.mask->coverage.data() + std::size_t(row) * std::size_t(p.mask->width);
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < spans[i].len; ++k) {
      const long x = p.left + spans[i].x + k;
      if (x < 0 || x >= p.mask->width) continue;
      // Glyphs that touch share the pixel: their coverage adds up, saturated.
      line[x] = static_cast<std::uint8_t>(std::min(255, line[x] + spans[i].coverage));
    }
  }
}

}  // namespace

TextExtent Font::Measure(std::string_view utf8, int pixelSize) const {
  const Shaped shaped = Shape(handles_->hbFont, handles_->buffer, utf8, pixelSize);
  long advance = 0;
  for (unsigned i = 0; i < shaped.count; ++i) advance += shaped.positions[i].x_advance;
  // Must follow Shape, which sets the scale these are read at. They depend on the font and size,
  // not on the text, so empty text has width 0 but keeps its height. HarfBuzz's descender is
  // negative below the baseline, hence the sign change.
  hb_font_extents_t extents{};
  hb_font_get_h_extents(handles_->hbFont, &extents);
  return {double(advance) / kOne, double(extents.ascender) / kOne,
          double(-extents.descender) / kOne};
}

double Font::CapHeight(int pixelSize) const {
  // The capitals' height (H's flat top); the figures stand as tall, their curves a little over.
  const FT_Face face = handles_->face;
  // Sets the face's size again, as Render does, since the two share one face and either may have
  // left it at another size.
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize)) != 0 ||
      FT_Load_Char(face, 'H', kLoadFlags) != 0)
    throw Exception("the font cannot set figures at " + std::to_string(pixelSize) + " pixels");
  FT_BBox box;
  FT_Outline_Get_CBox(&face->glyph->outline, &box);
  return double(box.yMax) / kOne;
}

TextMask Font::Render(std::string_view utf8, int pixelSize) const {
  const Shaped shaped = Shape(handles_->hbFont, handles_->buffer, utf8, pixelSize);
  const FT_Face face = handles_->face;
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize)) != 0)
    throw Exception("the font cannot be set at " + std::to_string(pixelSize) + " pixels");
  const auto load = [&](unsigned i) {
    // After shaping, codepoint holds a glyph index and no longer a character, so it is loaded
    // without a character lookup. Each load overwrites the face's single glyph slot, which is why
    // the second pass loads every glyph again.
    if (FT_Load_Glyph(face, shaped.infos[i].codepoint, kLoadFlags) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
      throw Exception("the font cannot draw a glyph of the text");
    return &face->glyph->outline;
  };
  // Pass one: the ink's bounding box, pen at (0, 0); pass two: each glyph into the mask.
  long xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  bool any = false;
  FT_Pos penX = 0, penY = 0;
  for (unsigned i = 0; i < shaped.count; ++i) {
    FT_Outline* outline = load(i);
    FT_BBox box;
    FT_Outline_Get_CBox(outline, &box);
    // Offsets shift this glyph alone; the advances below move the pen for those after it.
    const FT_Pos dx = penX + shaped.positions[i].x_offset, dy = penY + shaped.positions[i].y_offset;
    if (box.xMax > box.xMin && box.yMax > box.yMin) {
      const long x0 = FloorPixel(box.xMin + dx), x1 = CeilPixel(box.xMax + dx);
      const long y0 = FloorPixel(box.yMin + dy), y1 = CeilPixel(box.yMax + dy);
      // The first inked glyph sets the box, so that the pen's origin does not stretch it. Blank
      // glyphs such as spaces leave the box alone but still advance the pen.
      if (!any) xMin = x0, xMax = x1, yMin = y0, yMax = y1;
      xMin = std::min(xMin, x0), xMax = std::max(xMax, x1);
      yMin = std::min(yMin, y0), yMax = std::max(yMax, y1);
      any = true;
    }
    penX += shaped.positions[i].x_advance;
    penY += shaped.positions[i].y_advance;
  }
  TextMask mask;
  // Empty or blank text gives a mask of 0 by 0, which BlendRow passes over.
  if (!any) return mask;
  mask.width = int(xMax - xMin);
  mask.height = int(yMax - yMin);
  // Negative when the ink begins right of the pen. Vertically, yMax = 9 and yMin = -3 give 12 rows
  // with the baseline 9 below the top.
  mask.penX = int(-xMin);
  mask.penY = int(yMax);
  mask.coverage.assign(std::size_t(mask.width) * std::size_t(mask.height), 0);
  penX = penY = 0;
  for (unsigned i = 0; i < shaped.count; ++i) {
    FT_Outline* outline = load(i);
    const FT_Pos dx = penX + shaped.positions[i].x_offset, dy = penY + shaped.positions[i].y_offset;
    // The glyph moved to within a pixel of its own corner, so that the rasteriser's
    // coordinates stay small whatever the line's length; its whole pixels go to the painter.
    const long wholeX = FloorPixel(dx), wholeY = FloorPixel(dy);
    // For dx = 200, wholeX is 3 and the outline moves by the remaining 8 units, an eighth of a
    // pixel.
    FT_Outline_Translate(outline, dx - wholeX * kOne, dy - wholeY * kOne);
    FT_BBox box;
    FT_Outline_Get_CBox(outline, &box);
    // FreeType's row 0 lies just above the baseline, so it lands in mask row yMax - 1 when wholeY
    // is 0.
    Painter painter{&mask, wholeX - xMin, yMax - 1 - wholeY};
    FT_Raster_Params params{};
    params.source = outline;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = Spans;
    params.user = &painter;
    // In whole pixels, unlike the 26.6 box it comes from.
    params.clip_box = {FloorPixel(box.xMin), FloorPixel(box.yMin), CeilPixel(box.xMax),
                       CeilPixel(box.yMax)};
    if (box.xMax > box.xMin && box.yMax > box.yMin &&
        FT_Outline_Render(handles_->library, outline, &params) != 0)
      throw Exception("FreeType cannot draw a glyph of the text");
    penX += shaped.positions[i].x_advance;
    penY += shaped.positions[i].y_advance;
  }
  return mask;
}

TextMask RotatedAnticlockwise(const TextMask& mask) {
  TextMask turned;
  turned.width = mask.height;
  turned.height = mask.width;
  // The top edge goes to the left, the right edge to the top: (x, y) -> (y, width - 1 - x).
  turned.penX = mask.penY;
  // The pen is a corner between pixels, so the 1 subtracted for pixels is absent here: with width
  // 5 and penX 0 it lands at 5, the bottom edge, while pixel column 0 lands in row 4.
  turned.penY = mask.width - mask.penX;
  turned.coverage.resize(mask.coverage.size());
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x)
      turned
          .coverage[std::size_t(mask.width - 1 - x) * std::size_t(turned.width) + std::size_t(y)] =
          mask.At(x, y);
  return turned;
}

void BlendRow(const TextMask& mask, long long left, long long top, long long y,
              long long firstColumn, int count, TColor ink, TColor* row) {
  if (y < top || y >= top + mask.height) return;
  const long long from = std::max(left, firstColumn);
  // When the mask and the requested columns do not meet, to is not above from and nothing is
  // drawn.
  const long long to = std::min(left + mask.width, firstColumn + count);
  const std::uint8_t* line = mask.coverage.data() + std::size_t(y - top) * std::size_t(mask.width);
  for (long long x = from; x < to; ++x) {
    const unsigned c = line[x - left];
    if (c == 0) continue;
    TColor& pixel = row[x - firstColumn];
    TColor blended = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const unsigned ground = (pixel >> shift) & 0xFF, over = (ink >> shift) & 0xFF;
      // Adding 127 rounds to nearest: ground 200, ink 0 and c = 100 give 31127 / 255 = 122, where
      // plain division would give 121. At c = 255 the result is exactly the ink.
      blended |= TColor((ground * (255 - c) + over * c + 127) / 255) << shift;
    }
    pixel = blended;
  }
}
