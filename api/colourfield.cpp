// The C++ library: the program's own colour scale, field and survey behind a small interface
// of plain types, its errors translated into colourfield::Error at the boundary.
#include "colourfield/colourfield.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colour/colour_scale.h"
#include "colour/colour_table.h"
#include "colour/field.h"
#include "colour/render.h"
#include "io/grid_survey.h"
#include "io/node_source.h"
#include "io/numbers.h"
#include "io/picture_source.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"

namespace colourfield {

namespace {

[[noreturn]] void Invalid(const std::string& message) {
  throw Error(Error::Kind::kInvalidArgument, message);
}

// The error being handled as the library's, its message after prefix.
[[noreturn]] void Rethrow(const std::string& prefix) {
  try {
    throw;
  } catch (const Error& e) {
    throw Error(e.kind(), prefix + e.what());
  } catch (const EZeroDivide& e) {
    throw Error(Error::Kind::kZeroDivide, prefix + e.Message());
  } catch (const EInvalidOp& e) {
    throw Error(Error::Kind::kInvalidOp, prefix + e.Message());
  } catch (const EOverflow& e) {
    throw Error(Error::Kind::kOverflow, prefix + e.Message());
  } catch (const Exception& e) {
    throw Error(Error::Kind::kInvalidArgument, prefix + e.Message());
  } catch (const std::invalid_argument& e) {
    throw Error(Error::Kind::kInvalidArgument, prefix + e.what());
  }
}

// The object behind a Scale or Field; one moved from has none, and says so rather than crash.
template <typename Impl>
const Impl& Live(const std::unique_ptr<const Impl>& impl, const char* what) {
  if (!impl) Invalid(std::string("a ") + what + " used after it was moved from");
  return *impl;
}

// Between batches of work: the caller's flag, where it gave one.
void CheckCancel(const std::atomic<bool>* cancel) {
  if (cancel && cancel->load(std::memory_order_relaxed))
    throw Error(Error::Kind::kCancelled, "Cancelled");
}

// Runs f, its errors as the library's.
template <typename F>
auto Translated(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    Rethrow("");
  }
}

int ItemBytes(NumberType type) {
  switch (type) {
    case NumberType::kFloat64:
    case NumberType::kInt64:
    case NumberType::kUInt64: return 8;
    case NumberType::kFloat32:
    case NumberType::kInt32:
    case NumberType::kUInt32: return 4;
    case NumberType::kFloat16:
    case NumberType::kInt16:
    case NumberType::kUInt16: return 2;
    case NumberType::kInt8:
    case NumberType::kUInt8: return 1;
  }
  Invalid("unknown number type " + std::to_string(static_cast<int>(type)));
}

NumberDecoder DecoderOf(NumberType type, bool swapped) {
  static constexpr const char* kCodes[] = {"f8", "f4", "f2", "i1", "i2", "i4",
                                           "i8", "u1", "u2", "u4", "u8"};
  ItemBytes(type);  // refuses a type outside the list
  return NumberDecoderFor(kCodes[static_cast<int>(type)], swapped);
}

// An array checked: its shape and strides complete, its element count within reach.
struct Layout {
  const char* data;
  int itemBytes;
  NumberDecoder decode;
  std::vector<std::ptrdiff_t> shape, strides;
  std::ptrdiff_t count = 1;
};

Layout Checked(const Array& array) {
  Layout layout;
  layout.data = static_cast<const char*>(array.data);
  layout.itemBytes = ItemBytes(array.type);
  layout.decode = DecoderOf(array.type, array.swapped);
  layout.shape = array.shape;
  const std::size_t dims = array.shape.size();
  if (dims > 32) Invalid("an array of " + std::to_string(dims) + " dimensions; at most 32");
  for (const std::ptrdiff_t size : array.shape) {
    if (size < 0) Invalid("an array's shape holds a negative size");
    if (size > 0 && layout.count > std::numeric_limits<std::ptrdiff_t>::max() / 4 / size)
      Invalid("an array with more elements than memory holds");
    layout.count *= size;
  }
  if (array.strides.empty()) {
    layout.strides.assign(dims, 0);
    std::ptrdiff_t step = layout.itemBytes;
    for (std::size_t d = dims; d-- > 0;) {
      layout.strides[d] = step;
      step *= std::max<std::ptrdiff_t>(array.shape[d], 1);
    }
  } else if (array.strides.size() != dims) {
    Invalid("an array with " + std::to_string(dims) + " dimensions and " +
            std::to_string(array.strides.size()) + " strides");
  } else {
    layout.strides = array.strides;
  }
  if (layout.count > 0 && !array.data) Invalid("an array without data");
  return layout;
}

// An element's index as numpy writes it: 7, or (3, 4).
std::string IndexText(const std::vector<std::ptrdiff_t>& index) {
  if (index.size() == 1) return std::to_string(index[0]);
  std::string text = "(";
  for (std::size_t d = 0; d < index.size(); ++d) {
    if (d > 0) text += ", ";
    text += std::to_string(index[d]);
  }
  return text + ")";
}

std::string PlacePrefix(const std::vector<std::ptrdiff_t>& index) {
  if (index.empty()) return "";
  std::string prefix = "index ";
  prefix += IndexText(index);
  prefix += ": ";
  return prefix;
}

// Values along a run of one array's last dimension, decoded a batch at a time.
constexpr std::ptrdiff_t kBatch = 1024;

void DecodeRun(const Layout& layout, const char* first, std::ptrdiff_t stride, std::ptrdiff_t n,
               double* out) {
  if (stride == layout.itemBytes) {
    layout.decode(first, static_cast<std::size_t>(n), out);
    return;
  }
  for (std::ptrdiff_t k = 0; k < n; ++k) layout.decode(first + k * stride, 1, out + k);
}

std::string NotFinite(double value) {
  const char* text = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
  std::string message = text;
  message += " is not a finite number";
  return message;
}

// A range end that is not finite would fail later as an overflow, which it is not.
void CheckRange(double min, double max) {
  if (!std::isfinite(min)) Invalid("Min: " + NotFinite(min));
  if (!std::isfinite(max)) Invalid("Max: " + NotFinite(max));
}

TColor Packed(const Rgb& rgb) {
  return TColor{rgb[0]} | TColor{rgb[1]} << 8 | TColor{rgb[2]} << 16;
}

// A 2-D array (rows, then columns) as the nodes a field is drawn from: read where they lie,
// the no-data value read as NaN. While cancel is set to a flag, each read looks at it first
// (the survey reads in blocks of half a million nodes).
class ArraySource : public NodeSource {
 public:
  ArraySource(Layout layout, std::optional<double> noData)
      : layout_(std::move(layout)), noData_(noData) {}
  int Columns() const override { return static_cast<int>(layout_.shape[1]); }
  int Rows() const override { return static_cast<int>(layout_.shape[0]); }
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override {
    CheckCancel(cancel);
    for (int i = 0; i < rows; ++i) {
      const char* first =
          layout_.data + (firstRow + i) * layout_.strides[0] + firstColumn * layout_.strides[1];
      double* row = out + std::size_t(i) * std::size_t(columns);
      DecodeRun(layout_, first, layout_.strides[1], columns, row);
      if (noData_) {
        for (int k = 0; k < columns; ++k)
          if (row[k] == *noData_) row[k] = std::numeric_limits<double>::quiet_NaN();
      }
    }
  }
  std::size_t HeldBytes() const override { return 0; }
  const std::atomic<bool>* cancel = nullptr;

