// The numpy readers against numpy itself: .npy of every real type, order and version, read
// whole, from a stream into the node store and where they lie in the file; .npz archives
// stored and deflated; damaged archives; the node store on its own. The files are written by
// numpy at test time (tests/npy_fixtures.py), each with numpy's astype(float64) of its array
// beside it, which every node must equal bit for bit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "io/chunk_reader.h"
#include "io/grid_file.h"
#include "io/node_store.h"
#include "io/npy_reader.h"
#include "io/npy_source.h"
#include "io/npy_value_stream.h"
#include "io/npz_reader.h"
#include "runtime/errors.h"
#include "tests/named_case.h"

namespace {

using ::operator<<;  // table rows print by name

// The three settings are macros defined by the build. An empty kPython means that no python with
// numpy is at hand: Fixtures then makes nothing, and the tests that need its files skip themselves
// through NEED_NUMPY.
const std::string kPython = COLOURFIELD_NUMPY_PYTHON;
const std::filesystem::path kFixtures = COLOURFIELD_NPY_FIXTURES;
const std::string kScript = COLOURFIELD_NPY_SCRIPT;

// The files, made once: by the ctest fixture, or here where the tests run alone.
class Fixtures : public testing::Environment {
 public:
  void SetUp() override {
    // One file stands for the whole set: where Int8Spilled.npz exists, the script is not run.
    // After a fixture is added or changed, the folder has to be emptied or the script run by hand,
    // or the old set stays in use.
    if (kPython.empty() || std::filesystem::exists(kFixtures / "Int8Spilled.npz")) return;
    // The script and the folder are quoted for the shell, so spaces in them do no harm; kPython is
    // not, so the shell splits it at spaces.
    const std::string command = kPython + " '" + kScript + "' '" + kFixtures.string() + "'";
    // A fatal failure in an environment's SetUp keeps googletest from running the tests at all, so
    // a failed script shows as one error with its command and not as hundreds of missing files.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};
// Registered while the globals are initialised, which is before RUN_ALL_TESTS, as googletest
// requires. It takes ownership of the object, so nothing here deletes it.
const testing::Environment* const kFixturesMade = testing::AddGlobalTestEnvironment(new Fixtures);

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// be written in the test's own body, ahead of the first use of a fixture.
#define NEED_NUMPY() \
  if (kPython.empty()) GTEST_SKIP() << "no python3 with numpy (python3-numpy)"

// A file that cannot be opened gives an empty string and no error here; the test then fails later,
// at the reader or at the comparison of sizes.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// numpy's float64 values of the array, row by row.
std::vector<double> Expected(const std::string& stem) {
  // The .f64 file is bare little-endian doubles with no header, so its size alone gives the count:
  // 280 bytes are 35 values. The size has to be a multiple of 8, since the memcpy below copies
  // every byte of it.
  const std::string bytes = ReadFile(kFixtures / (stem + ".f64"));
  std::vector<double> values(bytes.size() / 8);
  std::memcpy(values.data(), bytes.data(), bytes.size());
  // Only a big-endian host has to turn the bytes round; elsewhere the copied bytes already are the
  // doubles.
  if constexpr (std::endian::native == std::endian::big) {
    for (double& v : values)
      v = std::bit_cast<double>(__builtin_bswap64(std::bit_cast<std::uint64_t>(v)));
  }
  return values;
}

// Comparing doubles with == would not do: NaN differs from itself, and -0.0 equals 0.0. As
// integers, equal means the same 64 bits.
std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Node by node, bitwise: NaN's payload and -0.0 included.
void ExpectValues(const std::vector<double>& got, const std::vector<double>& want,
                  const std::string& how) {
  // The sizes come first because the loop indexes both vectors by the length of got. An ASSERT
  // here leaves only this helper: the test that called it runs on, and reports its other routes
  // too.
  ASSERT_EQ(got.size(), want.size()) << how;
  for (std::size_t k = 0; k < got.size(); ++k) {
    ASSERT_EQ(Bits(got[k]), Bits(want[k]))
        << how << ": value " << k << " is " << got[k] << ", numpy's is " << want[k];
  }
}

// Every node of the source, in one block and in odd blocks (one node, an inner block, one
// column, rows of a few columns), against numpy's values.
void ExpectSource(const NodeSource& source, const std::vector<double>& want, int columns,
                  const std::string& how) {
  // The product is taken in size_t, so that a large grid does not overflow int. Both checks guard
  // what follows, which sizes its buffers from want and indexes want by columns.
  ASSERT_EQ(std::size_t(source.Columns()) * std::size_t(source.Rows()), want.size()) << how;
  ASSERT_EQ(source.Columns(), columns) << how;
  const int rows = source.Rows();
  std::vector<double> all(want.size());
  // Read takes the first row, the number of rows, the first column and the number of columns, and
  // fills the buffer row by row without gaps between the rows.
  source.Read(0, rows, 0, columns, all.data());
  ExpectValues(all, want, how + ", whole");
  struct Block {
    int row, rows, column, columns;
  };
  // For 7 rows of 5 columns these are the last node alone; rows 1 to 5 of columns 1 to 3; column 2
  // from top to bottom; rows 3 to 6 of columns 0 to 2; and row 1 whole. The last block takes row 1
  // whatever the size, so a source needs at least two rows.
  const Block blocks[] = {{rows - 1, 1, columns - 1, 1},
                          {1, rows - 2, 1, columns - 2},
                          {0, rows, columns / 2, 1},
                          {rows / 2, rows - rows / 2, 0, std::min(columns, 3)},
                          {1, 1, 0, columns}};
  for (const Block& b : blocks) {
    // With two rows or two columns the inner block has no nodes left, and is passed over.
    if (b.rows <= 0 || b.columns <= 0) continue;
    std::vector<double> got(std::size_t(b.rows) * std::size_t(b.columns));
    source.Read(b.row, b.rows, b.column, b.columns, got.data());
    std::vector<double> part;
    for (int r = b.row; r < b.row + b.rows; ++r) {
      for (int c = b.column; c < b.column + b.columns; ++c) {
        // The wanted block is cut out of the whole array by the row-by-row index r * columns + c,
        // so it does not depend on the reader under test.
        part.push_back(want[std::size_t(r) * std::size_t(columns) + std::size_t(c)]);
      }
    }
    ExpectValues(got, part,
                 how + ", rows from " + std::to_string(b.row) + ", columns from " +
                     std::to_string(b.column) + ", " + std::to_string(b.rows) + " x " +
                     std::to_string(b.columns));
  }
}

// Reads bytes in pieces of at most chunk bytes.
ReadChunk Feed(const std::string& bytes, std::size_t chunk) {
  // The position is shared, so copies of the returned function go on from one another and do not
  // start again. The bytes are held by reference: the string has to outlive the function, and a
  // temporary must not be passed.
  auto position = std::make_shared<std::size_t>(0);
  return [&bytes, chunk, position](char* buffer, std::size_t size) {
    // The smallest of what is asked for, the chunk and what is left. At the end this is 0, which
    // tells the reader that no more comes.
    const std::size_t n = std::min({size, chunk, bytes.size() - *position});
    bytes.copy(buffer, n, *position);
    *position += n;
    return n;
  };
}

// Gets the column count from the header alone, through the onShape hook, so a test knows the shape
// before it reads a value. The result is -1 if the hook was not called.
int ColumnsOf(const std::string& npy, long long* rows = nullptr) {
  GridLimits limits;
  long long told = -1;
  limits.onShape = [&](long long columns, long long r) {
    told = columns;
    if (rows) *rows = r;
  };
  const ReadChunk read = Feed(npy, SIZE_MAX);
  ChunkReader bytes(read);
  ReadNpyHeader(bytes, limits, false);
  return static_cast<int>(told);
}

// ---- .npy ---------------------------------------------------------------------------------

struct NpyCase {
  // The stem of two fixture files, NAME.npy and NAME.f64, and also the name of the test, so it has
  // to be unique and made of characters googletest takes in a test name.
  std::string name;
};

// Two tests are written against this suite, so each name in NpyCases runs both: the grid readers
// and the value stream.
class NumpyFile : public testing::TestWithParam<NpyCase> {};

// Read whole (a byte, 7 bytes and all at a time), from a stream into the store (in memory
// and spilled to its file), and where it lies in the file.
TEST_P(NumpyFile, EveryRouteGivesNumpysValues) {
  NEED_NUMPY();
  const std::string& name = GetParam().name;
  const std::filesystem::path path = kFixtures / (name + ".npy");
  const std::string npy = ReadFile(path);
  const std::vector<double> want = Expected(name);
  const int columns = ColumnsOf(npy);
  // Fails too when ColumnsOf gave -1, before that could be used as a width.
  ASSERT_GE(columns, 2);

  // Pieces of 7 bytes line up with no item size above 1, so values are cut across pieces: the
  // first 8-byte value takes at least two. Pieces of one byte cut the header everywhere as well.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
    if (chunk == 1 && npy.size() > (std::size_t{1} << 20)) continue;  // seconds, for nothing more
    const Grid grid = ReadGridFile(Feed(npy, chunk));
    ASSERT_EQ(grid.Columns(), columns);
    ExpectValues(grid.Values(), want, "ReadGridFile in chunks of " + std::to_string(chunk));
  }
  // The spilled store: after 5 values, or after 64 KiB for the large files.
  const std::size_t spilled = npy.size() > (std::size_t{1} << 20) ? std::size_t{64} << 10 : 40;
  // The same bytes go through the store with its usual memory and with very little, fed 5 at a
  // time so that values of 2, 4 and 8 bytes arrive in parts. Where the nodes are kept must not
  // change a single bit of them.
  for (std::size_t memory : {kStoreMemoryBytes, spilled}) {
    const ReadChunk read = Feed(npy, 5);
    ChunkReader bytes(read);
    const auto source = ReadNpyStream(bytes, GridLimits(), memory);
    ExpectSource(*source, want, columns,
                 "a stream into a store of " + std::to_string(memory) + " bytes");
  }
  const auto source = OpenNpyFile(path.string(), GridLimits());
  ExpectSource(*source, want, columns, "read in place");
  // Asked after the reads, so that whatever the source has kept from them counts. The bound is 16
  // MiB, however large the file.
  EXPECT_LE(source->HeldBytes(), std::size_t{16} << 20);
}

std::vector<NpyCase> NpyCases() {
  std::vector<NpyCase> cases;
  for (const char* type :
       {"Int8",        "Uint8",         "LittleInt16",  "BigInt16",      "LittleUint16",
        "BigUint16",   "LittleInt32",   "BigInt32",     "LittleUint32",  "BigUint32",
        "LittleInt64", "BigInt64",      "LittleUint64", "BigUint64",     "LittleFloat16",
        "BigFloat16",  "LittleFloat32", "BigFloat32",   "LittleFloat64", "BigFloat64"}) {
    cases.push_back({std::string(type) + "C"});
    cases.push_back({std::string(type) + "Fortran"});
  }
  for (const char* other : {"Version2Int16", "Version3Float16Fortran", "Float16Specials",
                            "InfinitiesPassedThrough", "NotANumberKept", "MaskedArrayFilled",
                            "LargerThanAChunkFortran", "FortranInBands", "LargerThanAChunk"}) {
    cases.push_back({other});
  }
  return cases;
}

// Every value of the stream, batch by batch (batches of one, 5 and 4096).
std::vector<double> Streamed(NpyValueStream& values, std::size_t batch) {
  // Next returns how many values it wrote, and 0 at the end. The last batch may be short, so only
  // its first n values are taken; the rest of part is left over from the batch before.
  std::vector<double> all, part(batch);
  for (std::size_t n; (n = values.Next(part.data(), batch)) > 0;) {
    all.insert(all.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return all;
}

// The value stream of --colour: numpy's values row by row (C order), from either order, read
// a byte, 7 bytes and all at a time, whatever the batch.
TEST_P(NumpyFile, ValueStreamGivesThemRowByRow) {
  NEED_NUMPY();
  const std::string& name = GetParam().name;
  const std::string npy = ReadFile(kFixtures / (name + ".npy"));
  const std::vector<double> want = Expected(name);
  // Each pair is a chunk size in bytes and a batch size in values. They vary together, so that the
  // edges of chunks and batches fall in different places: 7 bytes with single values, all bytes
  // with 4096 values.
  for (const auto& [chunk, batch] :
       {std::pair<std::size_t, std::size_t>{1, 5}, {7, 1}, {SIZE_MAX, 4096}}) {
    if (chunk == 1 && npy.size() > (std::size_t{1} << 20)) continue;
    const ReadChunk read = Feed(npy, chunk);
    ChunkReader bytes(read);
    NpyValueStream values(bytes, "colours need");
    ASSERT_EQ(values.Shape().size(), 2u);
    // The count is known from the header, before the first value is asked for.
    ASSERT_EQ(values.Count(), want.size());
    ExpectValues(Streamed(values, batch), want,
                 "chunks of " + std::to_string(chunk) + ", batches of " + std::to_string(batch));
  }
}

INSTANTIATE_TEST_SUITE_P(Numpy, NumpyFile, testing::ValuesIn(NpyCases()), CaseName());

// Builds a version 1.0 .npy by hand, for shapes and cuts numpy would not write. The data is
// appended as given, so it may be shorter than the shape says, or empty.
std::string NpyOf(const std::string& dictionary, const std::string& data) {
  std::string header = dictionary;
  // Magic, version and length take 10 bytes and the newline 1; spaces fill the total up to a
  // multiple of 64. A dictionary of 60 characters makes 71, so 57 spaces are added and the data
  // starts at 128. The outer % 64 adds none where the total already fits.
  header.append((64 - (10 + header.size() + 1) % 64) % 64, ' ');
  header += '\n';
  // The length 8 is needed: the text ends in a zero byte, where a constructor without a length
  // would stop and so lose the minor version.
  std::string npy("\x93NUMPY\x01\x00", 8);
  // The header's length in two bytes, low byte first, so a header has to stay below 65536 bytes.
  npy += static_cast<char>(header.size() & 255);
  npy += static_cast<char>(header.size() >> 8);
  return npy + header + data;
}

// Cut data: the values before the gap in C order, then the error; a Fortran-order array is
// given across only up to its first missing value.
TEST(NpyValueStream, CutDataGivesTheValuesBeforeTheGapThenFails) {
  std::string data;
  for (std::int16_t v = 0; v < 6; ++v) data.append(reinterpret_cast<const char*>(&v), 2);
  // The arrays below are declared '<i2', so a big-endian host swaps the two bytes of each value.
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < data.size(); i += 2) std::swap(data[i], data[i + 1]);
  }
  const struct {
    const char* order;
    std::size_t kept;  // bytes of data
    // 7 bytes hold the whole values 0, 1, 2 and half of 3. In Fortran order these are column 0 and
    // the top of column 1, so row 0 gives 0 and 2 and stops at its third column. 11 bytes lack
    // only the stored 5, the last node, so the five before it come out.
    std::vector<double> before;
    const char* message;
  } rows[] = {
      {"False", 7, {0, 1, 2}, "the .npy data is truncated: 7 of 12 bytes"},
      // Stored 0 1 2 3 4 5 column by column of (2, 3): rows 0 2 4 and 1 3 5.
      {"True", 7, {0, 2}, "the .npy data is truncated: 7 of 12 bytes"},
      {"True", 11, {0, 2, 4, 1, 3}, "the .npy data is truncated: 11 of 12 bytes"},
      {"True", 12, {0, 2, 4, 1, 3, 5}, nullptr},
  };
  for (const auto& row : rows) {
    const std::string npy = NpyOf(
        std::string("{'descr': '<i2', 'fortran_order': ") + row.order + ", 'shape': (2, 3), }",
        data.substr(0, row.kept));
    const ReadChunk read = Feed(npy, 3);
    ChunkReader bytes(read);
    NpyValueStream values(bytes, "colours need");
    std::vector<double> got;
    // Stays empty when nothing is thrown, which is what the row with a null message expects.
    std::string message;
    try {
      // Asked for one at a time, so that each value given before the error is already in got when
      // it is thrown.
      double v;
      while (values.Next(&v, 1) == 1) got.push_back(v);
    } catch (const Exception& e) {
      message = e.Message();
    }
    const std::string how = std::string(row.order) + ", " + std::to_string(row.kept) + " bytes";
    ExpectValues(got, row.before, how);
    EXPECT_EQ(message, row.message ? row.message : "") << how;
  }
}

// Indexes as numpy writes them, counted from 0, for any number of axes.
TEST(NpyValueStream, NamesAValueByItsIndex) {
  // The last axis runs fastest: in (5, 6), 22 is 3 * 6 + 4, and in (2, 3, 4), 23 is 1 * 12 + 2 * 4
  // + 3. One axis gives a bare number, and no axes give empty parentheses.
  const struct {
    const char* shape;
    std::uint64_t k;
    const char* index;
  } rows[] = {{"()", 0, "()"},
              {"(20,)", 12, "12"},
              {"(5, 6)", 22, "(3, 4)"},
              {"(2, 3, 4)", 23, "(1, 2, 3)"},
              {"(2, 3, 4)", 4, "(0, 1, 0)"},
              {"(1, 1, 7)", 6, "(0, 0, 6)"}};
  for (const auto& row : rows) {
    // No data follows the header: an index comes from the shape alone, and making the stream must
    // not fail for want of values.
    const std::string npy = NpyOf(
        std::string("{'descr': '|u1', 'fortran_order': False, 'shape': ") + row.shape + ", }", "");
    const ReadChunk read = Feed(npy, SIZE_MAX);
    ChunkReader bytes(read);
    EXPECT_EQ(NpyValueStream(bytes, "colours need").IndexOf(row.k), row.index) << row.shape;
  }
}

// A header promising far more than comes costs what comes: a Fortran-order array, held until
// its end, is held as it arrives. Shapes whose bytes cannot be counted are refused at once.
TEST(NpyValueStream, HugeShapesCostWhatArrives) {
  // The shape is 2^29 by 2^30, so 2^59 values of 8 bytes, 2^62 bytes in all: this still fits in 64
  // bits, so it is accepted and fails only where the data stops, after 4096 bytes. Memory set
  // aside by the header's word would fail here first.
  for (const char* order : {"False", "True"}) {
    const std::string npy = NpyOf(std::string("{'descr': '<f8', 'fortran_order': ") + order +
                                      ", 'shape': (536870912, 1073741824), }",
                                  std::string(4096, '\0'));
    const ReadChunk read = Feed(npy, SIZE_MAX);
    ChunkReader bytes(read);
    NpyValueStream values(bytes, "colours need");
    EXPECT_EQ(values.Count(), std::uint64_t{1} << 59);
    double batch[64];
    try {
      while (values.Next(batch, 64) > 0) {
      }
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "the .npy data is truncated: 4096 of 4611686018427387904 bytes")
          << order;
    }
  }
  // 2^32 times 2^32 is 2^64, one more than 64 bits hold. In the second shape one axis alone is too
  // large to be held; the 0 beside it must not make the array pass as empty.
  for (const char* shape : {"(4294967296, 4294967296)", "(99999999999999999999, 0)"}) {
    const std::string npy = NpyOf(
        std::string("{'descr': '|u1', 'fortran_order': False, 'shape': ") + shape + ", }", "");
    const ReadChunk read = Feed(npy, SIZE_MAX);
    ChunkReader bytes(read);
    try {
      NpyValueStream values(bytes, "colours need");
      ADD_FAILURE() << shape << " taken";
    } catch (const Exception& e) {
      // The first digit after the parenthesis tells the two shapes apart: '4' is printed as it was
      // written, while the other's first axis is reported as huge.
      EXPECT_EQ(e.Message(), std::string("the .npy array has shape ") +
                                 (shape[1] == '4' ? shape : "(huge, 0)") +
                                 ": more values than any file holds");
    }
  }
}

// Values whose doubles are known without numpy: the conversions themselves.
TEST(NpyValues, EdgesOfEachTypeConvertAsNumpyDoes) {
  struct Row {
    const char* descr;
    std::string data;  // two rows of two, C order
    double want[4];
  };
  // Makes the string from a list of numbers, as the data holds zero bytes, which would end a plain
  // literal.
  const auto bytes = [](std::initializer_list<unsigned> list) {
    std::string s;
    for (unsigned b : list) s += static_cast<char>(b);
    return s;
  };
  // In the '>i8' row, FF DF FF... is -(2^53 + 1), which ties to -2^53; the expected
  // -9007199254740993.0 - 1 is worked out in doubles and comes to -2^53 too. 2^63 - 1 rounds up to
  // 2^63. The '=i2' bytes are lowest first: 00 80 is 0x8000, so -32768.
  const Row rows[] = {
      // 2^53 + 1 ties to 2^53; 2^53 + 3 ties to 2^53 + 4; 2^64 - 1 rounds up to 2^64.
      {"'<u8'",
       bytes({1,    0,    0,    0,    0,    0,    0x20, 0,    3, 0, 0, 0, 0, 0, 0x20, 0,
              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0,    0x80}),
       {9007199254740992.0, 9007199254740996.0, 18446744073709551616.0, 9223372036854775808.0}},
      {"'>i8'",
       bytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
              0,    0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       {-9223372036854775808.0, -9007199254740993.0 - 1, 0.0, 9223372036854775808.0}},
      // Half: the smallest subnormal, the largest finite, -0, 1/3 as stored (0x3555).
      {"'<f2'",
       bytes({1, 0, 0xFF, 0x7B, 0, 0x80, 0x55, 0x35}),
       {5.9604644775390625e-08, 65504.0, -0.0, 0.333251953125}},
      {"'=i2'", bytes({0, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0, 0}), {-32768, 32767, -1, 0}},
      {"'|u1'", bytes({0, 255, 128, 7}), {0, 255, 128, 7}},
      {"'|i1'", bytes({0, 255, 128, 127}), {0, -1, -128, 127}},
  };
  for (const Row& row : rows) {
    // Not padded to 64 as in NpyOf: the length field alone has to tell the reader where the data
    // starts.
    std::string header =
        std::string("{'descr': ") + row.descr + ", 'fortran_order': False, 'shape': (2, 2), }\n";
    std::string npy = std::string("\x93NUMPY\x01\x00", 8);
    npy += static_cast<char>(header.size() & 255);
    npy += static_cast<char>(header.size() >> 8);
    npy += header + row.data;
    const Grid grid = ReadGridFile(Feed(npy, SIZE_MAX));
    ExpectValues(grid.Values(), {row.want[0], row.want[1], row.want[2], row.want[3]}, row.descr);
  }
}

// Types that are not real numbers of up to 64 bits are refused by name, before any value.
TEST(NpyValues, OtherTypesAreRefusedByName) {
  // Each descr brings its own quotes, because the structured type is a list and takes none. The
  // messages separate values that are not real numbers from numbers that are merely too wide.
  const struct {
    const char* descr;
    const char* message;
  } rows[] = {
      {"'<c8'", "the .npy file holds complex64 values ('<c8'); a grid needs real numbers"},
      {"'|b1'", "the .npy file holds bool values ('|b1'); a grid needs real numbers"},
      {"'<U3'", "the .npy file holds str values ('<U3'); a grid needs real numbers"},
      {"'|S4'", "the .npy file holds bytes values ('|S4'); a grid needs real numbers"},
      {"'<M8[s]'", "the .npy file holds datetime64 values ('<M8[s]'); a grid needs real numbers"},
      {"'<m8[D]'", "the .npy file holds timedelta64 values ('<m8[D]'); a grid needs real numbers"},
      {"'<f16'",
       "the .npy file holds float128 values ('<f16'); a grid needs numbers of at most 64 bits"},
      {"'<i16'",
       "the .npy file holds int128 values ('<i16'); a grid needs numbers of at most 64 bits"},
      {"[('x', '<f8')]", "the .npy file holds a structured type; a grid needs real numbers"},
  };
  for (const auto& row : rows) {
    std::string header =
        std::string("{'descr': ") + row.descr + ", 'fortran_order': False, 'shape': (2, 2), }\n";
    std::string npy = std::string("\x93NUMPY\x01\x00", 8);
    npy += static_cast<char>(header.size() & 255);
    npy += static_cast<char>(header.size() >> 8);
    // 64 bytes are enough for four values of the widest types here, 16 bytes each, so no row can
    // fail for missing data instead of its type.
    npy += header + std::string(64, '\0');
    bool told = false;
    GridLimits limits;
    limits.onShape = [&](long long, long long) { told = true; };
    try {
      ReadGridFile(Feed(npy, SIZE_MAX), limits);
      ADD_FAILURE() << row.descr << " read";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), row.message);
    }
    // The type is judged before the shape is told, so a caller's onShape hears nothing of an array
    // that cannot be read.
    EXPECT_FALSE(told) << row.descr;
  }
}

