// Parts of a picture: which pieces each part holds, the pieces made apart joining into the
// picture made whole, the render identity telling renders apart, the format a part file's
// name gives. The join of real part files, made by separate runs, is tests/parts_test.py.
#include "io/part_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "colour/field.h"
#include "runtime/errors.h"
#include "tests/named_case.h"
#include "tests/support.h"

namespace {

struct SplitCase {
  const char* name;
  long long pieces;
  int parts;
};
using ::operator<<;

class PiecesOfParts : public testing::TestWithParam<SplitCase> {};

// Every piece in exactly one part, in order, and no two parts more than a piece apart.
TEST_P(PiecesOfParts, AreContiguousCompleteAndEqualAsPiecesAllow) {
  const SplitCase& c = GetParam();
  long long next = 0, least = c.pieces, most = 0;
  for (int k = 1; k <= c.parts; ++k) {
    const PartPieces part = PiecesOfPart(c.pieces, k, c.parts);
    ASSERT_EQ(part.first, next) << "part " << k;
    ASSERT_GE(part.count, 0) << "part " << k;
    next += part.count;
    least = std::min(least, part.count);
    most = std::max(most, part.count);
  }
  EXPECT_EQ(next, c.pieces);
  EXPECT_LE(most - least, 1);
  EXPECT_EQ(least, c.pieces / c.parts);
}

INSTANTIATE_TEST_SUITE_P(
    Splits, PiecesOfParts,
    testing::Values(SplitCase{"one_part", 12, 1}, SplitCase{"twelve_in_five", 12, 5},
                    SplitCase{"one_piece_in_seven", 1, 7}, SplitCase{"as_many_as_pieces", 9, 9},
                    SplitCase{"most_parts_few_pieces", 7, kMaxParts},
                    SplitCase{"most_parts_many_pieces", 2147483647LL * 8, kMaxParts},
                    SplitCase{"prime_in_prime", 123457, 97}),
    CaseName());

// A field whose rows are cut into several pieces when wide.
struct Picture {
  Grid grid;
  FieldLayout field;
  FieldPicture source;
  Picture(int columns, int rows, int cell)
      : grid(columns, rows), field{View(columns, rows), cell}, source(field, 0, 99) {}
  GridView View(int columns, int rows) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) grid(c, r) = (c * 37 + r * 11) % 100;
    return grid.View();
  }
};

struct RunCase {
  const char* name;
  StreamFormat format;
  int columns, rows, cell, threads;
};

class PieceRuns : public testing::TestWithParam<RunCase> {};

