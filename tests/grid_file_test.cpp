// The readers of the command line's data: grids from text, CSV and .npy files (those written
// by numpy itself), and streams of values, fed whole, a byte at a time and in odd chunks.
#include "io/grid_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "io/chunk_reader.h"
#include "io/value_stream.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"
#include "tests/named_case.h"

namespace {

using ::operator<<;  // table rows print by name

using Rows = std::vector<std::vector<double>>;  // as written: rows top to bottom

// Tests grid reading, chunked reading and value streams against results known to the bit and
// messages known to the letter. A table row supplies bytes, Feed hands them out in pieces, and
// ExpectGridInEveryChunking or GridFailure runs the reader once for each size in kChunkSizes, so a
// result that depends on where a read ends shows up. The .npy inputs come either from Python
// scripts run by WriteWithNumpy, with numpy's own listing as the reference, or from Npy, which
// assembles headers by hand. Tests that depend on the decimal separator set the process-wide
// LC_NUMERIC through USE_LOCALE, which restores it.
constexpr std::size_t kWhole = SIZE_MAX;
// One byte at a time, odd sizes that split numbers, line ends and CRLF pairs, and whole.
const std::size_t kChunkSizes[] = {1, 2, 3, 5, 7, 13, 4096, kWhole};

// The bytes in chunks of at most chunk bytes; fails the test if read again after its end.
ReadChunk Feed(std::string bytes, std::size_t chunk) {
  // The returned lambda's call operator is const, so it could not change counters captured by
  // value. Behind shared pointers they can change, and copies of the ReadChunk go on from one
  // common position. Each call of Feed starts again at the first byte, so a new one is needed for
  // each reading.
  auto position = std::make_shared<std::size_t>(0);
  auto ended = std::make_shared<bool>(false);
  return [bytes = std::move(bytes), chunk, position, ended](char* buffer, std::size_t size) {
    EXPECT_FALSE(*ended) << "read again after the end";
    // A request for no bytes would give n == 0 below, which cannot be told from the end of the
    // input.
    EXPECT_GT(size, 0u);
    // The smallest of the room offered, the chunk size and what is left. With 7 bytes in chunks of
    // 3 the calls give 3, 3, 1 and then 0; kWhole is the largest size_t, so it does not limit
    // anything.
    const std::size_t n = std::min({size, chunk, bytes.size() - *position});
    bytes.copy(buffer, n, *position);
    *position += n;
    // Returning 0 is the sign of the end. From then on a further call fails the test, which holds
    // the readers to remembering the end instead of asking again.
    if (n == 0) *ended = true;
    return n;
  };
}

std::string ChunkName(std::size_t chunk) {
  return chunk == kWhole ? std::string("whole") : std::to_string(chunk) + "-byte chunks";
}

// Sets LC_NUMERIC for one test and puts the previous one back.
class NumericLocale {
 public:
  // A null name asks for the current setting without changing it. The answer is copied into a
  // string at once, because the C library may overwrite its buffer in the next setlocale call.
  explicit NumericLocale(const char* name) : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
    // setlocale returns null for a locale that is not installed and leaves the current one in
    // force.
    available_ = std::setlocale(LC_NUMERIC, name) != nullptr;
  }
  // Runs on an early return or a skipped test too, so a decimal comma does not leak into the tests
  // that follow in the same process.
  ~NumericLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
  bool Available() const { return available_; }

 private:
  std::string previous_;
  bool available_ = false;
};

// A macro and not a function, for two reasons: the NumericLocale must live until the end of the
// calling test, and GTEST_SKIP returns from the function it stands in. It expands to two
// statements, so it cannot be the unbraced body of an if.
#define USE_LOCALE(name)             \
  NumericLocale numericLocale(name); \
  if (!numericLocale.Available()) GTEST_SKIP() << "locale " << (name) << " missing"

// Comparing bits also lets a NaN equal a NaN, which == would refuse. In return the match is
// strict: a NaN read from a file must have the very sign and payload of the NAN macro.
std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Node by node, bitwise (so that -0.0 is told from 0.0).
void ExpectGrid(const Grid& grid, const Rows& rows, const std::string& how) {
  // The assertions here end only this function, not the test that called it. This one also guards
  // the use of rows[0] below.
  ASSERT_FALSE(rows.empty());
  // Both dimensions and the number of stored values are settled before the loop, so that the node
  // accesses below stay inside the grid.
  ASSERT_EQ(grid.Rows(), static_cast<int>(rows.size())) << how;
  ASSERT_EQ(grid.Columns(), static_cast<int>(rows[0].size())) << how;
  ASSERT_EQ(grid.Values().size(), rows.size() * rows[0].size()) << how;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Checks the expectation itself: a ragged table row would be a mistake in the test, not in the
    // reader.
    ASSERT_EQ(rows[r].size(), rows[0].size());
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      // The grid is indexed by column first and then row, the reverse of rows[r][c]. Swapping the
      // two would go unnoticed in the shapes but not in the values.
      const double got = grid(static_cast<int>(c), static_cast<int>(r));
      EXPECT_EQ(Bits(got), Bits(rows[r][c])) << how << ": row " << r + 1 << ", column " << c + 1
                                             << " is " << got << ", not " << rows[r][c];
    }
  }
}

// The message of the Exception that reading throws, the same in every chunking.
std::string GridFailure(const std::string& bytes, const GridLimits& limits = GridLimits()) {
  // Holds the message of the first chunk size, against which those of the others are compared. It
  // is set in the first pass, so the dereference at the end is valid as long as kChunkSizes is not
  // empty.
  std::optional<std::string> first;
  for (std::size_t chunk : kChunkSizes) {
    // Stands for a reading that did not throw. It is returned like a message, so that the caller's
    // comparison with the expected text fails as well.
    std::string message = "(accepted)";
    try {
      const Grid grid = ReadGridFile(Feed(bytes, chunk), limits);
      // A failure is recorded without leaving the loop, so the report shows which chunk sizes
      // accept the input and which do not.
      ADD_FAILURE() << ChunkName(chunk) << ": accepted as " << grid.Rows() << " x "
                    << grid.Columns();
    } catch (const Exception& e) {
      message = e.Message();
    }
    if (!first) first = message;
    EXPECT_EQ(message, *first) << ChunkName(chunk);
  }
  return *first;
}

void ExpectGridInEveryChunking(const std::string& bytes, const Rows& rows,
                               const GridLimits& limits = GridLimits()) {
  // An exception is turned into a failure that names the chunk size, and the loop goes on. One
  // broken chunking thus does not hide the outcome of the others.
  for (std::size_t chunk : kChunkSizes) {
    try {
      ExpectGrid(ReadGridFile(Feed(bytes, chunk), limits), rows, ChunkName(chunk));
    } catch (const Exception& e) {
      ADD_FAILURE() << ChunkName(chunk) << ": " << e.what();
    }
  }
}

// ---- Text and CSV ------------------------------------------------------------------------

struct TextCase {
  const char* name;
  const char* locale;
  std::string text;
  Rows rows;
};

class TextGrid : public testing::TestWithParam<TextCase> {};

TEST_P(TextGrid, GivesEveryNodeInPlace) {
  const TextCase& c = GetParam();
  USE_LOCALE(c.locale);
  ExpectGridInEveryChunking(c.text, c.rows);
}