 private:
  Layout layout_;
  std::optional<double> noData_;
};

// Pixels into the caller's rows, checked against the bytes given; remembers the last pixel
// written, so that an error can name the pixel it arose at (the next one, in order).
class BufferTarget : public PixelTarget {
 public:
  BufferTarget(std::uint8_t* out, std::ptrdiff_t stride, int bytes, long long firstRow,
               long long firstColumn, TColor noDataColour)
      : out_(out),
        stride_(stride),
        bytes_(bytes),
        firstRow_(firstRow),
        firstColumn_(firstColumn),
        noData_(noDataColour) {}
  void SetPixel(int x, int y, TColor colour) override { SetPixels(x, y, &colour, 1); }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    std::uint8_t* p = out_ + (y - firstRow_) * stride_ + (x - firstColumn_) * bytes_;
    for (int i = 0; i < count; ++i, p += bytes_) {
      const bool noData = colours[i] == kNoDataColour;
      const TColor c = !noData ? colours[i] : bytes_ == 4 ? 0 : noData_;
      p[0] = static_cast<std::uint8_t>(c);
      p[1] = static_cast<std::uint8_t>(c >> 8);
      p[2] = static_cast<std::uint8_t>(c >> 16);
      if (bytes_ == 4) p[3] = noData ? 0 : 255;
    }
    lastX_ = x + count - 1;
    lastY_ = y;
  }
  long long lastX_ = -1, lastY_ = -1;