// The file's header, the runs of any split in order and a trailer from the runs' checks are
// the bytes EncodePicture writes: what a join of parts relies on.
TEST_P(PieceRuns, JoinIntoTheWholePicture) {
  const RunCase& c = GetParam();
  const Picture picture(c.columns, c.rows, c.cell);
  StreamOptions options;
  options.threads = c.threads;
  std::string whole;
  EncodePicture(
      picture.source, c.format,
      [&](const char* data, std::size_t size) { whole.append(data, size); }, options);
  const PictureCut cut(picture.source.Width(), picture.source.Height());
  ASSERT_GT(cut.Count(), 3) << "the picture must give the split something to cut";
  // More parts than pieces where the pieces are few: some parts then hold none.
  const int most = cut.Count() <= 40 ? int(cut.Count()) + 2 : 7;
  for (int parts : {1, 2, 5, most}) {
    std::string joined = PictureHeader(picture.source, c.format, StreamOptions{});
    const auto encoder = MakeEncoder(c.format, cut);
    for (int k = 1; k <= parts; ++k) {
      const PartPieces pieces = PiecesOfPart(cut.Count(), k, parts);
      std::string bytes;
      const PieceRun run = EncodePieces(
          picture.source, c.format, pieces.first, pieces.count,
          [&](const char* data, std::size_t size) { bytes.append(data, size); }, options);
      EXPECT_EQ(run.bytes, bytes.size());
      joined += bytes;
      EncodedPiece piece;
      piece.size = bytes.size();
      piece.check = run.check;
      piece.rawSize = run.rawSize;
      encoder->Written(piece);
    }
    joined += encoder->Trailer();
    EXPECT_TRUE(joined == whole) << parts << " parts: " << joined.size() << " bytes, not "
                                 << whole.size();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PieceRuns,
    testing::Values(RunCase{"png_rows", StreamFormat::Png, 3, 9, 600, 1},
                    RunCase{"png_rows_two_threads", StreamFormat::Png, 3, 9, 600, 2},
                    // 400000 pixels a row: each row in two pieces, parts begin inside rows.
                    RunCase{"png_rows_cut", StreamFormat::Png, 40001, 3, 10, 2},
                    RunCase{"ppm_rows", StreamFormat::Ppm, 3, 9, 600, 2},
                    RunCase{"bmp_rows_cut", StreamFormat::Bmp, 40001, 3, 10, 1}),
    CaseName());

TEST(PieceRuns, BeyondThePictureAreRefused) {
  const Picture picture(3, 3, 10);
  for (const auto& [first, count] :
       std::vector<std::pair<long long, long long>>{{0, 2}, {1, 1}, {-1, 1}, {0, -1}}) {
    EXPECT_THROW(EncodePieces(
                     picture.source, StreamFormat::Png, first, count,
                     [](const char*, std::size_t) {}, StreamOptions{}),
                 Exception)
        << first << " + " << count;
  }
}

// Each input, changed alone, changes the identity; the same inputs give the same one.
TEST(RenderIdentity, ChangesWithEveryInput) {
  RenderInputs base;
  base.gridCheck = 0x1234;
  base.columns = 3;
  base.rows = 3;
  base.min = 440;
  base.max = 470;
  base.fieldWidth = 201;
  base.fieldHeight = 201;
  base.width = 200;
  base.height = 200;
  const std::uint64_t identity = RenderIdentity(base);
  EXPECT_EQ(identity, RenderIdentity(RenderInputs(base)));
  const std::vector<std::pair<const char*, std::function<void(RenderInputs&)>>> changes = {
      {"grid", [](RenderInputs& i) { i.gridCheck ^= 1; }},
      {"columns", [](RenderInputs& i) { i.columns = 4; }},
      {"rows", [](RenderInputs& i) { i.rows = 4; }},
      {"min", [](RenderInputs& i) { i.min = 439; }},
      {"max_sign_of_zero", [](RenderInputs& i) { i.max = -0.0, i.min = 0.0; }},
      {"field_width", [](RenderInputs& i) { i.fieldWidth = 202; }},
      {"field_height", [](RenderInputs& i) { i.fieldHeight = 202; }},
      {"flipped", [](RenderInputs& i) { i.flipped = true; }},
      {"figure", [](RenderInputs& i) { i.figure = "title"; }},
      {"no_data", [](RenderInputs& i) { i.noData = -9999; }},
      {"no_data_zero", [](RenderInputs& i) { i.noData = 0.0; }},
      {"no_raster_no_data", [](RenderInputs& i) { i.rasterNoData = false; }},
      {"no_data_colour", [](RenderInputs& i) { i.noDataColour = 0xFFFFFF; }},
      {"format", [](RenderInputs& i) { i.format = StreamFormat::Bmp; }},
      {"width", [](RenderInputs& i) { i.width = 201; }},
      {"height", [](RenderInputs& i) { i.height = 201; }},
  };
  for (const auto& [name, change] : changes) {
    RenderInputs changed = base;
    change(changed);
    EXPECT_NE(RenderIdentity(changed), identity) << name;
  }
}

// The figure's text is told apart from the no-data after it: "." there or as the value 46.
TEST(RenderIdentity, TellsTextsApartByTheirLengths) {
  RenderInputs figure, noData;
  figure.figure = ".";
  noData.noData = '.';
  EXPECT_NE(RenderIdentity(figure), RenderIdentity(noData));
}

// No-data is a value that nodes are compared with: -0 makes the same no-data as 0.
TEST(RenderIdentity, TakesNoDataAsTheValueNodesAreComparedWith) {
  RenderInputs zero, negativeZero;
  zero.noData = 0.0;
  negativeZero.noData = -0.0;
  EXPECT_EQ(RenderIdentity(zero), RenderIdentity(negativeZero));
}

// Part files of one small picture, made as --render --part makes them, in a folder of their own.
class PartFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = testing::TempDir() + "/partsXXXXXX";
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder_ = name;
  }
  void TearDown() override {
    for (const std::string& path : made_) unlink(path.c_str());
    rmdir(folder_.c_str());
  }
  // Part part of parts of a 3 x 9 field's PNG at 600 pixels a cell: pieces in every part.
  std::string Part(int part, int parts) {
    const Picture picture(3, 9, 600);
    std::string bytes;
    WritePart(
        picture.source, StreamFormat::Png, part, parts, 0x5eed,
        [&](const char* data, std::size_t size) { bytes.append(data, size); }, StreamOptions{});
    return bytes;
  }
  std::string Save(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    made_.push_back(path);
    return path;
  }
  std::string folder_;
  std::vector<std::string> made_;
};