// ---- .npz ---------------------------------------------------------------------------------

struct NpzCase {
  const char* name;
  const char* file;   // in the fixture folder
  const char* array;  // as asked for: "" for the only one
  // The stem of the .f64 file. The compressed archives share it with the stored ones: array b of
  // either must give Several_b.
  const char* expected;
};

class NumpyArchive : public testing::TestWithParam<NpzCase> {};

TEST_P(NumpyArchive, GivesTheArrayAsked) {
  NEED_NUMPY();
  const NpzCase& c = GetParam();
  // A list and not a flag, so that the test sees a shape told twice, and can hold what was told
  // against the source it got.
  std::vector<std::pair<long long, long long>> told;
  GridLimits limits;
  limits.onShape = [&](long long columns, long long rows) { told.emplace_back(columns, rows); };
  const auto source = OpenNpz((kFixtures / c.file).string(), c.array, limits);
  const std::vector<double> want = Expected(c.expected);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, source->Columns());
  EXPECT_EQ(told[0].second, source->Rows());
  ExpectSource(*source, want, source->Columns(), c.file);
}

// An array can be asked for with or without its .npy ending, and by an empty name where it is the
// only one. The two Zip64 files are held to one set of values, stored and deflated.
INSTANTIATE_TEST_SUITE_P(
    Numpy, NumpyArchive,
    testing::Values(NpzCase{"StoredOnly", "One.npz", "", "One"},
                    NpzCase{"StoredByName", "One.npz", "arr_0", "One"},
                    NpzCase{"StoredByMemberName", "One.npz", "arr_0.npy", "One"},
                    NpzCase{"DeflatedOnly", "OneCompressed.npz", "", "OneCompressed"},
                    NpzCase{"StoredOfSeveral", "Several.npz", "b", "Several_b"},
                    NpzCase{"StoredFirstOfSeveral", "Several.npz", "a", "Several_a"},
                    NpzCase{"StoredLastOfSeveral", "Several.npz", "c.npy", "Several_c"},
                    NpzCase{"DeflatedOfSeveral", "SeveralCompressed.npz", "b", "Several_b"},
                    NpzCase{"DeflatedInteger", "SeveralCompressed.npz", "a", "Several_a"},
                    NpzCase{"DeflatedLarge", "LargeCompressed.npz", "big", "LargeCompressed_big"},
                    NpzCase{"Zip64Stored", "Zip64.npz", "w", "Zip64"},
                    NpzCase{"Zip64Deflated", "Zip64Compressed.npz", "w", "Zip64"}),
    CaseName());

