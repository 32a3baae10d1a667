#pragma once
// colourfield: exact colours on the five-stop scale (blue, cyan, green, yellow, red) and exact
// field pictures, for programs. The colours and pixels are bit for bit those of the colourfield
// program (its window and its command line), with the same errors and messages.
//
// Promises:
// - Every function either does all it says or throws colourfield::Error (or std::bad_alloc);
//   nothing is left half done but the pixels of a render before the pixel that failed.
//   What a caller hands over is checked, not trusted: a null buffer for pixels or data, an
//   enumeration outside its list, options that do not go together, a Scale or Field used after
//   it was moved from: each throws Error (kInvalidArgument), never a crash.
// - A long call can be stopped from another thread (a user's Ctrl+C): given a flag, it looks
//   at it every few thousand values and, once it is set, throws Error (kCancelled).
// - Nothing is kept between calls: no global state, no threads of its own. A Scale or a Field
//   may be used from several threads at once; every call runs on the caller's thread.
// - Values are read where they lie, in the caller's memory, of any real number type and
//   layout (strides in bytes, as numpy's), and never copied whole.
// - Interface version 1 (libcolourfield.so.1): names are only added to it.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace colourfield {

inline constexpr int kInterfaceVersion = 1;

// The library's version, as the program's ("1.0.0").
const char* Version() noexcept;

// Every failure. what() is the program's message: "Floating point overflow", "row 2,
// column 1: inf is not a finite number", "index (3, 4): nan is not a finite number".
class Error : public std::runtime_error {
 public:
  enum class Kind {
    kInvalidArgument,  // a bad array, shape, size, buffer or option; a value that is not finite
    kZeroDivide,       // an empty range: Floating point division by zero
    kInvalidOp,        // an empty range at its own end: Invalid floating point operation
    kOverflow,         // a result beyond the double range: Floating point overflow
    kCancelled,        // the caller's flag set while the call ran: Cancelled
  };
  Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// The number types an array may hold: IEEE binary64, binary32, binary16; two's complement and
// unsigned integers of 8 to 64 bits. Each value is the double that numpy's astype(float64)
// makes of it (exact, but for 64-bit integers beyond 2^53: rounded to nearest).
enum class NumberType {
  kFloat64,
  kFloat32,
  kFloat16,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUInt8,
  kUInt16,
  kUInt32,
  kUInt64
};

// Numbers in the caller's memory, as numpy lays out an array: element (i0, i1, ...) at
// data + i0 * strides[0] + i1 * strides[1] + ... bytes. Not owned: the memory must outlive
// every use. Empty strides: C order, contiguous. Dimensions: 0 (one value) to 32.
struct Array {
  const void* data = nullptr;
  NumberType type = NumberType::kFloat64;
  bool swapped = false;  // stored in the byte order opposite to the machine's
  std::vector<std::ptrdiff_t> shape;
  std::vector<std::ptrdiff_t> strides;

  // count doubles one after the other.
  static Array Of(const double* values, std::ptrdiff_t count) {
    return {values, NumberType::kFloat64, false, {count}, {}};
  }
  // A grid of rows x columns doubles, row by row, top row first.
  static Array Grid(const double* values, std::ptrdiff_t rows, std::ptrdiff_t columns) {
    return {values, NumberType::kFloat64, false, {rows, columns}, {}};
  }
};

// Pixels as bytes: red, green, blue (and alpha: 255, or 0 where a pixel shows no value).
enum class PixelFormat { kRgb = 3, kRgba = 4 };
inline constexpr int BytesPerPixel(PixelFormat format) { return static_cast<int>(format); }

using Rgb = std::array<std::uint8_t, 3>;

// Which values show no colour, and how they look.
struct NoData {
  bool nan = false;              // NaN is no-data (else it is an error, with its place)
  std::optional<double> value;   // values equal to this are no-data too
  Rgb colour = {255, 255, 255};  // how no-data looks in RGB (RGBA: transparent black)
};

// The scale over one range, Min to Max (either way round): red at or beyond Max, blue beyond
// Min on the side away from Max.
class Scale {
 public:
  // Throws Error: kInvalidArgument for a Min or Max that is not finite ("Min: nan is not a
  // finite number"), kOverflow where a band limit leaves the double range.
  Scale(double min, double max);
  ~Scale();
  Scale(Scale&&) noexcept;
  Scale& operator=(Scale&&) noexcept;

  double Min() const;
  double Max() const;