// The UTF-8 byte order mark. It is a std::string so that + can join it to the literals in the
// tables.
const std::string kBom = "\xEF\xBB\xBF";

// The locale decides the format: under "C" a comma divides fields, under de_DE it is the decimal
// separator and a semicolon divides them. 9007199254740993 is 2^53 + 1, halfway between two
// doubles, and goes to the even one, ...992. 1e-400 is too small for a double and becomes 0
// without an error, while 4.94...e-324 is the smallest subnormal, 2^-1074. "-nan" must give the
// same bits as "nan", so its sign is dropped.
INSTANTIATE_TEST_SUITE_P(
    Files, TextGrid,
    testing::Values(
        TextCase{"Blanks", "C", "1 2 3\n4 5 6\n", {{1, 2, 3}, {4, 5, 6}}},
        TextCase{"Tabs", "C", "1\t2\n3\t4\n", {{1, 2}, {3, 4}}},
        TextCase{"BlanksAndTabsAround", "C", "  1 \t 2\t\n\t3    4 \n", {{1, 2}, {3, 4}}},
        TextCase{"Crlf", "C", "1 2\r\n3 4\r\n", {{1, 2}, {3, 4}}},
        TextCase{"NoFinalLineBreak", "C", "1 2\n3 4", {{1, 2}, {3, 4}}},
        TextCase{"NoFinalLineBreakCrlf", "C", "1 2\r\n3 4\r", {{1, 2}, {3, 4}}},
        TextCase{"ByteOrderMark", "C", kBom + "1 2\n3 4\n", {{1, 2}, {3, 4}}},
        TextCase{"Comments",
                 "C",
                 "# exported grid\n1 2\n   # an indented comment, 5 6\n\t#3 4\n3 4\n# the end",
                 {{1, 2}, {3, 4}}},
        TextCase{"BlankLines", "C", "\n\n1 2\n \t\n\r\n\n3 4\n\n  \n", {{1, 2}, {3, 4}}},
        TextCase{"NumbersAsTyped",
                 "C",
                 "-1.5e3 +2 .5\n3. -0 1E-2\n",
                 {{-1500, 2, 0.5}, {3, -0.0, 0.01}}},
        TextCase{"CorrectlyRounded",
                 "C",
                 "0.1 9007199254740993\n1e-400 4.9406564584124654e-324\n",
                 {{0.1, 9007199254740992.0}, {0.0, 0x1p-1074}}},
        // A missing value as numpy, R and spreadsheets write it: a node with no data.
        TextCase{"NanIsNoData", "C", "1 nan\nNaN -nan\n", {{1, NAN}, {NAN, NAN}}},
        TextCase{"NanInCsv", "de_DE.UTF-8", "1,5;NAN\n\"nan\";2\n", {{1.5, NAN}, {NAN, 2}}},
        TextCase{"CsvWithFullStops", "C", "1.5,2\n3,-4e1\n", {{1.5, 2}, {3, -40}}},
        TextCase{"CsvWithBlanks", "C", "1.5, 2 ,3\n 4 ,5,\t6\n", {{1.5, 2, 3}, {4, 5, 6}}},
        TextCase{"CsvQuoted", "C", "\"1.5\",\"2\"\n\"3\", \"-4\" \n", {{1.5, 2}, {3, -4}}},
        TextCase{"CsvCrlfAndByteOrderMark",
                 "C",
                 kBom + "# written by a spreadsheet\r\n1,2,3\r\n4,5,6\r\n",
                 {{1, 2, 3}, {4, 5, 6}}},
        TextCase{"CsvWithCommas", "de_DE.UTF-8", "1,5;2\n3;-4,25\n", {{1.5, 2}, {3, -4.25}}},
        TextCase{"CsvWithCommasQuoted",
                 "de_DE.UTF-8",
                 "\"1,5\";\"2,0\"\r\n\"3\";4\r\n",
                 {{1.5, 2}, {3, 4}}},
        TextCase{"BlanksWithCommas", "de_DE.UTF-8", "1,5 2\n3\t4,25\n", {{1.5, 2}, {3, 4.25}}},
        TextCase{"TallAndNarrow",
                 "C",
                 "1 2\n3 4\n5 6\n7 8\n9 10\n",
                 {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}},
        TextCase{"ShortAndWide",
                 "C",
                 "1 2 3 4 5 6\n7 8 9 10 11 12\n",
                 {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}}),
    CaseName());

// One input that must be refused, with the whole message. Comparing the complete text also pins
// the row and column numbers, which count from 1, and the singular and plural forms.
struct TextFailure {
  const char* name;
  const char* locale;
  std::string text;
  std::string message;
};

class TextGridFails : public testing::TestWithParam<TextFailure> {};

TEST_P(TextGridFails, NamingWhatIsWrong) {
  const TextFailure& c = GetParam();
  USE_LOCALE(c.locale);
  EXPECT_EQ(GridFailure(c.text), c.message);
}

// Bad cells everywhere below and to the right of (row 40, column 2), and one there.
std::string BadCellsFarDown() {
  std::string text;
  for (int row = 1; row <= 60; ++row) {
    for (int column = 1; column <= 4; ++column) {
      // Row 40, column 2 is the cell to be named. The last part puts bad cells in columns 3 and 4
      // of rows 7, 14, 21, 28 and 35, which a search row by row would meet first; the middle part
      // puts bad ones below it, from row 41 on. Column 1 has none.
      const bool bad = (row == 40 && column == 2) || (row > 40 && column >= 2) ||
                       (row < 40 && column >= 3 && row % 7 == 0);
      // A bad cell spells its own position, such as "x40_2", so the message shows which cell was
      // picked.
      text += bad ? "x" + std::to_string(row) + "_" + std::to_string(column) : "1";
      text += column < 4 ? " " : "\n";
    }
  }
  return text;
}

