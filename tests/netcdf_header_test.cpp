// The classic netCDF header against its file's size: headers made here byte by byte, a valid
// one and the same with one count, length or id changed as a damaged file has them.
#include "io/netcdf_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "tests/named_case.h"

namespace {

// The parts of a header that the cases change.
struct Layout {
  int version = 1;
  std::uint64_t records = 0;
  std::uint64_t dimensions = 2;  // the list's count (the list itself always holds y and x)
  std::uint64_t rows = 3, columns = 4;
  std::uint64_t nameLength = 1;  // of the dimension y
  std::uint64_t attributeValues = 1;
  std::uint64_t secondDimension = 1;  // the variable's second dimension id
  std::size_t cut = 0;                // bytes taken off the end
};

class Bytes {
 public:
  explicit Bytes(int version) : wide_(version == 5) {}
  void U32(std::uint64_t value) { Big(value, 4); }
  void U64(std::uint64_t value) { Big(value, 8); }
  void Count(std::uint64_t value) { Big(value, wide_ ? 8 : 4); }
  void Name(const std::string& name, std::uint64_t length) {
    Count(length);
    bytes_ += name;
    while (bytes_.size() % 4 != 0) bytes_ += '\0';
  }
  void Raw(const std::string& text) { bytes_ += text; }
  std::string& Text() { return bytes_; }

 private:
  void Big(std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) bytes_ += static_cast<char>(value >> (8 * i) & 0xFF);
  }
  bool wide_;
  std::string bytes_;
};

// A file of one float variable z(y, x) with an attribute "units" of text, its values after.
std::string File(const Layout& layout) {
  Bytes out(layout.version);
  out.Raw(std::string("CDF") + static_cast<char>(layout.version));
  out.Count(layout.records);
  out.U32(0x0A);
  out.Count(layout.dimensions);
  out.Name("y", layout.nameLength);
  out.Count(layout.rows);
  out.Name("x", 1);
  out.Count(layout.columns);
  out.U32(0), out.Count(0);  // no global attributes
  out.U32(0x0B);
  out.Count(1);
  out.Name("z", 1);
  out.Count(2);
  out.Count(0), out.Count(layout.secondDimension);
  out.U32(0x0C);
  out.Count(1);
  out.Name("units", 5);
  out.U32(2);  // char
  out.Count(layout.attributeValues);
  out.Raw("m   ");
  while (out.Text().size() % 4 != 0) out.Raw(std::string(1, '\0'));
  out.U32(5);  // float
  out.Count(3 * 4 * 4);
  const std::size_t begin = out.Text().size() + (layout.version == 1 ? 4 : 8);
  if (layout.version == 1) {
    out.U32(begin);
  } else {
    out.U64(begin);
  }
  out.Raw(std::string(3 * 4 * 4, '\x01'));
  std::string bytes = out.Text();
  bytes.resize(bytes.size() - std::min(layout.cut, bytes.size()));
  return bytes;
}

void Check(const std::string& file) {
  CheckClassicNetcdf(
      [&](std::uint64_t offset, char* buffer, std::size_t size) -> std::size_t {
        if (offset >= file.size()) return 0;
        const std::size_t n = std::min<std::size_t>(size, file.size() - offset);
        std::copy_n(file.data() + offset, n, buffer);
        return n;
      },
      file.size(), "z.nc");
}

struct HeaderCase {
  const char* name;
  Layout layout;
  std::string refusal;  // "" where the file passes
};

Layout With(void (*change)(Layout&)) {
  Layout layout;
  change(layout);
  return layout;
}

std::vector<HeaderCase> HeaderCases() {
  constexpr const char* kEnd = " (a netCDF header that does not fit its file)";
  return {
      {"Valid", {}, ""},
      {"ValidCdf2", With([](Layout& l) { l.version = 2; }), ""},
      {"ValidCdf5", With([](Layout& l) { l.version = 5; }), ""},
      {"ManyDimensions", With([](Layout& l) { l.dimensions = 1000000000; }),
       std::string("z.nc: it declares 1000000000 dimensions") + kEnd},
      {"LongName", With([](Layout& l) { l.nameLength = 0x7FFFFFF0; }),
       std::string("z.nc: a name of a dimension runs past its end") + kEnd},
      {"LongDimension", With([](Layout& l) { l.rows = 3000000000; }),
       std::string("z.nc: a dimension of 3000000000 values is longer than the file") + kEnd},
      {"ValuesBeyondTheFile", With([](Layout& l) { l.rows = 150, l.columns = 150; }),
       std::string("z.nc: a variable's values lie beyond its end") + kEnd},
      {"ManyAttributeValues", With([](Layout& l) { l.attributeValues = 0x7FFFFFFF; }),
       std::string("z.nc: an attribute declares 2147483647 values") + kEnd},
      {"NoSuchDimension", With([](Layout& l) { l.secondDimension = 7; }),
       std::string("z.nc: a variable names a dimension it does not have") + kEnd},
      {"HeaderCut", With([](Layout& l) { l.cut = 3 * 4 * 4 + 10; }),
       std::string("z.nc: it ends inside its header") + kEnd},
      // y the record dimension: as long as the records.
      {"RecordsFit", With([](Layout& l) { l.rows = 0, l.records = 3; }), ""},
      {"ManyRecordsCdf5",
       With([](Layout& l) { l.version = 5, l.rows = 0, l.records = 1ull << 40; }),
       std::string("z.nc: a dimension of 1099511627776 values is longer than the file") + kEnd},
  };
}

class NetcdfHeader : public testing::TestWithParam<HeaderCase> {};
using ::operator<<;

TEST_P(NetcdfHeader, FitsItsFileOrIsRefused) {
  const std::string file = File(GetParam().layout);
  ASSERT_TRUE(IsClassicNetcdf(file));
  if (GetParam().refusal.empty()) {
    EXPECT_NO_THROW(Check(file));
    return;
  }
  try {
    Check(file);
    FAIL() << "passed";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), GetParam().refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, NetcdfHeader, testing::ValuesIn(HeaderCases()), CaseName());

}  // namespace