 private:
  std::uint8_t* out_;
  std::ptrdiff_t stride_;
  int bytes_;
  long long firstRow_, firstColumn_;
  TColor noData_;
};

}  // namespace

const char* Version() noexcept { return COLOURFIELD_VERSION; }

// ---- Scale

struct Scale::Impl {
  Impl(double min, double max) : scale(min, max), max(max) {}
  FastColourScale scale;
  double max;
};

Scale::Scale(double min, double max)
    : impl_(Translated([&] {
        CheckRange(min, max);
        return std::make_unique<const Impl>(min, max);
      })) {}
Scale::~Scale() = default;
Scale::Scale(Scale&&) noexcept = default;
Scale& Scale::operator=(Scale&&) noexcept = default;
double Scale::Min() const { return Live(impl_, "Scale").scale.Exact().Min(); }
double Scale::Max() const { return Live(impl_, "Scale").max; }

Rgb Scale::Colour(double value) const {
  const Impl& impl = Live(impl_, "Scale");
  if (!std::isfinite(value)) Invalid(NotFinite(value));
  const TColor c = Translated([&] { return impl.scale.Colour(value); });
  return {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
          static_cast<std::uint8_t>(c >> 16)};
}

void Scale::Colours(const Array& values, std::uint8_t* out, std::size_t outBytes,
                    PixelFormat format, const NoData& noData) const {
  const std::atomic<bool> never{false};
  Colours(values, out, outBytes, format, noData, never);
}

void Scale::Colours(const Array& values, std::uint8_t* out, std::size_t outBytes,
                    PixelFormat format, const NoData& noData,
                    const std::atomic<bool>& cancel) const {
  const Impl& impl = Live(impl_, "Scale");
  const Layout layout = Translated([&] { return Checked(values); });
  const int bytes = BytesPerPixel(format);
  if (format != PixelFormat::kRgb && format != PixelFormat::kRgba) Invalid("unknown pixel format");
  if (layout.count > 0 && !out) {
    Invalid("a null buffer for " + std::to_string(layout.count) + " colours of " +
            std::to_string(bytes) + " bytes");
  }
  if (outBytes / static_cast<std::size_t>(bytes) < static_cast<std::size_t>(layout.count)) {
    Invalid("a buffer of " + std::to_string(outBytes) + " bytes for " +
            std::to_string(layout.count) + " colours of " + std::to_string(bytes) + " bytes");
  }
  if (layout.count == 0) return;
  const std::size_t dims = layout.shape.size();
  const std::ptrdiff_t run = dims == 0 ? 1 : layout.shape[dims - 1];
  const std::ptrdiff_t runStride = dims == 0 ? layout.itemBytes : layout.strides[dims - 1];
  const TColor noDataColour = Packed(noData.colour);
  // Many values: a table of the steps where the range allows it, else one of finer buckets.
  std::optional<ColourTable> table;
  for (const ColourTable::Shape& shape : {ColourTable::kSteps, ColourTable::kFine}) {
    if (table || layout.count < shape.worthFrom) continue;
    table.emplace(shape, impl.scale, impl.scale.Exact().Min(), impl.max);
    if (!table->Built()) table.reset();
  }
  std::vector<std::ptrdiff_t> index(dims, 0);
  double batch[kBatch];
  TColor settled[kBatch];
  const bool direct = values.type == NumberType::kFloat64 && !values.swapped &&
                      runStride == static_cast<std::ptrdiff_t>(sizeof(double));
  std::uint8_t* p = out;
  const bool plain = !noData.nan && !noData.value && bytes == 3;
  for (;;) {
    const char* first = layout.data;
    for (std::size_t d = 0; d + 1 < dims; ++d) first += index[d] * layout.strides[d];
    for (std::ptrdiff_t done = 0; done < run;) {
      CheckCancel(&cancel);
      const std::ptrdiff_t n = std::min(kBatch, run - done);
      // Doubles in the machine's order, one after the other, are read where they lie.
      const char* from = first + done * runStride;
      const double* values = batch;
      if (direct && reinterpret_cast<std::uintptr_t>(from) % alignof(double) == 0) {
        values = reinterpret_cast<const double*>(from);
      } else {
        DecodeRun(layout, from, runStride, n, batch);
      }
      if (table) {
        table->Colours(values, n, settled);
      } else {
        std::fill(settled, settled + n, ColourTable::kUnsure);
      }
      // The colour of the value at k the ordinary way (no-data aside), its error with its index.
      const auto ordinary = [&](std::ptrdiff_t k) {
        const double v = values[k];
        try {
          if (!std::isfinite(v)) Invalid(NotFinite(v));
          return impl.scale.Colour(v);
        } catch (...) {
          if (dims > 0) index[dims - 1] = done + k;
          Rethrow(PlacePrefix(index));
        }
      };
      if (plain) {
        // RGB without no-data, the usual case: one pass, three bytes a colour.
        for (std::ptrdiff_t k = 0; k < n; ++k, p += 3) {
          TColor c = settled[k];
          if (c == ColourTable::kUnsure) c = ordinary(k);
          std::memcpy(p, &c, 3);
        }
      } else {
        for (std::ptrdiff_t k = 0; k < n; ++k, p += bytes) {
          const double v = values[k];
          TColor c = settled[k];
          const bool isNoData =
              (noData.nan && std::isnan(v)) || (noData.value && v == *noData.value);
          if (isNoData) {
            c = bytes == 4 ? 0 : noDataColour;
          } else if (c == ColourTable::kUnsure) {
            c = ordinary(k);
          }
          p[0] = static_cast<std::uint8_t>(c);
          p[1] = static_cast<std::uint8_t>(c >> 8);
          p[2] = static_cast<std::uint8_t>(c >> 16);
          if (bytes == 4) p[3] = isNoData ? 0 : 255;
        }
      }
      done += n;
    }
    // The next run: the index before the last dimension counted on, C order.
    if (dims <= 1) return;
    std::size_t d = dims - 1;
    while (d-- > 0) {
      if (++index[d] < layout.shape[d]) break;
      index[d] = 0;
      if (d == 0) return;
    }
  }
}