struct Failure {
  const char* name;
  const char* file;
  const char* array;
  // The test puts the archive's full path wherever FILE stands, then compares the whole text, so a
  // change of wording in the reader needs the same change here.
  std::string message;  // with FOLDER for the fixture folder
};

class DamagedArchive : public testing::TestWithParam<Failure> {};

TEST_P(DamagedArchive, FailsNamingFileAndProblem) {
  NEED_NUMPY();
  const Failure& c = GetParam();
  const std::string path = (kFixtures / c.file).string();
  std::string want = c.message;
  // The search starts again from the front after each replacement, so it ends only if the path
  // itself does not contain FILE.
  for (std::size_t at; (at = want.find("FILE")) != std::string::npos;) want.replace(at, 4, path);
  bool shapeTold = false;
  GridLimits limits;
  limits.onShape = [&](long long, long long) { shapeTold = true; };
  try {
    OpenNpz(path, c.array, limits);
    FAIL() << "read";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), want);
    // Named as data, for the command line to pass on as it is.
    const auto* named = dynamic_cast<const GridError*>(&e);
    // Stops before the pointer is used: an error of another type would give null here. The message
    // is printed so that the failure still shows what was thrown.
    ASSERT_NE(named, nullptr) << e.Message();
    EXPECT_EQ(named->Grid(), path);
  }
}

