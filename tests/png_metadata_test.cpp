// What a PNG says of itself: the text chunks (tEXt where the value is Latin-1, iTXt where it
// needs UTF-8) and pHYs, read back chunk by chunk with their CRCs; the pixels' chunks
// untouched by them; metadata PNG cannot hold refused before any byte. The command line's
// own texts are tests/png_metadata_test.py.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "io/picture_metadata.h"
#include "io/stream_picture.h"
#include "runtime/errors.h"
#include "tests/named_case.h"

namespace {

// Encodes a 7 by 5 picture in memory and takes the bytes apart again, so that positions and raw
// payloads are checked without an image reader. The text and resolution suites go through Png()
// and then Chunks(). The refusal suite calls EncodePicture itself, because it has to look at the
// output collected before the exception. The last suite encodes nothing and compares the list of
// texts RenderMetadata builds.
struct Chunk {
  std::string type, data;
};

// Goes through unsigned char because plain char may be signed: a byte such as 0x89 would widen to
// 0xFFFFFF89 and spoil the higher bits. The bytes 00 00 0B 13 give 2835. The caller must have four
// bytes from at on.
std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 |
         std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

// The file's chunks in order, each CRC checked; fails the test on a malformed file.
std::vector<Chunk> Chunks(const std::string& png) {
  std::vector<Chunk> chunks;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  for (std::size_t at = 8; at < png.size();) {
    const std::uint32_t length = BigEndian(png, at);
    // A chunk takes 12 bytes besides its data: 4 of length, 4 of type and 4 of CRC. EXPECT_LE
    // records the failure but carries on, so the break below is what keeps a cut chunk from being
    // read past the end.
    EXPECT_LE(at + 12 + length, png.size());
    if (at + 12 + length > png.size()) break;
    // PNG's CRC covers the type and the data but not the length, so the two are taken as one
    // string.
    const std::string typeAndData = png.substr(at + 4, 4 + length);
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()), uInt(typeAndData.size()));
    EXPECT_EQ(BigEndian(png, at + 8 + length), crc) << typeAndData.substr(0, 4);
    chunks.push_back({typeAndData.substr(0, 4), typeAndData.substr(4)});
    at += 12 + length;
  }
  return chunks;
}

// A small picture of a few colours.
class Stripes : public PictureSource {
 public:
  long long Width() const override { return 7; }
  long long Height() const override { return 5; }
  // The colour hangs on the column alone: x % 3 of 0, 1 and 2 shifts the constant to 0xFF0000,
  // 0x00FF00 and 0x0000FF. The picture is therefore the same whatever blocks it is drawn in.
  void Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
            int columns) const override {
    for (int y = firstRow; y < firstRow + rows; ++y)
      for (int x = firstColumn; x < firstColumn + columns; ++x)
        target.SetPixel(x, y, TColor(0x00FF0000u >> (x % 3 * 8)));
  }
};

// The sink appends by size, since PNG data contains NUL bytes and may come in several pieces.
// Png({}) gives the file with default metadata, which the text test compares against.
std::string Png(const PictureMetadata& metadata) {
  StreamOptions options;
  options.metadata = metadata;
  std::string out;
  EncodePicture(
      Stripes(), StreamFormat::Png,
      [&](const char* data, std::size_t size) { out.append(data, size); }, options);
  return out;
}

struct TextCase {
  const char* name;
  std::string value;
  const char* type;  // the chunk it goes into
  // A std::string rather than a char pointer, because iTXt data starts with NUL bytes that would
  // end a C string.
  std::string data;  // that chunk's data after "Key\0"
};
using ::operator<<;

class PngText : public testing::TestWithParam<TextCase> {};

