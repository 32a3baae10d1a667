// Parts of a picture: which pieces each part holds, the pieces made apart joining into the
// picture made whole, the render identity telling renders apart, the format a part file's
// name gives. The join of real part files, made by separate runs, is tests/parts_test.py.
#include "io/part_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "colour/field.h"
#include "runtime/errors.h"
#include "tests/named_case.h"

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
      {"no_data", [](RenderInputs& i) { i.noData = "-9999"; }},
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

// Texts are told apart by their lengths: "." moved from one to the next is a new render.
TEST(RenderIdentity, TellsTextsApartByTheirLengths) {
  RenderInputs figure, noData;
  figure.figure = ".";
  noData.noData = ".";
  EXPECT_NE(RenderIdentity(figure), RenderIdentity(noData));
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