// A fault in the archive is told by the file, with the array where one is concerned. A fault
// inside the member's .npy keeps the .npy reader's own message, after "FILE, array 'NAME': ", as
// the last two rows show.
INSTANTIATE_TEST_SUITE_P(
    Numpy, DamagedArchive,
    testing::Values(
        Failure{"SeveralUnnamed", "Several.npz", "",
                "FILE holds 3 arrays: a, b, c; choose one with --array NAME or FILE:NAME"},
        Failure{"NoSuchArray", "SeveralCompressed.npz", "d",
                "FILE has no array 'd'; it holds a, b, c"},
        Failure{"NoArrays", "Empty.npz", "", "FILE holds no arrays"},
        // An array's name held twice: which is meant cannot be told, whichever is asked for.
        Failure{"TwoOfOneName", "TwoOfOneName.npz", "",
                "FILE holds 2 arrays called 'a'; which is meant cannot be told"},
        Failure{"TwoOfOneNameAsked", "TwoOfOneName.npz", "a",
                "FILE holds 2 arrays called 'a'; which is meant cannot be told"},
        Failure{"TwoOfOneNameAnotherAsked", "TwoOfOneName.npz", "c.npy",
                "FILE holds 2 arrays called 'a'; which is meant cannot be told"},
        Failure{"NamedWithAndWithoutNpy", "NamedWithAndWithoutNpy.npz", "a.npy",
                "FILE holds 2 arrays called 'a'; which is meant cannot be told"},
        Failure{"StoredSizeLies", "StoredSizeLies.npz", "",
                "FILE is truncated: array 'arr_0' runs past the end of the file"},
        Failure{"StoredSizeLiesWithinFile", "StoredSizeLiesWithinFile.npz", "",
                "FILE: array 'arr_0' fails its CRC check"},
        Failure{"StoredSizesDiffer", "StoredSizesDiffer.npz", "",
                "FILE: array 'arr_0' is stored in 368 bytes, its entry says 360"},
        Failure{"StoredBadCrc", "StoredBadCrc.npz", "", "FILE: array 'arr_0' fails its CRC check"},
        Failure{"Encrypted", "Encrypted.npz", "", "FILE: array 'arr_0' is encrypted"},
        Failure{"UnknownMethod", "UnknownMethod.npz", "",
                "FILE: array 'arr_0' is compressed by method 12; only stored and deflated "
                "arrays can be read"},
        Failure{"TruncatedArchive", "TruncatedArchive.npz", "",
                "FILE is not a .npz file, or is truncated: it has no zip directory at its end"},
        Failure{"CutBeforeDirectory", "CutBeforeDirectory.npz", "",
                "FILE is truncated: its directory runs past the end of the file"},
        Failure{"LocalHeaderBeyondEnd", "LocalHeaderBeyondEnd.npz", "",
                "FILE is truncated: array 'arr_0' runs past the end of the file"},
        Failure{"DirectoryTooLarge", "DirectoryTooLarge.npz", "",
                "FILE is damaged: its directory claims 2147483647 bytes"},
        Failure{"InflatesToMore", "InflatesToMore.npz", "",
                "FILE: array 'grid' inflates to more than the 358 bytes its entry says"},
        Failure{"InflatesToLess", "InflatesToLess.npz", "",
                "FILE: array 'grid' inflates to 368 bytes, its entry says 378"},
        Failure{"DeflatedBadCrc", "DeflatedBadCrc.npz", "",
                "FILE: array 'grid' fails its CRC check"},
        Failure{"CompressedSizeLies", "CompressedSizeLies.npz", "",
                "FILE is truncated: array 'grid' ends inside its compressed data"},
        Failure{"DeflatedGarbage", "DeflatedGarbage.npz", "",
                "FILE: array 'grid' is damaged: invalid block type"},
        Failure{"ComplexMember", "ComplexMember.npz", "",
                "FILE, array 'z': the .npy file holds complex128 values ('<c16'); a grid needs "
                "real numbers"},
        Failure{"TruncatedMember", "TruncatedMember.npz", "",
                "FILE, array 't': the .npy data is truncated: 90 of 96 bytes"}),
    CaseName());