// The first bad cell is sought column by column: in "1 a / b 2" it is 'b' in row 2, column 1,
// although 'a' comes earlier in the text. Rows count data lines only, so 'z' on the sixth line is
// in row 3. Under "C" the line "1,5;2,5" splits at its commas into "1", "5;2" and "5", hence the
// odd '5;2'. Quoted text is reported with its quotes removed and doubled quotes made single. 1e309
// is refused as too large, unlike the tiny 1e-400, which reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Files, TextGridFails,
    testing::Values(
        TextFailure{"BadCell", "C", "1 2\n3 x\n",
                    "row 2, column 2: 'x' is not a valid floating point value"},
        TextFailure{"FirstInColumnOrderNotRowOrder", "C", "1 a\nb 2\n",
                    "row 2, column 1: 'b' is not a valid floating point value"},
        TextFailure{"FirstOfOneColumn", "C", "1 2\nx 3\ny 4\n",
                    "row 2, column 1: 'x' is not a valid floating point value"},
        TextFailure{"FarDownInAnEarlierColumn", "C", BadCellsFarDown(),
                    "row 40, column 2: 'x40_2' is not a valid floating point value"},
        TextFailure{"RowsCountedWithoutCommentsAndBlankLines", "C", "# grid\n\n1 2\n\n3 4\nz 5\n",
                    "row 3, column 1: 'z' is not a valid floating point value"},
        TextFailure{"InfinityText", "C", "1 2\n-inf 3\n",
                    "row 2, column 1: '-inf' is not a valid floating point value"},
        TextFailure{"BeyondTheDoubleRange", "C", "1 2\n3 1e309\n",
                    "row 2, column 2: '1e309' is not a valid floating point value"},
        TextFailure{"CarriageReturnInsideALine", "C", "1\r2 3\n4 5\n",
                    "row 1, column 1: '1\r2' is not a valid floating point value"},
        TextFailure{"FullStopWhereTheSeparatorIsAComma", "de_DE.UTF-8", "1 2.5\n3 4\n",
                    "row 1, column 2: '2.5' is not a valid floating point value"},
        TextFailure{"SemicolonCsvWhereTheSeparatorIsAFullStop", "C", "1,5;2,5\n3,5;4,5\n",
                    "row 1, column 2: '5;2' is not a valid floating point value"},
        TextFailure{"CsvEmptyField", "C", "1,,3\n4,5,6\n",
                    "row 1, column 2: '' is not a valid floating point value"},
        TextFailure{"CsvTrailingDelimiter", "C", "1,2,\n3,4,\n",
                    "row 1, column 3: '' is not a valid floating point value"},
        TextFailure{"CsvTextAfterAQuote", "C", "\"1\"x,2\n3,4\n",
                    "row 1, column 1: '\"1\"x' is not a valid floating point value"},
        TextFailure{"CsvQuotedText", "C", "1,2\n\"a \"\"b\"\"\",4\n",
                    "row 2, column 1: 'a \"b\"' is not a valid floating point value"},
        TextFailure{"RaggedShorter", "C", "1 2 3\n4 5\n", "row 2 has 2 numbers, row 1 has 3"},
        TextFailure{"RaggedLonger", "C", "1 2\n3 4\n5 6 7\n", "row 3 has 3 numbers, row 1 has 2"},
        TextFailure{"RaggedOne", "C", "1 2\n3\n", "row 2 has 1 number, row 1 has 2"},
        TextFailure{"RaggedCsv", "C", "1,2,3\n4,5,6\n7,8\n", "row 3 has 2 numbers, row 1 has 3"},
        TextFailure{"OneRow", "C", "1 2 3\n",
                    "a grid needs at least 2 rows and 2 columns; this one has 1 row and 3 "
                    "columns"},
        TextFailure{"OneColumn", "C", "1\n2\n3\n",
                    "a grid needs at least 2 rows and 2 columns; this one has 3 rows and 1 "
                    "column"},
        TextFailure{"OneNumber", "C", "7",
                    "a grid needs at least 2 rows and 2 columns; this one has 1 row and 1 "
                    "column"},
        TextFailure{"Empty", "C", "", "no numbers: a grid needs at least 2 rows and 2 columns"},
        TextFailure{"OnlyCommentsAndBlankLines", "C", kBom + "# nothing\n\n \t\r\n  # here\n",
                    "no numbers: a grid needs at least 2 rows and 2 columns"}),
    CaseName());

// The bound is inclusive: 2 rows of 3 are 6 values, which a bound of 6 accepts and a bound of 5
// refuses.
TEST(TextGridLimits, ManyValuesUpToTheBound) {
  GridLimits limits;
  limits.maxValues = 6;
  ExpectGridInEveryChunking("1 2 3\n4 5 6\n", {{1, 2, 3}, {4, 5, 6}}, limits);
  limits.maxValues = 5;
  EXPECT_EQ(GridFailure("1 2 3\n4 5 6\n", limits), "too many numbers: a grid holds at most 5");
}

TEST(TextGridLimits, LongLinesFailButLongCommentsAreSkipped) {
  GridLimits limits;
  limits.maxLineBytes = 8;
  // 104 bytes before the line end, against a bound of 8. The reader has to drop the comment as it
  // comes, and must not apply the bound to it.
  const std::string longComment = "  # " + std::string(100, 'c') + "\n";
  ExpectGridInEveryChunking(longComment + "1 2\r\n" + longComment + "3 4\n" + longComment,
                            {{1, 2}, {3, 4}}, limits);
  EXPECT_EQ(GridFailure("1 2\n\n3 4 56789\n", limits), "line 3 is longer than 8 bytes");
  EXPECT_EQ(GridFailure("1 2\n3         4\n", limits), "line 2 is longer than 8 bytes");
  // Blanks past the bound: what follows them decides, in every chunking.
  const std::string blanks(20, ' ');
  // After 20 blanks the reader cannot yet tell a comment from an overlong line. A '#' as the next
  // character makes it a comment, which is accepted; a digit or the end of the line makes it too
  // long.
  ExpectGridInEveryChunking(blanks + "# x\n1 2\n3 4\n", {{1, 2}, {3, 4}}, limits);
  EXPECT_EQ(GridFailure("1 2\n" + blanks + "3 4\n", limits), "line 2 is longer than 8 bytes");
  EXPECT_EQ(GridFailure("1 2\n" + blanks + "\n", limits), "line 2 is longer than 8 bytes");
}

// Rows longer than the readers' chunks, gathered whole.
TEST(TextGridLimits, RowsLongerThanAChunk) {
  Rows rows(3);
  std::string text;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 12000; ++c) {
      // Multiples of one half are exact in binary, so the text and the expected value stand for
      // the same number without rounding.
      rows[r].push_back(r * 0.5 - c);
      text += FloatToStr(rows[r].back(), ".") + (c < 11999 ? "," : "\n");
    }
  }
  // Makes sure that the test still tests what it says: the rows must average more than 64 KiB of
  // text. If FloatToStr wrote shorter numbers, this would fail instead of letting the case shrink
  // unnoticed.
  ASSERT_GT(text.size() / 3, std::size_t{64} << 10);
  ExpectGridInEveryChunking(text, rows);
}

// Larger than the readers' chunks, so that lines and numbers are split where the input is
// read a chunk at a time however it is fed.
TEST(TextGridLimits, AGridLargerThanAChunk) {
  Rows rows;
  std::string text = "# a grid of 3000 rows\n";
  for (int r = 0; r < 3000; ++r) {
    rows.emplace_back();
    for (int c = 0; c < 7; ++c) {
      // Counts through the 21000 nodes in steps of 1/8, from -1000 upwards. The values are exact
      // and no two are alike, so a lost, repeated or misplaced number is seen.
      const double value = (r * 7 + c) * 0.125 - 1000;
      rows.back().push_back(value);
      text += FloatToStr(value, ".") + (c < 6 ? "\t" : "\r\n");
    }
  }
  // Guards the size that the test relies on, as the text must not fit into one read.
  ASSERT_GT(text.size(), std::size_t{128} << 10);
  ExpectGridInEveryChunking(text, rows);
}

// A hundred MB of comments and blank lines holds no more than a line of it.
TEST(TextGridLimits, ManyCommentsAndBlankLines) {
  // The longest line sent has 16 bytes, so the bound of 64 is met by each line but would be passed
  // if the reader added up successive comments.
  GridLimits limits;
  limits.maxLineBytes = 64;
  const std::string filler = "# a comment line\n\n   \n";
  // The filler has 22 bytes, so 100 MiB take about 4.8 million copies. They are made on the fly in
  // the reader's buffer, so the test does not hold that text itself.
  const std::size_t repeats = (std::size_t{100} << 20) / filler.size();
  std::size_t sent = 0;
  const std::string grid = "1 2\n3 4\n";
  bool gridSent = false;
  ReadChunk read = [&](char* buffer, std::size_t size) -> std::size_t {
    std::size_t n = 0;
    // Only whole copies are handed out. This needs a buffer of at least 22 bytes: with a smaller
    // one n would stay 0 and the grid would be sent too early, which the count at the end would
    // show.
    while (sent < repeats && n + filler.size() <= size) {
      filler.copy(buffer + n, filler.size());
      n += filler.size();
      ++sent;
    }
    // Once the filler is used up, one call delivers the grid and the next returns 0, the end.
    if (n == 0 && !gridSent) {
      gridSent = true;
      n = grid.copy(buffer, size);
    }
    return n;
  };
  ExpectGrid(ReadGridFile(read, limits), {{1, 2}, {3, 4}}, "after 100 MB of comments");
  // Shows that the reader really went through all of the filler before it found the grid.
  EXPECT_EQ(sent, repeats);
}