// ---- Field

struct Field::Impl {
  Impl(const Array& grid, const FieldOptions& options)
      : source(Translated([&] { return Checked(grid); }), options.noData),
        flipped(source),
        drawn(options.origin == Origin::kLower ? static_cast<const NodeSource&>(flipped) : source),
        noDataColour(Packed(options.noDataColour)) {}
  ArraySource source;
  FlippedRows flipped;
  const NodeSource& drawn;
  TColor noDataColour;
  GridRange range{0, 0};
  bool noData = false;
  std::optional<FieldAxis> x, y;
  std::optional<FieldPicture> picture;
};

Field::Field(const Array& grid, const FieldOptions& options)
    : Field(grid, options, std::atomic<bool>{false}) {}

Field::Field(const Array& grid, const FieldOptions& options, const std::atomic<bool>& cancel) {
  if (grid.shape.size() != 2) {
    Invalid("a grid has 2 dimensions (rows, columns), not " + std::to_string(grid.shape.size()));
  }
  const std::ptrdiff_t rows = grid.shape[0], columns = grid.shape[1];
  if (rows < 2 || columns < 2 || rows > 0x7FFFFFFF || columns > 0x7FFFFFFF) {
    Invalid("a grid of " + std::to_string(rows) + " x " + std::to_string(columns) +
            " nodes; it needs at least 2 x 2, at most 2147483647 a side");
  }
  if (options.min.has_value() != options.max.has_value()) Invalid("a range needs both Min and Max");
  if (options.min) CheckRange(*options.min, *options.max);
  if (options.cellX < 0 || options.cellY < 0 || options.width < 0 || options.height < 0 ||
      options.width == 1 || options.height == 1) {
    Invalid("a picture's spacing is 1 pixel or more and its sides 2 or more");
  }
  // As Python's cell=(0, 5) is refused: a spacing down alone would draw at the default.
  if (options.cellY > 0 && options.cellX == 0)
    Invalid("cellX is 0; it must be 1 or more where cellY is given");
  if ((options.cellX > 0 || options.cellY > 0) && (options.width > 0 || options.height > 0))
    Invalid("give a spacing or a size, not both");
  if (options.origin != Origin::kUpper && options.origin != Origin::kLower)
    Invalid("unknown origin " + std::to_string(static_cast<int>(options.origin)));
  auto impl = std::make_unique<Impl>(grid, options);
  Translated([&] {
    impl->source.cancel = &cancel;
    const GridSurvey survey = SurveyGrid(impl->source);
    impl->source.cancel = nullptr;  // the flag is the caller's for this call only
    if (survey.values == 0) Invalid("the grid holds no values: every node is no-data");
    impl->range = survey.range;
    impl->noData = survey.noData > 0;
    if (options.min) {
      impl->range = {*options.min, *options.max};
    } else if (impl->range.Min == impl->range.Max) {
      Invalid("every value is " + FloatToStr(impl->range.Min) + "; give the range, Min and Max");
    }
    const int cellX = options.cellX, cellY = options.cellY > 0 ? options.cellY : options.cellX;
    const auto [width, height] =
        PictureSides(columns, rows, {cellX, cellY, options.width, options.height});
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF)
      Invalid("a picture of " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels; at most 2147483647 a side");
    impl->x.emplace(static_cast<int>(columns), width);
    impl->y.emplace(static_cast<int>(rows), height);
    impl->picture.emplace(impl->drawn, *impl->x, *impl->y, impl->range.Min, impl->range.Max);
    return 0;
  });
  impl_ = std::move(impl);
}