// What limits.onShape throws passes through as it is, from a deflated member too.
TEST(NumpyArchiveLimits, ShapeRefusedAsTheCallerSays) {
  NEED_NUMPY();
  // The first member is stored, the second deflated, so the exception has to come through both
  // ways of reading. The message compared below has no file name put before it.
  for (const char* file : {"One.npz", "OneCompressed.npz"}) {
    GridLimits limits;
    limits.onShape = [](long long columns, long long rows) {
      throw Exception("too large: " + std::to_string(columns) + " x " + std::to_string(rows));
    };
    try {
      OpenNpz((kFixtures / file).string(), "", limits);
      FAIL() << file;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "too large: 6 x 5") << file;
    }
  }
}

// ---- .npy in place: hostile files ---------------------------------------------------------

TEST(NpyInPlace, FileShorterThanItsHeaderSaysIsRefusedAtOpen) {
  NEED_NUMPY();
  const std::string npy = ReadFile(kFixtures / "LittleFloat64C.npy");
  const std::filesystem::path cut = kFixtures / "cut.npy";
  // The stream is a temporary, destroyed at the end of this statement, so the file is written out
  // and closed before it is opened below. 7 x 5 doubles are 280 bytes; 3 fewer leave 277.
  std::ofstream(cut, std::ios::binary) << npy.substr(0, npy.size() - 3);
  try {
    OpenNpyFile(cut.string(), GridLimits());
    FAIL() << "opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "the .npy data is truncated: 277 of 280 bytes");
  }
}