// A piece longer than its bound is held no further than the bound's first byte beyond, in
// any chunking, and the bytes behind it are left where they were: a line of text is refused
// as soon as it passes the bound, not once it has been gathered whole.
TEST(TextGridLimits, ALongPieceIsHeldOnlyPastTheBound) {
  const std::size_t chunk = ChunkReader::kChunkBytes;
  // Bounds at the chunk size, just past it, in the middle of a later chunk and well above it, so
  // that the cut falls at different places relative to the edges of the reader's buffer.
  for (const std::size_t limit : {chunk, chunk + 1, 3 * chunk + 5, std::size_t{1} << 20}) {
    std::string text;
    // The text runs on for three chunks past the bound before its line end, so a reader that
    // gathers the whole line would be caught. The repeating alphabet makes a byte lost or doubled
    // at the cut show as a wrong letter.
    for (std::size_t k = 0; k < limit + 3 * chunk; ++k) text += char('a' + k % 26);
    text += "\nrest";
    for (const std::size_t feed : {std::size_t{1000}, kWhole}) {
      const ReadChunk read = Feed(text, feed);
      ChunkReader bytes(read);
      std::string carry;
      const std::string how = std::to_string(limit) + "-byte bound, " + ChunkName(feed);
      // False means that no line end was found within the bound. What was taken by then is in
      // carry.
      EXPECT_FALSE(bytes.Until('\n', limit, carry)) << how;
      EXPECT_EQ(carry, text.substr(0, limit + 1)) << how;
      // Asks for at least one byte, since the buffer may be used up exactly at the cut. That byte
      // must be the one right after the last in carry: for a bound of 1000 carry would hold bytes
      // 0 to 1000 and the next would be byte 1001.
      bytes.Want(1);
      ASSERT_GT(bytes.Size(), 0u) << how;
      EXPECT_EQ(bytes.Data()[0], text[limit + 1]) << how;
    }
  }
}

TEST(TextGridLimits, ReadErrorsArePassedOn) {
  bool first = true;
  ReadChunk read = [&](char* buffer, std::size_t size) -> std::size_t {
    // The error comes in the middle of the second row. A reader that took it for the end would
    // complain of a row with 1 number instead, and the comparison of the text below would fail.
    if (!first) throw Exception("Cannot read grid.txt: Input/output error");
    first = false;
    return std::string("1 2\n3 ").copy(buffer, size);
  };
  try {
    ReadGridFile(read);
    FAIL() << "a read error was taken for the end";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot read grid.txt: Input/output error");
  }
}

// ---- .npy, written by numpy ---------------------------------------------------------------

// Where numpy is: the python3 that has it (not necessarily the first on PATH).
const std::string kPython = COLOURFIELD_NUMPY_PYTHON;
const std::filesystem::path kFixtures = COLOURFIELD_FIXTURE_DIR;

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps line ends and the bytes of .npy files as they are. A file that cannot be
  // opened gives an empty string, not an error, so the callers have to notice missing content
  // themselves.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs the Python lines with numpy as np and `path`, where they write their .npy. Beside it,
// numpy's own view of a 2-D float array, row by row in repr (exact), for the comparison.
std::filesystem::path WriteWithNumpy(const std::string& name, const std::string& code) {
  std::filesystem::create_directories(kFixtures);
  const std::filesystem::path npy = kFixtures / (name + ".npy");
  const std::filesystem::path script = kFixtures / (name + ".py");
  // The unnamed stream is closed at the end of this statement, so the script is complete on disk
  // before Python starts. The lines added at the end write the listing only if the code has named
  // its array a and it is 2-D and of a float type; a code that passes its array straight to
  // np.save leaves none.
  std::ofstream(script) << "import sys\nimport numpy as np\npath = sys.argv[1]\n"
                        << code << "\n"
                        << "if 'a' in globals() and a.ndim == 2 and a.dtype.kind == 'f':\n"
                        << "    with open(path + '.txt', 'w') as f:\n"
                        << "        for row in a:\n"
                        << "            f.write(' '.join(repr(float(x)) for x in row) + '\\n')\n";
  // Without this a file left by an earlier run could pass for the output of a script that wrote
  // nothing.
  std::filesystem::remove(npy);
  const std::string command = kPython + " '" + script.string() + "' '" + npy.string() + "'";
  // A failed assert in the Python code gives a non-zero exit status, so the conditions the scripts
  // check for themselves count as test conditions too. EXPECT is needed here, because the ASSERT
  // macros return without a value and cannot stand in a function that returns one.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return npy;
}

Rows NumpyValues(const std::filesystem::path& npy) {
  Rows rows;
  std::istringstream text(ReadFile(npy.string() + ".txt"));
  for (std::string line; std::getline(text, line);) {
    rows.emplace_back();
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      double value = 0;
      // from_chars ignores the locale and rounds correctly, so it gives back the exact double that
      // repr wrote. That keeps the reference independent of the conversion used by the reader
      // under test.
      const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
      // The number must take up the whole word, or a partly read one would pass as a reference
      // value.
      EXPECT_TRUE(error == std::errc() && end == word.data() + word.size()) << word;
      rows.back().push_back(value);
    }
  }
  return rows;
}

// The code must store its array under the name a, as the reference listing depends on it. The rows
// and columns are stated separately, so that an array of another shape than intended is noticed.
struct NpyCase {
  const char* name;
  std::string code;  // Python writing `path`
  int rows, columns;
};

class NumpyGrid : public testing::TestWithParam<NpyCase> {};

TEST_P(NumpyGrid, GivesNumpysValuesInPlace) {
  const NpyCase& c = GetParam();
  if (kPython.empty()) GTEST_SKIP() << "no python3 with numpy (python3-numpy)";
  const std::filesystem::path npy = WriteWithNumpy(c.name, c.code);
  const Rows rows = NumpyValues(npy);
  // A missing or empty listing gives no rows. Stopping here protects rows[0] in the next line.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.rows));
  ASSERT_EQ(rows[0].size(), static_cast<std::size_t>(c.columns));
  ExpectGridInEveryChunking(ReadFile(npy), rows);
}