// The value in the chunk its characters allow, as PNG's readers take it back, right after
// IHDR, and every other chunk as in the file without it.
TEST_P(PngText, GoesIntoTheChunkItsCharactersAllow) {
  const TextCase& c = GetParam();
  PictureMetadata metadata;
  metadata.text = {{"Key", c.value}};
  const std::vector<Chunk> with = Chunks(Png(metadata)), without = Chunks(Png({}));
  // Stops the test here if the counts differ, since the loop below indexes both lists and relies
  // on them being exactly one apart.
  ASSERT_EQ(with.size(), without.size() + 1);
  EXPECT_EQ(with[0].type, "IHDR");
  EXPECT_EQ(with[1].type, c.type);
  // The explicit length of 4 keeps the NUL that separates the keyword from the text.
  EXPECT_EQ(with[1].data, std::string("Key\0", 4) + c.data);
  // Past the added chunk the two files are one place apart: with[2] is held against without[1],
  // and so on to the end.
  for (std::size_t i = 2; i < with.size(); ++i) {
    EXPECT_EQ(with[i].type, without[i - 1].type);
    EXPECT_EQ(with[i].data, without[i - 1].data);
  }
}

const std::string kNoLanguage("\0\0\0\0", 4);  // not compressed, no language, no translation

// Values go in as UTF-8. C3 AF is U+00EF, so tEXt holds the single byte EF, while CF 80 is a Greek
// letter Latin-1 lacks. The literals are split before "d.txt" because d is a hex digit and would
// be taken into the escape.
INSTANTIATE_TEST_SUITE_P(
    Values, PngText,
    testing::Values(
        TextCase{"ascii", "colourfield 1.0.0", "tEXt", "colourfield 1.0.0"},
        TextCase{"latin1_letter_as_its_byte",
                 "gr\xC3\xAF"
                 "d.txt",
                 "tEXt",
                 "gr\xEF"
                 "d.txt"},
        TextCase{"line_feed_allowed", "a\nb", "tEXt", "a\nb"}, TextCase{"empty", "", "tEXt", ""},
        TextCase{"greek_needs_utf8", "\xCF\x80.txt", "iTXt", kNoLanguage + "\xCF\x80.txt"},
        TextCase{"tab_not_in_text", "a\tb", "iTXt", kNoLanguage + "a\tb"},
        TextCase{"no_break_space_not_in_text", "\xC2\xA0", "iTXt", kNoLanguage + "\xC2\xA0"},
        TextCase{"astral", "\xF0\x9F\x8C\x8D", "iTXt", kNoLanguage + "\xF0\x9F\x8C\x8D"}),
    CaseName());

struct DpiCase {
  const char* name;
  int dpi;
  std::uint32_t perMetre;  // dpi / 0.0254, rounded
};

class PngResolution : public testing::TestWithParam<DpiCase> {};

TEST_P(PngResolution, IsPixelsAMetreBothWaysBeforeTheTexts) {
  const DpiCase& c = GetParam();
  EXPECT_EQ(PixelsPerMetre(c.dpi), c.perMetre);
  PictureMetadata metadata;
  metadata.dpi = c.dpi;
  metadata.text = {{"Software", "x"}};
  const std::vector<Chunk> chunks = Chunks(Png(metadata));
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks[1].type, "pHYs");
  // Two four-byte densities and one unit byte make 9. The size is asserted first because the reads
  // below are unchecked.
  ASSERT_EQ(chunks[1].data.size(), 9u);
  EXPECT_EQ(BigEndian(chunks[1].data, 0), c.perMetre);
  EXPECT_EQ(BigEndian(chunks[1].data, 4), c.perMetre);
  EXPECT_EQ(chunks[1].data[8], '\x01') << "the metre";
  EXPECT_EQ(chunks[2].type, "tEXt");
}

// 72 / 0.0254 is 2834.65, which rounds up to 2835; 1 / 0.0254 is 39.37, which rounds down to 39;
// 127 comes out at exactly 5000. The finest still fits below 2^31, the limit of PNG's four-byte
// integers.
INSTANTIATE_TEST_SUITE_P(Resolutions, PngResolution,
                         testing::Values(DpiCase{"one", 1, 39}, DpiCase{"print_72", 72, 2835},
                                         DpiCase{"screen_96", 96, 3780},
                                         DpiCase{"exact_127", 127, 5000},
                                         DpiCase{"paper_300", 300, 11811},
                                         DpiCase{"paper_600", 600, 23622},
                                         DpiCase{"finest", kMaxDpi, 1968503937}),
                         CaseName());

struct RefusedCase {
  const char* name;
  PictureMetadata metadata;
  const char* message;
};

class PngMetadataRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(PngMetadataRefused, BeforeAnyByte) {
  const RefusedCase& c = GetParam();
  StreamOptions options;
  options.metadata = c.metadata;
  std::string out;
  try {
    EncodePicture(
        Stripes(), StreamFormat::Png,
        [&](const char* data, std::size_t size) { out.append(data, size); }, options);
    // ADD_FAILURE does not return, unlike FAIL, so the check on the output size below still runs.
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
  EXPECT_EQ(out.size(), 0u);
}

// Each metadata is the texts, then the dpi. Eighty letters are one more than PNG's longest
// keyword, CF opens a two-byte sequence that never ends, and ED A0 80 would be the surrogate
// U+D800, which UTF-8 excludes. The last row is the first dpi past the limit.
INSTANTIATE_TEST_SUITE_P(
    Metadata, PngMetadataRefused,
    testing::Values(
        RefusedCase{"empty_keyword", {{{"", "x"}}, 0}, "'' cannot name a PNG text"},
        RefusedCase{
            "long_keyword",
            {{{std::string(80, 'K'), "x"}}, 0},
            "'KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK'"
            " cannot name a PNG text"},
        RefusedCase{"leading_space", {{{" Key", "x"}}, 0}, "' Key' cannot name a PNG text"},
        RefusedCase{"control_in_keyword", {{{"K\ney", "x"}}, 0}, "'K\ney' cannot name a PNG text"},
        RefusedCase{
            "value_not_utf8", {{{"Key", "a\xFF"}}, 0}, "the picture's text 'a\xFF' is not UTF-8"},
        RefusedCase{
            "value_cut_short", {{{"Key", "\xCF"}}, 0}, "the picture's text '\xCF' is not UTF-8"},
        RefusedCase{"surrogate",
                    {{{"Key", "\xED\xA0\x80"}}, 0},
                    "the picture's text '\xED\xA0\x80' is not UTF-8"},
        RefusedCase{"negative_dpi",
                    {{}, -1},
                    "a resolution of -1 dpi cannot be recorded: at most 50000000"},
        RefusedCase{"dpi_too_fine",
                    {{}, kMaxDpi + 1},
                    "a resolution of 50000001 dpi cannot be recorded: at most 50000000"}),
    CaseName());

struct RenderTextCase {
  const char* name;
  std::string grid;
  double min, max;
  std::string size;
  std::vector<std::pair<std::string, std::string>> text;
};

class RenderTexts : public testing::TestWithParam<RenderTextCase> {};

TEST_P(RenderTexts, NameTheProgramTheGridTheRangeAndTheSize) {
  const RenderTextCase& c = GetParam();
  const PictureMetadata metadata = RenderMetadata("9.8.7", c.grid, c.min, c.max, c.size, 0);
  // Vectors compare element by element, so the order of the texts is checked as well as their
  // content.
  EXPECT_EQ(metadata.text, c.text);
}

using Texts = std::vector<std::pair<std::string, std::string>>;

// Equal cell sides are written once and unequal ones as a pair. The second range has its first
// value above the second and is kept in that order. 0.30000000000000004 needs all 17 digits to
// read back as the same double, where 0.1 needs one.
INSTANTIATE_TEST_SUITE_P(
    Renders, RenderTexts,
    testing::Values(RenderTextCase{"file", "dem.tif", 440, 470, CellSizeText(100, 100),
                                   Texts{{"Software", "colourfield 9.8.7"},
                                         {"Source", "dem.tif"},
                                         {"Range", "440 470"},
                                         {"Size", "cell 100"}}},
                    RenderTextCase{"standard_input_shortest_exact_range", "-", 0.1, -1e300,
                                   CellSizeText(3, 5),
                                   Texts{{"Software", "colourfield 9.8.7"},
                                         {"Source", "standard input"},
                                         {"Range", "0.1 -1e+300"},
                                         {"Size", "cell 3,5"}}},
                    RenderTextCase{"bytes_not_utf8_escaped", "grid\xFF.txt", -5e-324,
                                   0.30000000000000004, PixelSizeText(800, 601),
                                   Texts{{"Software", "colourfield 9.8.7"},
                                         {"Source", "grid\\xFF.txt"},
                                         {"Range", "-5e-324 0.30000000000000004"},
                                         {"Size", "size 800x601"}}}),
    CaseName());

}  // namespace