TEST(NpyInPlace, FileCutAfterOpeningFailsTheRead) {
  NEED_NUMPY();
  const std::filesystem::path path = kFixtures / "shrinking.npy";
  // An earlier run leaves its shortened copy behind; without this option copy_file would throw on
  // finding it.
  std::filesystem::copy_file(kFixtures / "LittleFloat64C.npy", path,
                             std::filesystem::copy_options::overwrite_existing);
  const auto source = OpenNpyFile(path.string(), GridLimits());
  // Cut only after the open, which checks the size itself and would refuse the file. 200 bytes are
  // fewer than the 280 of data alone, so reading the whole grid has to run past the end.
  std::filesystem::resize_file(path, 200);
  std::vector<double> all(35);
  try {
    source->Read(0, 7, 0, 5, all.data());
    FAIL() << "read";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Cannot read " + path.string() + ": the file was cut short since it was opened");
  }
}

// Needs no fixture, so it runs without numpy too.
TEST(NpyInPlace, MissingFileIsNamed) {
  try {
    OpenNpyFile("/nonexistent/grid.npy", GridLimits());
    FAIL() << "opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot read /nonexistent/grid.npy: No such file or directory");
  }
}

// ---- The node store -----------------------------------------------------------------------

struct StoreCase {
  const char* name;
  std::size_t memoryBytes;
  bool spills;
};