// The cases combine 4 and 8 byte floats, both byte orders and both storage orders. The asserts in
// the code make sure that numpy wrote the kind of file meant; 'True' in the first 128 bytes is the
// Fortran order flag. The transpose of a C-ordered array lies in memory column by column, so numpy
// saves it in Fortran order as well. The two large arrays have 300 * 70 * 8 = 168000 and 70 * 301
// * 4 = 84280 bytes of data, so that values fall across the edges of reads.
INSTANTIATE_TEST_SUITE_P(
    Numpy, NumpyGrid,
    testing::Values(
        NpyCase{"Float64LittleEndianCOrder",
                "a = np.arange(12.0).reshape(3, 4) * 0.37 - 5\n"
                "assert a.dtype.str == '<f8' and a.flags.c_contiguous\n"
                "np.save(path, a)",
                3, 4},
        NpyCase{"Float32BigEndianFortranOrder",
                "a = np.asfortranarray((np.arange(15.0).reshape(5, 3) / 7 - 1).astype('>f4'))\n"
                "np.save(path, a)\n"
                "assert np.load(path).dtype.str == '>f4' and b'True' in open(path, 'rb').read(128)",
                5, 3},
        NpyCase{"Float64BigEndianCOrder",
                "a = (np.arange(6.0).reshape(2, 3) * -1e-300).astype('>f8')\n"
                "np.save(path, a)",
                2, 3},
        NpyCase{"Float32LittleEndianCOrder",
                "a = (np.arange(8.0).reshape(4, 2) / 3).astype('<f4')\n"
                "np.save(path, a)",
                4, 2},
        NpyCase{"Float64LittleEndianFortranOrder",
                "a = np.asfortranarray(np.arange(12.0).reshape(4, 3) ** 2 / 9)\n"
                "np.save(path, a)\n"
                "assert b'True' in open(path, 'rb').read(128)",
                4, 3},
        NpyCase{"TransposedView",
                "a = (np.arange(12.0).reshape(3, 4) + 0.5).T\n"
                "np.save(path, a)",
                4, 3},
        NpyCase{"FormatVersion2",
                "a = np.arange(6.0).reshape(3, 2) - 2.5\n"
                "np.lib.format.write_array(open(path, 'wb'), a, version=(2, 0))",
                3, 2},
        NpyCase{"FormatVersion3",
                "a = np.asfortranarray(np.arange(6.0).reshape(2, 3).astype('>f4'))\n"
                "np.lib.format.write_array(open(path, 'wb'), a, version=(3, 0))",
                2, 3},
        NpyCase{"ExtremeValues",
                "a = np.array([[0.0, -0.0, 5e-324], [1.7976931348623157e308, -1e-300, "
                "-2.2250738585072014e-308]])\n"
                "np.save(path, a)",
                2, 3},
        NpyCase{"LargerThanAChunk",
                "a = np.random.default_rng(18).standard_normal((300, 70)) * 1e3\n"
                "np.save(path, a)",
                300, 70},
        NpyCase{"Float32LargerThanAChunk",
                "a = np.asfortranarray(np.random.default_rng(5).standard_normal((70, 301)))\n"
                "a = a.astype('>f4')\n"
                "np.save(path, a)",
                70, 301}),
    CaseName());

// The code leaves a file that a grid cannot be made from, by its type, its shape or by cutting it
// short after the save.
struct NpyFailure {
  const char* name;
  std::string code;
  std::string message;
};

class NumpyGridFails : public testing::TestWithParam<NpyFailure> {};

TEST_P(NumpyGridFails, NamingWhatIsWrong) {
  const NpyFailure& c = GetParam();
  if (kPython.empty()) GTEST_SKIP() << "no python3 with numpy (python3-numpy)";
  const std::filesystem::path npy = WriteWithNumpy(c.name, c.code);
  EXPECT_EQ(GridFailure(ReadFile(npy)), c.message);
}

// The sizes in the messages follow from the shape: 3 * 4 doubles are 96 bytes, and 3 cut off leave
// 93; as 4 byte floats they are 48, and cutting 48 leaves 0. The cut to 4 bytes falls inside the 6
// byte magic, yet the file must still be reported as a .npy and not as bad text. A shape with no
// rows gets the message for no numbers, the same as an empty text.
INSTANTIATE_TEST_SUITE_P(
    Numpy, NumpyGridFails,
    testing::Values(
        NpyFailure{"OneDimension", "np.save(path, np.arange(5.0))",
                   "the .npy array has 1 dimension, shape (5,); a grid needs 2: rows and "
                   "columns"},
        NpyFailure{"ThreeDimensions", "np.save(path, np.zeros((2, 3, 4)))",
                   "the .npy array has 3 dimensions, shape (2, 3, 4); a grid needs 2: rows and "
                   "columns"},
        NpyFailure{"NoDimension", "np.save(path, np.float64(3))",
                   "the .npy array has 0 dimensions, shape (); a grid needs 2: rows and "
                   "columns"},
        NpyFailure{"Complex128", "np.save(path, np.zeros((2, 2), dtype=complex))",
                   "the .npy file holds complex128 values ('<c16'); a grid needs real "
                   "numbers"},
        NpyFailure{"Boolean", "np.save(path, np.zeros((2, 2), dtype=bool))",
                   "the .npy file holds bool values ('|b1'); a grid needs real numbers"},
        NpyFailure{"Object", "np.save(path, np.array([[1.0, 'a'], [2.0, 3.0]], dtype=object))",
                   "the .npy file holds object values ('|O'); a grid needs real numbers"},
        NpyFailure{"Structured", "np.save(path, np.zeros((2, 2), dtype=[('x', '<f8')]))",
                   "the .npy file holds a structured type; a grid needs real numbers"},
        NpyFailure{"TruncatedData",
                   "np.save(path, np.ones((3, 4)))\n"
                   "import os\nos.truncate(path, os.path.getsize(path) - 3)",
                   "the .npy data is truncated: 93 of 96 bytes"},
        NpyFailure{"NoData",
                   "np.save(path, np.ones((3, 4), dtype='>f4'))\n"
                   "import os\nos.truncate(path, os.path.getsize(path) - 48)",
                   "the .npy data is truncated: 0 of 48 bytes"},
        NpyFailure{"TruncatedHeader",
                   "np.save(path, np.ones((3, 4)))\n"
                   "import os\nos.truncate(path, 40)",
                   "the .npy header is truncated"},
        NpyFailure{"TruncatedMagic",
                   "np.save(path, np.ones((3, 4)))\n"
                   "import os\nos.truncate(path, 4)",
                   "the .npy header is truncated"},
        NpyFailure{"OneRow", "np.save(path, np.ones((1, 5)))",
                   "a grid needs at least 2 rows and 2 columns; this one has 1 row and 5 "
                   "columns"},
        NpyFailure{"NoRows", "np.save(path, np.ones((0, 5)))",
                   "no numbers: a grid needs at least 2 rows and 2 columns"}),
    CaseName());

// ---- .npy headers numpy does not write ------------------------------------------------------

// A .npy file: magic, version, header length, the header padded with blanks to a line end.
std::string Npy(std::string header, const std::string& data, int major = 1, int minor = 0) {
  // The line end belongs to the header and is counted in its length. No padding is added, so the
  // data starts wherever the header happens to end.
  header += '\n';
  std::string bytes = "\x93NUMPY";
  bytes += static_cast<char>(major);
  bytes += static_cast<char>(minor);
  // Format 1.0 stores the header length in 2 bytes, the later ones in 4. A header for major
  // version 1 must therefore stay below 65536 bytes, as the loop drops the higher bits.
  const int lengthBytes = major == 1 ? 2 : 4;
  // Lowest byte first, on machines of either byte order. A length of 2097153, for example, is
  // 0x200001 and is written as 01 00 20 00.
  for (int i = 0; i < lengthBytes; ++i)
    bytes += static_cast<char>((header.size() >> (8 * i)) & 255);
  return bytes + header + data;
}