Field::~Field() = default;
Field::Field(Field&&) noexcept = default;
Field& Field::operator=(Field&&) noexcept = default;
long long Field::Width() const { return Live(impl_, "Field").x->Pixels(); }
long long Field::Height() const { return Live(impl_, "Field").y->Pixels(); }
double Field::Min() const { return Live(impl_, "Field").range.Min; }
double Field::Max() const { return Live(impl_, "Field").range.Max; }
bool Field::HasNoData() const { return Live(impl_, "Field").noData; }

void Field::Render(std::uint8_t* out, std::size_t outBytes, std::ptrdiff_t stride,
                   PixelFormat format, long long firstRow, long long rowCount,
                   long long firstColumn, long long columnCount) const {
  const Impl& impl = Live(impl_, "Field");
  if (format != PixelFormat::kRgb && format != PixelFormat::kRgba) Invalid("unknown pixel format");
  const int bytes = BytesPerPixel(format);
  if (firstRow < 0 || rowCount < 0 || firstRow > Height() - rowCount || firstColumn < 0 ||
      columnCount < 0 || firstColumn > Width() - columnCount) {
    Invalid("rows " + std::to_string(firstRow) + " to " + std::to_string(firstRow + rowCount) +
            ", columns " + std::to_string(firstColumn) + " to " +
            std::to_string(firstColumn + columnCount) + " of a picture of " +
            std::to_string(Width()) + " x " + std::to_string(Height()) + " pixels");
  }
  if (rowCount == 0 || columnCount == 0) return;
  if (!out) {
    Invalid("a null buffer for " + std::to_string(rowCount) + " rows of " +
            std::to_string(columnCount * bytes) + " bytes");
  }
  // The last byte written lies at (rowCount - 1) * stride + columnCount * bytes.
  const unsigned long long rowBytes = static_cast<unsigned long long>(columnCount) * bytes;
  const bool fits = outBytes >= rowBytes &&
                    (rowCount == 1 ||
                     (stride >= 0 && static_cast<unsigned long long>(stride) >= rowBytes &&
                      static_cast<unsigned long long>(stride) <=
                          (outBytes - rowBytes) / static_cast<unsigned long long>(rowCount - 1)));
  if (!fits) {
    Invalid("a buffer of " + std::to_string(outBytes) + " bytes, " + std::to_string(stride) +
            " a row, for " + std::to_string(rowCount) + " rows of " + std::to_string(rowBytes) +
            " bytes");
  }
  BufferTarget target(out, stride, bytes, firstRow, firstColumn, impl.noDataColour);
  try {
    impl.picture->Draw(target, static_cast<int>(firstRow), static_cast<int>(rowCount),
                       static_cast<int>(firstColumn), static_cast<int>(columnCount));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // The pixel after the last one written, in order, is where drawing stopped.
    long long x = target.lastX_ + 1, y = target.lastY_;
    if (target.lastY_ < 0) {
      x = firstColumn;
      y = firstRow;
    } else if (x == firstColumn + columnCount) {
      x = firstColumn;
      ++y;
    }
    Rethrow("pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): ");
  }
}

}  // namespace colourfield