// CRC-32 of the bytes from, to, as a part's checks are.
std::uint32_t CrcOf(const std::string& bytes, std::size_t from, std::size_t to) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from), static_cast<uInt>(to - from)));
}

void PutU32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = char(v >> 8 * i);
}

// The joined PNG's bytes are those one render writes, and its zlib check holds.
TEST_F(PartFiles, JoinIntoThePictureTheirRenderMakes) {
  const Picture picture(3, 9, 600);
  std::string whole;
  EncodePicture(
      picture.source, StreamFormat::Png,
      [&](const char* data, std::size_t size) { whole.append(data, size); }, StreamOptions{});
  const PartJoin join({Save("p1", Part(1, 3)), Save("p2", Part(2, 3)), Save("p3", Part(3, 3))});
  std::string joined;
  join.Write([&](const char* data, std::size_t size) { joined.append(data, size); });
  EXPECT_TRUE(joined == whole) << joined.size() << " bytes, not " << whole.size();
  EXPECT_EQ(join.Size(), static_cast<long long>(whole.size()));
}

struct EndCase {
  const char* name;
  std::size_t offset;  // of the byte changed, from the end's start
};

class DamagedEnds : public PartFiles, public testing::WithParamInterface<EndCase> {};

// Each field of a part's end, one bit changed: refused as the part is checked, before a byte
// is joined. The raw length and adler32 go into the joined file's check as they are.
TEST_P(DamagedEnds, AreRefusedBeforeAnyByte) {
  std::string bytes = Part(2, 3);
  const std::size_t end = bytes.rfind(
      "\x89"
      "CFEND\r\n");
  ASSERT_EQ(end, bytes.size() - 40);
  bytes[end + GetParam().offset] = static_cast<char>(bytes[end + GetParam().offset] ^ 1);
  const std::string p2 = Save("p2", bytes);
  const std::vector<std::string> parts = {Save("p1", Part(1, 3)), p2, Save("p3", Part(3, 3))};
  EXPECT_THROW_MSG(PartJoin{parts}, Exception,
                   p2 + " is damaged: its end does not match its check");
}

INSTANTIATE_TEST_SUITE_P(Fields, DamagedEnds,
                         testing::Values(EndCase{"bytes", 8}, EndCase{"raw_length", 16},
                                         EndCase{"raw_length_high_byte", 23},
                                         EndCase{"adler32", 24}, EndCase{"adler32_last_byte", 27},
                                         EndCase{"crc", 28}, EndCase{"own_check", 32},
                                         EndCase{"zero_after_it", 39}),
                         CaseName());

// A part made before the end had its own check: its end cannot be trusted, and it says so.
TEST_F(PartFiles, PartsOfTheFirstVersionAreRefused) {
  std::string bytes = Part(1, 1);
  PutU32(bytes, 8, 1);
  PutU32(bytes, 80, CrcOf(bytes, 0, 80));
  bytes.resize(bytes.size() - 8);  // its end was 32 bytes
  const std::string p1 = Save("p1", bytes);
  EXPECT_THROW_MSG(PartJoin{{p1}}, Exception,
                   p1 + " is a part file of another colourfield (version 1); make the parts "
                        "again with this one");
}

struct NameCase {
  const char* name;
  const char* path;
  bool made;  // a format made in parts
  StreamFormat format;
  const char* extension;
};

class PartNames : public testing::TestWithParam<NameCase> {};

TEST_P(PartNames, GiveThePicturesFormat) {
  const NameCase& c = GetParam();
  StreamFormat format = StreamFormat::Bmp;
  std::string extension = "unset";
  EXPECT_EQ(PartFormatFor(c.path, format, extension), c.made);
  EXPECT_EQ(extension, c.extension);
  if (c.made) {
    EXPECT_EQ(format, c.format);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PartNames,
    testing::Values(NameCase{"png_part", "field-3.png.part", true, StreamFormat::Png, "png"},
                    NameCase{"upper_case", "dir/F.PPM.PART", true, StreamFormat::Ppm, "ppm"},
                    NameCase{"bmp_without_part", "a.d/field.bmp", true, StreamFormat::Bmp, "bmp"},
                    NameCase{"part_alone", "field.part", true, StreamFormat::Png, ""},
                    NameCase{"no_extension", "parts.d/three", true, StreamFormat::Png, ""},
                    NameCase{"standard_output", "-", true, StreamFormat::Png, ""},
                    NameCase{"hidden_name", "dir/.part", true, StreamFormat::Png, ""},
                    NameCase{"jpeg", "x.jpg.part", false, StreamFormat::Png, "jpg"},
                    NameCase{"tiff", "x.TIF", false, StreamFormat::Png, "tif"}),
    CaseName());

}  // namespace