// The values' bytes in the given order.
template <typename T>
std::string Raw(std::initializer_list<T> values, std::endian order = std::endian::little) {
  std::string bytes;
  for (T value : values) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof raw);
    // memcpy gives the bytes in the machine's order, so they are turned round only if the other
    // order is wanted. The double 1.5 in little endian order is six zero bytes, then F8 and 3F.
    if (order != std::endian::native) std::reverse(raw, raw + sizeof raw);
    bytes.append(raw, sizeof raw);
  }
  return bytes;
}

// A complete file, header and data, for which one and the same grid is expected in each case.
struct HeaderCase {
  const char* name;
  std::string bytes;
};

class NpyHeader : public testing::TestWithParam<HeaderCase> {};

// The expected rows are 1.5, -2 and 3, 0.25. A Fortran order file must therefore hold 1.5, 3, -2,
// 0.25, while the Float32 case is in C order and holds 1.5, -2, 3, 0.25.
TEST_P(NpyHeader, IsRead) { ExpectGridInEveryChunking(GetParam().bytes, {{1.5, -2}, {3, 0.25}}); }

const std::string kNodes = Raw<double>({1.5, 3, -2, 0.25});  // column by column
// For the descriptors '=f8' and '|f8', which do not name a byte order and are read in that of the
// machine. On a little endian machine these are the same bytes as kNodes.
const std::string kNativeNodes = Raw<double>({1.5, 3, -2, 0.25}, std::endian::native);

// Headers that differ from numpy's usual form but mean the same: keys in another order, double
// quotes, no blanks, no comma before the brace, and sizes with the L of Python 2. Bytes after the
// last value are ignored and not taken as an error.
INSTANTIATE_TEST_SUITE_P(
    Headers, NpyHeader,
    testing::Values(
        HeaderCase{"MachineOrder",
                   Npy("{'descr': '=f8', 'fortran_order': True, 'shape': (2, 2), }", kNativeNodes)},
        HeaderCase{"NoOrderApplies",
                   Npy("{'descr': '|f8', 'fortran_order': True, 'shape': (2, 2), }", kNativeNodes)},
        HeaderCase{"KeysInAnyOrderDoubleQuotesNoBlanks",
                   Npy("{\"shape\":(2,2),\"fortran_order\":True,\"descr\":\"<f8\"}", kNodes)},
        HeaderCase{"PythonTwoLongs",
                   Npy("{'descr': '<f8', 'fortran_order': True, 'shape': (2L, 2L), }", kNodes)},
        HeaderCase{"Float32", Npy("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), }",
                                  Raw<float>({1.5f, -2, 3, 0.25f}))},
        HeaderCase{"Version2",
                   Npy("{'descr': '<f8', 'fortran_order': True, 'shape': (2, 2), }", kNodes, 2)},
        HeaderCase{"TrailingBytesAfterTheData",
                   Npy("{'descr': '<f8', 'fortran_order': True, 'shape': (2, 2), }",
                       kNodes + "trailing")}),
    CaseName());

struct HeaderFailure {
  const char* name;
  std::string bytes;
  std::string message;
};

class NpyHeaderFails : public testing::TestWithParam<HeaderFailure> {};

TEST_P(NpyHeaderFails, NamingWhatIsWrong) {
  EXPECT_EQ(GridFailure(GetParam().bytes), GetParam().message);
}

// Headers that cannot be parsed are quoted whole in the message, while a readable one with a wrong
// entry gets a message naming the key. A size that does not fit into 64 bits is shown as "huge".
// The overlong header is 2 MiB of blanks and has to use version 2, whose 4 byte length can express
// it; the limit it breaks is 1 MiB.
INSTANTIATE_TEST_SUITE_P(
    Headers, NpyHeaderFails,
    testing::Values(
        HeaderFailure{"Version4",
                      Npy("{'descr': '<f8', 'fortran_order': True, 'shape': (2, 2), }", kNodes, 4),
                      "the .npy file has format version 4.0; versions 1.0, 2.0 and 3.0 can be "
                      "read"},
        HeaderFailure{
            "Version1Point1",
            Npy("{'descr': '<f8', 'fortran_order': True, 'shape': (2, 2), }", kNodes, 1, 1),
            "the .npy file has format version 1.1; versions 1.0, 2.0 and 3.0 can be "
            "read"},
        HeaderFailure{"NotADict", Npy("['<f8', True, (2, 2)]", kNodes),
                      "the .npy header cannot be read: ['<f8', True, (2, 2)]"},
        HeaderFailure{"UnclosedDict",
                      Npy("{'descr': '<f8', 'fortran_order': True, 'shape': (2, 2)", kNodes),
                      "the .npy header cannot be read: {'descr': '<f8', 'fortran_order': True, "
                      "'shape': (2, 2)"},
        HeaderFailure{"NegativeSize",
                      Npy("{'descr': '<f8', 'fortran_order': True, 'shape': (-2, 2)}", kNodes),
                      "the .npy header cannot be read: {'descr': '<f8', 'fortran_order': True, "
                      "'shape': (-2, 2)}"},
        HeaderFailure{"NoShape", Npy("{'descr': '<f8', 'fortran_order': True}", kNodes),
                      "the .npy header has no 'shape'"},
        HeaderFailure{"NoDescr", Npy("{'fortran_order': True, 'shape': (2, 2)}", kNodes),
                      "the .npy header has no 'descr'"},
        HeaderFailure{
            "UnknownKey",
            Npy("{'descr': '<f8', 'fortran_order': True, 'shape': (2, 2), 'x': 1}", kNodes),
            "the .npy header has an unknown key 'x'"},
        HeaderFailure{"OrderNotABoolean",
                      Npy("{'descr': '<f8', 'fortran_order': 1, 'shape': (2, 2)}", kNodes),
                      "the .npy header's 'fortran_order' is not True or False"},
        HeaderFailure{"ShapeAList",
                      Npy("{'descr': '<f8', 'fortran_order': True, 'shape': [2, 2]}", kNodes),
                      "the .npy header's 'shape' is not a tuple of sizes"},
        HeaderFailure{
            "TooManyNumbers",
            Npy("{'descr': '<f8', 'fortran_order': True, 'shape': (100000, 100000)}", kNodes),
            "too many numbers: the .npy array has shape (100000, 100000), a grid holds "
            "at most 268435456"},
        HeaderFailure{"SizesBeyond64Bits",
                      Npy("{'descr': '<f8', 'fortran_order': True, 'shape': "
                          "(2, 123456789012345678901234567890)}",
                          kNodes),
                      "too many numbers: the .npy array has shape (2, huge), a grid holds at "
                      "most 268435456"},
        HeaderFailure{"HeaderTooLong", Npy(std::string(2 << 20, ' '), kNodes, 2),
                      "the .npy header is longer than 1048576 bytes"}),
    CaseName());

// ---- The size, told as soon as it is known --------------------------------------------------

// The prefix, then the pattern again and again: an input that never ends, as a pipe may not
// (with no pattern, the end). Fails the test past a bound that a reader stopping where it
// should never reaches.
struct EndlessInput {
  std::string prefix, pattern;
  std::size_t sent = 0;