  // The colour of value. Throws Error: kZeroDivide or kInvalidOp for an empty range,
  // kOverflow where an intermediate result leaves the double range, kInvalidArgument for a
  // value that is not finite.
  Rgb Colour(double value) const;

  // The colour of every element of values, in C order (the last index fastest), into out:
  // 3 or 4 bytes each as format says, outBytes at least that times the element count. The
  // first element that fails (in that order) throws Error with its index, "index (3, 4): ...",
  // the colours before it written.
  void Colours(const Array& values, std::uint8_t* out, std::size_t outBytes,
               PixelFormat format = PixelFormat::kRgb, const NoData& noData = {}) const;
  // The same, stopping with Error (kCancelled) soon after cancel is set (every 1,024 values).
  void Colours(const Array& values, std::uint8_t* out, std::size_t outBytes, PixelFormat format,
               const NoData& noData, const std::atomic<bool>& cancel) const;

 private:
  struct Impl;
  std::unique_ptr<const Impl> impl_;
};

enum class Origin {
  kUpper,  // the grid's first row at the top of the picture (as files and numpy run)
  kLower,  // at the bottom (as matplotlib's origin="lower", gnuplot)
};

// How a field is drawn: the command line's --range, --cell or --size, --nodata and --origin.
struct FieldOptions {
  std::optional<double> min, max;  // the range, both or neither; neither: the grid's own
  // Pixels from one node to the next, across and down (0: as below); cellX alone gives both,
  // cellY needs cellX (as --cell N or N,NY).
  int cellX = 0, cellY = 0;
  long long width = 0, height = 0;  // or the picture's size; one alone keeps the aspect
  // Neither: 100 pixels a node, fewer where the longer side would pass 4,096, at least 1.
  std::optional<double> noData;        // nodes equal to it are no-data, as NaN nodes always are
  Rgb noDataColour = {255, 255, 255};  // how no-data shows in RGB (RGBA: transparent black)
  Origin origin = Origin::kUpper;
};

// A grid's field: the grid's values blended linearly between its nodes, every node on a
// pixel (C x R nodes at spacing N: (C - 1) x N + 1 by (R - 1) x N + 1 pixels), coloured
// against the range.
class Field {
 public:
  // grid: 2 dimensions, rows then columns (shape[0] rows of shape[1] nodes), each at least 2.
  // Reads every value once to find the range, the no-data and the infinities. The grid's
  // memory is read again by Render, and must stay alive and unchanged while the Field is.
  // Throws Error (kInvalidArgument): a bad shape or option (a range end that is not finite,
  // cellY without cellX, an unknown origin), an infinite node ("row 2, column 1: inf is not a
  // finite number", counted from 1), every node no-data, a flat grid without a range given.
  Field(const Array& grid, const FieldOptions& options = {});
  // The same, the reading stopped with Error (kCancelled) soon after cancel is set (every
  // half a million nodes or so); the flag is not kept.
  Field(const Array& grid, const FieldOptions& options, const std::atomic<bool>& cancel);
  ~Field();
  Field(Field&&) noexcept;
  Field& operator=(Field&&) noexcept;

  long long Width() const;
  long long Height() const;
  double Min() const;  // the range drawn against
  double Max() const;
  // Whether some pixel may show no value (some node is no-data): the command line writes RGBA
  // then.
  bool HasNoData() const;

  // Draws rows firstRow to firstRow + rowCount - 1, columns firstColumn to firstColumn +
  // columnCount - 1 of the picture into out: pixel (x, y) at out + (y - firstRow) * stride +
  // (x - firstColumn) * BytesPerPixel(format), outBytes the bytes from out that may be
  // written. Any part gives the whole picture's pixels; several threads may draw parts at
  // once. Throws Error at the first pixel that fails, top row first, with its place ("pixel
  // (12, 40): Floating point overflow"); the pixels before it are written.
  void Render(std::uint8_t* out, std::size_t outBytes, std::ptrdiff_t stride, PixelFormat format,
              long long firstRow, long long rowCount, long long firstColumn,
              long long columnCount) const;
  // Whole rows.
  void Render(std::uint8_t* out, std::size_t outBytes, std::ptrdiff_t stride, PixelFormat format,
              long long firstRow, long long rowCount) const {
    Render(out, outBytes, stride, format, firstRow, rowCount, 0, Width());
  }

 private:
  struct Impl;
  std::unique_ptr<const Impl> impl_;
};

}  // namespace colourfield