class Store : public testing::TestWithParam<StoreCase> {};

// Rows given whole and in pieces come back as given, from memory and from the file.
TEST_P(Store, GivesBackWhatWasAppended) {
  const StoreCase& c = GetParam();
  constexpr int kColumns = 37, kRows = 101;
  std::vector<double> values(std::size_t{kColumns} * kRows);
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Every eleventh value is NaN; as 11 does not divide 37, its column shifts from row to row.
    // Division by 7 gives fractions that most often have no exact double, so a store that rounded
    // them would be caught.
    values[k] = k % 11 == 0 ? std::nan("") : (double(k) - 1000.5) / 7;
  }
  NodeStore store(kColumns, c.memoryBytes);
  for (int r = 0; r < kRows; ++r) {
    const double* row = values.data() + std::size_t(r) * kColumns;
    if (r % 2 == 0) {
      store.AppendRow(row);
    } else {
      // Odd rows come in two parts, of 5 and 32 values. The count below is asked for only when the
      // row is complete.
      store.AppendValues(row, 5);
      store.AppendValues(row + 5, kColumns - 5);
    }
    ASSERT_EQ(store.Rows(), r + 1);
  }
  const auto source = store.Finish();
  // Holding 0 bytes is how a source shows that its nodes are in the file; the check works both
  // ways, so a store that spills too early fails as well.
  EXPECT_EQ(source->HeldBytes() == 0, c.spills) << "held " << source->HeldBytes();
  ExpectSource(*source, values, kColumns, c.name);
}

// A row takes 37 * 8 = 296 bytes. A limit of 64 is passed within the first row, 8 * 41 = 328 four
// values into the second, and 8 * 37 * 100 is exactly 100 rows, so only the last of the 101 goes
// over it.
INSTANTIATE_TEST_SUITE_P(NodeStore, Store,
                         testing::Values(StoreCase{"InMemory", kStoreMemoryBytes, false},
                                         StoreCase{"SpilledEarly", 64, true},
                                         StoreCase{"SpilledMidRow", 8 * 41, true},
                                         StoreCase{"SpilledAtLastRow", 8 * 37 * 100, true}),
                         CaseName());

// TMPDIR for one test, put back however the test ends.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const char* folder) {
    // Copied into a string before setenv runs, since the pointer from getenv may not outlast a
    // change to the variable.
    if (const char* previous = std::getenv("TMPDIR")) previous_ = previous;
    ::setenv("TMPDIR", folder, 1);
  }
  // A TMPDIR that was not set is removed again and not left empty, hence the optional.
  ~TemporaryFolder() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> previous_;
};

TEST(NodeStoreFile, ATemporaryFileThatCannotBeMadeIsNamed) {
  const TemporaryFolder folder("/nonexistent-folder");
  // 16 bytes hold exactly one row of two doubles. The first append therefore needs no file, and
  // the second is the one that has to make it and fail.
  NodeStore store(2, 16);
  const double row[2] = {1, 2};
  store.AppendRow(row);  // held in memory
  try {
    store.AppendRow(row);
    FAIL() << "kept";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot keep the grid in a temporary file: No such file or directory");
  }
}

// The store's file is made in TMPDIR, and leaves nothing behind.
TEST(NodeStoreFile, SpillsIntoTmpdirWithoutAName) {
  // The path is worked out before TMPDIR is changed below, because temp_directory_path reads that
  // variable itself.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "colourfield-store-test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    // The inner block closes the source and puts TMPDIR back before the folder is removed.
    const TemporaryFolder folder(dir.c_str());
    // 8 bytes are less than one row of 24, so the store has to go to its file from the first row
    // on.
    NodeStore store(3, 8);
    const double row[3] = {1, -2, 3.5};
    for (int r = 0; r < 1000; ++r) store.AppendRow(row);
    const auto source = store.Finish();
    std::vector<double> last(3);
    source->Read(999, 1, 0, 3, last.data());
    EXPECT_EQ(last, std::vector<double>({1, -2, 3.5}));
    // Checked while the source is still alive and has just been read: its file is open, yet has no
    // entry in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  std::filesystem::remove_all(dir);
}