  // The lambda keeps a pointer to this object, so the EndlessInput must outlive the ReadChunk. In
  // exchange the caller can look at sent afterwards to see how far the reader went.
  ReadChunk Read() {
    return [this](char* buffer, std::size_t size) -> std::size_t {
      // Recording a failure alone would not stop a reader that goes on for ever, so an exception
      // ends it. The failure is recorded first, as the caller catches exceptions.
      if (sent > (std::size_t{64} << 20)) {
        ADD_FAILURE() << "read on past 64 MB";
        throw Exception("read on past 64 MB");
      }
      // The return inside the loop comes before ++sent, so sent counts exactly the bytes that were
      // handed out.
      for (std::size_t n = 0;; ++sent) {
        // The test for an empty pattern must come before the modulo below, which would otherwise
        // divide by zero once the prefix is used up.
        if (n == size || (sent >= prefix.size() && pattern.empty())) return n;
        // Within the prefix the modulo changes nothing; behind it, it wraps round in the pattern.
        // With a prefix and a pattern of 4 bytes each, byte 9 gives i = 5 and so byte 1 of the
        // pattern.
        const std::size_t i = sent < prefix.size() ? sent : sent - prefix.size();
        const std::string& from = sent < prefix.size() ? prefix : pattern;
        buffer[n++] = from[i % from.size()];
      }
    };
  }
};

// The pairs in told are columns first, then rows, the reverse of a .npy shape: (10000, 20000) is
// told as {20000, 10000}. For text the number of rows is not known yet and is told as 0.
struct ShapeCase {
  const char* name;
  std::string prefix, pattern;  // the input: the prefix, then the pattern without end
  bool refuseShape;             // onShape throws "too large" when told
  std::vector<std::pair<long long, long long>> told;  // what onShape is told, in order
  std::string message;
};

class ShapeTold : public testing::TestWithParam<ShapeCase> {};

// Refused before the values, however many there are.
TEST_P(ShapeTold, AsSoonAsItIsKnown) {
  const ShapeCase& c = GetParam();
  std::vector<std::pair<long long, long long>> told;
  GridLimits limits;
  limits.onShape = [&](long long columns, long long rows) {
    told.emplace_back(columns, rows);
    // The exception leaves through ReadGridFile, which must pass it on unchanged; its text is
    // compared below.
    if (c.refuseShape) throw Exception("too large");
  };
  EndlessInput input{c.prefix, c.pattern};
  try {
    ReadGridFile(input.Read(), limits);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), c.message);
  }
  EXPECT_EQ(told, c.told);
  // Reading is done in chunks, so some bytes past the prefix are fetched in any case. Two chunks
  // are allowed; more would mean that the reader had begun on the values.
  EXPECT_LE(input.sent, c.prefix.size() + 2 * ChunkReader::kChunkBytes) << "read on";
}

// 200 million values, which is below the built-in bound of 268435456. The reader alone would thus
// accept the shape, and the refusal has to come from onShape.
const std::string kHugeHeader = "{'descr': '<f8', 'fortran_order': False, 'shape': (10000, 20000)}";

// With no pattern the input ends right after the header, and the answer must still be "too large"
// and not that data is missing, so the shape is told before the data is touched. A shape beyond
// the reader's own bound is refused first, and onShape hears nothing. For text, the first row that
// is not a comment settles the number of columns.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ShapeTold,
    testing::Values(
        ShapeCase{"NpyHeader",
                  Npy(kHugeHeader, ""),
                  std::string(8, '\0'),
                  true,
                  {{20000, 10000}},
                  "too large"},
        ShapeCase{
            "NpyHeaderThenNothing", Npy(kHugeHeader, ""), "", true, {{20000, 10000}}, "too large"},
        ShapeCase{"NpyHeaderBeyondTheBound",
                  Npy("{'descr': '<f4', 'fortran_order': True, 'shape': (100000, 100000)}", ""),
                  std::string(4, '\0'),
                  false,
                  {},
                  "too many numbers: the .npy array has shape (100000, 100000), a grid holds "
                  "at most 268435456"},
        ShapeCase{
            "TextFirstRow", "# rows without end\n1 2 3\n", "4 5 6\n", true, {{3, 0}}, "too large"},
        ShapeCase{"CsvFirstRow", "1,2\r\n", "3,4\r\n", true, {{2, 0}}, "too large"}),
    CaseName());

// Told once, with the grid's shape; not told where the header or the first row already
// fails, so that the grid's own message stands.
TEST(ShapeToldOnce, OnlyForAShapeThatCanBeAGrid) {
  // The shape (3, 2) needs 48 bytes of data and kNodes has 32, so that reading fails, but after
  // the shape was told. A single column, a complex type and a single row are known to be no grid
  // before that point, so nothing is told.
  const struct {
    std::string bytes;
    std::vector<std::pair<long long, long long>> told;
  } cases[] = {
      {"1 2\n3 4\n5 6\n", {{2, 0}}},
      {Npy("{'descr': '<f8', 'fortran_order': True, 'shape': (2, 2), }", kNodes), {{2, 2}}},
      {Npy("{'descr': '<f8', 'fortran_order': True, 'shape': (3, 2), }", kNodes), {{2, 3}}},
      {"1\n2\n3\n", {}},
      {Npy("{'descr': '<c8', 'fortran_order': True, 'shape': (2, 2), }", kNodes), {}},
      {Npy("{'descr': '<f8', 'fortran_order': True, 'shape': (1, 5), }", kNodes), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<long long, long long>> told;
    GridLimits limits;
    limits.onShape = [&](long long columns, long long rows) { told.emplace_back(columns, rows); };
    // Whether the reading succeeds does not matter here, since some of the cases must fail. Only
    // the calls of onShape are compared.
    try {
      ReadGridFile(Feed(c.bytes, kWhole), limits);
    } catch (const Exception&) {
    }
    EXPECT_EQ(told, c.told) << c.bytes;
  }
}

// ---- Values ---------------------------------------------------------------------------------

struct ValuesCase {
  const char* name;
  const char* locale;
  std::string text;
  std::vector<double> values;  // before the end or the failure
  std::string message;         // empty: no failure
};

class Values : public testing::TestWithParam<ValuesCase> {};

TEST_P(Values, ComeOneByOneThenTheEndOrTheFailure) {
  const ValuesCase& c = GetParam();
  USE_LOCALE(c.locale);
  // One value at a time, and in batches of 3 and of many.
  for (std::size_t chunk : kChunkSizes) {
    // A batch of 0 stands for the overload of Next that gives one value at a time; it is not
    // passed on as a size.
    for (std::size_t batch : {std::size_t{0}, std::size_t{3}, std::size_t{4096}}) {
      const std::string name = ChunkName(chunk) + ", batches of " + std::to_string(batch);
      ValueStream stream(Feed(c.text, chunk));
      std::vector<double> got;
      // Stays empty if nothing is thrown, which is how the table marks a case without failure.
      std::string message;
      try {
        if (batch == 0) {
          for (double value; stream.Next(value);) got.push_back(value);
        } else {
          std::vector<double> values(batch);
          std::vector<long long> lines(batch);
          // A batch of 0 values is the end. The values ahead of a bad one must come out before the
          // exception, or got would be shorter here than when reading one by one.
          for (std::size_t n; (n = stream.Next(values.data(), lines.data(), batch)) > 0;)
            got.insert(got.end(), values.begin(), values.begin() + std::ptrdiff_t(n));
        }
      } catch (const Exception& e) {
        message = e.Message();
      }
      EXPECT_EQ(message, c.message) << name;
      ASSERT_EQ(got.size(), c.values.size()) << name;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(Bits(got[i]), Bits(c.values[i])) << name << ", value " << i + 1;
      }
    }
  }
}

// A batch holds what is ready without another read, so that values typed at a terminal are
// answered before the program waits for more, and the line of each value comes with it.
TEST(ValueStreamBatches, EndBeforeTheNextReadWithTheirLines) {
  int calls = 0;
  ValueStream stream([&](char* buffer, std::size_t size) -> std::size_t {
    // A second read is an error, so a batch that tried to fill itself up would throw instead of
    // returning its three values.
    if (++calls > 1) throw Exception("Cannot read standard input: Input/output error");
    return std::string("1\n\n2 3\n4").copy(buffer, size);
  });
  double values[8];
  long long lines[8];
  // "4" may go on in the next read: it waits for it.
  ASSERT_EQ(stream.Next(values, lines, 8), 3u);
  EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(std::vector<long long>(lines, lines + 3), (std::vector<long long>{1, 3, 3}));
  EXPECT_EQ(calls, 1);
  // Now the stream has to read on to find where "4" ends, and the error comes through. The 4 is
  // not handed out as if it were complete.
  EXPECT_THROW(stream.Next(values, lines, 8), Exception);
}

TEST(ValueStreamBatches, ABadValueEndsTheBatchAndIsThrownNext) {
  ValueStream stream(Feed("1 2\nx 3\n", kWhole));
  double values[8];
  long long lines[8];
  // The bad value is already in the buffer, but the two good ones are returned first. The error is
  // kept for the next call, so the caller does not lose what came before it.
  ASSERT_EQ(stream.Next(values, lines, 8), 2u);
  try {
    stream.Next(values, lines, 8);
    FAIL() << "accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "line 2: 'x' is not a valid floating point value");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Values,
    testing::Values(
        ValuesCase{"Blanks", "C", "1 2  3", {1, 2, 3}, ""},
        ValuesCase{"Lines", "C", "1\n2\n3\n", {1, 2, 3}, ""},
        ValuesCase{"CrlfAndTabs", "C", "\t1\r\n2\t-3.5\r\n\r\n", {1, 2, -3.5}, ""},
        ValuesCase{"AsTyped", "C", "+2 -0 .5 3. 1E-2 1e-400", {2, -0.0, 0.5, 3, 0.01, 0.0}, ""},
        ValuesCase{"CorrectlyRounded", "C", "0.1\n9007199254740993", {0.1, 9007199254740992.0}, ""},
        ValuesCase{"Empty", "C", "", {}, ""}, ValuesCase{"OnlyBlanks", "C", " \n\t\r\n ", {}, ""},
        ValuesCase{"Commas", "de_DE.UTF-8", "1,5 -2,25\n3", {1.5, -2.25, 3}, ""},
        ValuesCase{"BadOnLine3",
                   "C",
                   "1 2\n3\n4 x 5\n",
                   {1, 2, 3, 4},
                   "line 3: 'x' is not a valid floating point value"},
        ValuesCase{
            "BadFirst", "C", "abc 1", {}, "line 1: 'abc' is not a valid floating point value"},
        ValuesCase{"BadAfterCrlfAndBlankLines",
                   "C",
                   "1\r\n\r\n\n2\r\n7x",
                   {1, 2},
                   "line 5: '7x' is not a valid floating point value"},
        ValuesCase{"NotANumberText",
                   "C",
                   "1 nan",
                   {1},
                   "line 1: 'nan' is not a valid floating point value"},
        ValuesCase{"BeyondTheDoubleRange",
                   "C",
                   "1\n-1e999",
                   {1},
                   "line 2: '-1e999' is not a valid floating point value"},
        ValuesCase{"FullStopWhereTheSeparatorIsAComma",
                   "de_DE.UTF-8",
                   "1,5\n2.5",
                   {1.5},
                   "line 2: '2.5' is not a valid floating point value"},
        ValuesCase{"CommaWhereTheSeparatorIsAFullStop",
                   "C",
                   "1.5 2,5",
                   {1.5},
                   "line 1: '2,5' is not a valid floating point value"},
        ValuesCase{"LongerThanAChunk",
                   "C",
                   "1\n0." + std::string(70000, '0') + "5e70000\n2",
                   {1, 0.5, 2},
                   ""},
        ValuesCase{
            "BadLongerThanAChunk",
            "C",
            "1\n\n" + std::string(70000, '9') + "\n2",
            {1},
            "line 3: '" + std::string(70000, '9') + "' is not a valid floating point value"}),
    CaseName());

TEST(ValueStreamAtScale, ManyValuesAcrossChunks) {
  std::string text;
  std::vector<double> expected;
  for (int i = 0; i < 100000; ++i) {
    // Most of these values are not exact in binary, so the test also needs FloatToStr to write
    // enough digits to give back the same double.
    expected.push_back(i * 0.001 - 37.5);
    text += FloatToStr(expected.back(), ".") + (i % 10 == 9 ? "\r\n" : " ");
  }
  // 65537 is one more than 2^16, so the pieces fed do not line up with power of two buffers.
  for (std::size_t chunk : {std::size_t{7}, std::size_t{65537}, kWhole}) {
    ValueStream stream(Feed(text, chunk));
    std::size_t i = 0;
    for (double value; stream.Next(value); ++i) {
      // Stops before expected is read past its end if the stream gives too many values; too few
      // are caught after the loop.
      ASSERT_LT(i, expected.size());
      ASSERT_EQ(Bits(value), Bits(expected[i])) << ChunkName(chunk) << ", value " << i + 1;
    }
    EXPECT_EQ(i, expected.size()) << ChunkName(chunk);
  }
}

TEST(ValueStreamAtScale, AValueLongerThanTheBoundFails) {
  std::size_t sent = 0;
  // Ones without a break, 100 more than allowed, and made as they are asked for. The input does
  // end, so a stream that does not keep to the bound fails the test and does not hang.
  const std::size_t total = ValueStream::kMaxValueBytes + 100;
  ValueStream stream([&](char* buffer, std::size_t size) -> std::size_t {
    const std::size_t n = std::min(size, total - sent);
    std::fill(buffer, buffer + n, '1');
    sent += n;
    return n;
  });
  double value = 0;
  try {
    stream.Next(value);
    FAIL() << "accepted";
  } catch (const Exception& e) {
    // The number in the message is 64 MiB, so the test also fixes the value of kMaxValueBytes.
    EXPECT_EQ(e.Message(), "line 1: a value longer than 67108864 bytes");
  }
}

TEST(ValueStreamAtScale, ReadErrorsArePassedOn) {
  int calls = 0;
  ValueStream stream([&](char* buffer, std::size_t size) -> std::size_t {
    if (++calls > 1) throw Exception("Cannot read standard input: Input/output error");
    return std::string("1 2").copy(buffer, size);
  });
  double value = 0;
  // The blank after the 1 shows that it is complete, so it is given without a second read. The 2
  // stands at the end of what was read and may go on, so the next call has to read and meets the
  // error.
  ASSERT_TRUE(stream.Next(value));
  EXPECT_EQ(value, 1);
  try {
    stream.Next(value);
    FAIL() << "a read error was taken for the end";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot read standard input: Input/output error");
  }
}

}  // namespace