// The sizes of the files this process holds open in folder (an unnamed file's link reads
// "FOLDER/#12345 (deleted)").
std::vector<std::uintmax_t> OpenFileSizes(const std::filesystem::path& folder) {
  std::vector<std::uintmax_t> sizes;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The form that takes an error code, so that a link that cannot be read is passed over and
    // does not throw in the middle of the walk.
    const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), error);
    // The slash keeps out a neighbouring folder whose name merely begins with this one's.
    if (error || !target.string().starts_with(folder.string() + "/")) continue;
    struct stat status;
    // The size is taken through the /proc entry, which leads to the open file itself; the link's
    // text names no file that exists once the name is gone.
    if (::stat(fd.path().c_str(), &status) == 0) sizes.push_back(std::uintmax_t(status.st_size));
  }
  return sizes;
}

// A folder of its own for TMPDIR, removed with it.
class StoreFolder {
 public:
  explicit StoreFolder(const char* name)
      : path_(std::filesystem::temp_directory_path() / name), tmpdir_(Made(path_)) {}
  // The body runs before the members are destroyed, so the folder goes first and TMPDIR is put
  // back after it.
  ~StoreFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  // Empties and makes the folder, then hands on its name, so that this can be done within the
  // initialiser of tmpdir_. The pointer belongs to path_, not to a copy.
  static const char* Made(const std::filesystem::path& path) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path.c_str();
  }
  // Has to be declared before tmpdir_: members are initialised in this order, Made needs the
  // finished path, and the path has to be found while TMPDIR still has its old value.
  std::filesystem::path path_;
  TemporaryFolder tmpdir_;
};

struct StoredCase {
  const char* name;
  const char* descr;
  bool fortran;
  // Has to agree with the digit in descr: the length of the data and the expected file size are
  // both worked out from it.
  std::size_t itemBytes;
};

class StoredType : public testing::TestWithParam<StoredCase> {};

// A streamed .npy is kept in its temporary file in its own type, a value's bytes each, and
// read back as the doubles the grid read whole holds.
TEST_P(StoredType, SpillsValuesAsStored) {
  const StoredCase& c = GetParam();
  constexpr std::size_t kRows = 61, kColumns = 43;
  std::string data;
  // A fixed pattern of bytes that runs through every position of a value. What the numbers are
  // does not matter, since both readers get the same bytes.
  for (std::size_t k = 0; k < kRows * kColumns * c.itemBytes; ++k) {
    data += static_cast<char>((k * 37 + k / 7) & 0xFF);
  }
  const std::string npy =
      NpyOf("{'descr': '" + std::string(c.descr) +
                "', 'fortran_order': " + (c.fortran ? "True" : "False") + ", 'shape': (" +
                std::to_string(kRows) + ", " + std::to_string(kColumns) + "), }",
            data);
  // The grid read whole is the measure here, so the test needs no numpy.
  const Grid whole = ReadGridFile(Feed(npy, SIZE_MAX));
  const StoreFolder folder("colourfield-stored-type-test");
  const ReadChunk read = Feed(npy, 1000);
  ChunkReader bytes(read);
  // 256 bytes are fewer than even the int8 array's 61 * 43 = 2623, so each type has to spill.
  const auto source = ReadNpyStream(bytes, GridLimits(), 256);
  // A list of one size also says that just one file is open. For int8 it is 2623 bytes, where
  // doubles would take 20984. The source has to be alive here, as the file has no name to be found
  // by.
  EXPECT_EQ(OpenFileSizes(folder.Path()),
            std::vector<std::uintmax_t>{kRows * kColumns * c.itemBytes});
  ExpectSource(*source, whole.Values(), int{kColumns}, c.name);
}

INSTANTIATE_TEST_SUITE_P(NodeStore, StoredType,
                         testing::Values(StoredCase{"Int8", "|i1", false, 1},
                                         StoredCase{"BigUint16Fortran", ">u2", true, 2},
                                         StoredCase{"LittleFloat16", "<f2", false, 2},
                                         StoredCase{"BigFloat32", ">f4", false, 4},
                                         StoredCase{"LittleInt64Fortran", "<i8", true, 8},
                                         StoredCase{"BigFloat64", ">f8", false, 8}),
                         CaseName());

// A deflated int8 member larger than the store's memory costs its temporary file a byte a
// node, not a double's 8.
TEST(NodeStoreFile, DeflatedInt8MemberCostsAByteANode) {
  NEED_NUMPY();
  const StoreFolder folder("colourfield-int8-member-test");
  const auto source = OpenNpz((kFixtures / "Int8Spilled.npz").string(), "", GridLimits());
  ASSERT_EQ(source->Columns(), 4100);
  ASSERT_EQ(source->Rows(), 4100);
  // 4100 * 4100 is 16810000 bytes, one for each node; as doubles they would be 134480000.
  EXPECT_EQ(OpenFileSizes(folder.Path()), std::vector<std::uintmax_t>{4100u * 4100u});
  EXPECT_EQ(source->HeldBytes(), 0u);
  std::vector<double> band(4100 * 100);
  // Read in 41 bands of 100 rows, so that the test holds about 3 MB of doubles at a time and not
  // the whole grid.
  for (int r0 = 0; r0 < 4100; r0 += 100) {
    source->Read(r0, 100, 0, 4100, band.data());
    for (int r = 0; r < 100; ++r) {
      for (int c = 0; c < 4100; ++c) {
        // The rule the fixture's values follow, so no .f64 file is needed: row 1, column 2 gives
        // 13 - 127 = -114. Results run from -127 to 127, within int8, and a change here needs the
        // same change in the script.
        const double want = (7 * (r0 + r) + 3 * c) % 255 - 127;
        ASSERT_EQ(band[std::size_t(r) * 4100 + std::size_t(c)], want)
            << "row " << r0 + r << ", column " << c;
      }
    }
  }
}

}  // namespace
