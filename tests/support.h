#pragma once
// What the suites share: an assertion on an error's kind and exact message, the start grid
// and the digest of its picture, grids from tables, the pixel-by-pixel reference render of
// any field (and, where the suite has Qt, as a picture), and (from named_case.h) names for
// table rows.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "colour/render.h"
#include "runtime/errors.h"
#include "tests/named_case.h"
#if __has_include(<QImage>)
#include <QImage>

#include "picture/picture.h"
#endif

// ---- Errors --------------------------------------------------------------------------------

// An exception class as a value, so that a table row can name the error it expects.
struct ErrorKind {
  const std::type_info* type;
  bool (*matches)(const std::exception&);  // the class or one derived from it
};

template <typename Type>
ErrorKind KindOf() {
  return {&typeid(Type),
          [](const std::exception& e) { return dynamic_cast<const Type*>(&e) != nullptr; }};
}

// An error as the user meets it: its kind and its exact message.
struct Error {
  ErrorKind kind;
  const char* message;
};

namespace support {

inline std::string TypeName(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 ? name.get() : type.name();
}

// Whether evaluating `expression` throws an error of `kind` whose message is exactly
// `message`: the whole message, embedded NULs included, where what() would stop at the first.
template <typename Expression>
testing::AssertionResult Throws(const char* text, Expression&& expression, ErrorKind kind,
                                std::string_view message) {
  try {
    if constexpr (std::is_void_v<decltype(expression())>) {
      expression();
      return testing::AssertionFailure() << text << " threw nothing";
    } else {
      const auto result = expression();
      return testing::AssertionFailure()
             << text << " threw nothing; it gave " << testing::PrintToString(result);
    }
  } catch (const std::exception& e) {
    const auto* own = dynamic_cast<const Exception*>(&e);
    const std::string got = own ? own->Message() : e.what();
    if (!kind.matches(e)) {
      return testing::AssertionFailure() << text << " threw " << TypeName(typeid(e)) << " (\""
                                         << got << "\"), not " << TypeName(*kind.type);
    }
    if (got != message) {
      return testing::AssertionFailure()
             << text << " threw " << TypeName(typeid(e)) << " with the message\n  \"" << got
             << "\"\nnot\n  \"" << message << "\"";
    }
    return testing::AssertionSuccess();
  } catch (...) {
    return testing::AssertionFailure() << text << " threw something that is not an exception";
  }
}

}  // namespace support

// Reports the failure an AssertionResult holds, and only that; more can be streamed after it.
// (The switch keeps a following else from binding to the if inside.)
#define SUPPORT_EXPECT_(result)                                     \
  switch (0)                                                        \
  case 0:                                                           \
  default:                                                          \
    if (const ::testing::AssertionResult support_result = (result)) \
      ;                                                             \
    else                                                            \
      ADD_FAILURE() << support_result.message()

// Expects `expression` to throw Type (or a class derived from it) with exactly `message`.
#define EXPECT_THROW_MSG(expression, Type, message) \
  SUPPORT_EXPECT_(::support::Throws(                \
      #expression, [&]() -> decltype(auto) { return expression; }, KindOf<Type>(), message))

// The same for an error held in a table row: `error` is an Error (kind and message).
#define EXPECT_THROW_ERROR(expression, error) \
  SUPPORT_EXPECT_(::support::Throws(          \
      #expression, [&]() -> decltype(auto) { return expression; }, (error).kind, (error).message))

// ---- Numbers -------------------------------------------------------------------------------

// A double's bits, so that comparisons tell -0.0 from 0.0.
inline std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// ---- The start grid and its picture ---------------------------------------------------------

// The grid the window opens with, [column][row].
inline const GridTexts kStartGrid = {
    {{"442", "452", "463"}, {"440", "470", "448"}, {"440", "440", "440"}}};

// A grid from its node values, column by column, each column top to bottom: the [column][row]
// order of the tables here. The columns must be of one length.
inline Grid ColumnsOf(std::initializer_list<std::initializer_list<double>> columns) {
  Grid grid(int(columns.size()), int(columns.begin()->size()));
  int c = 0;
  for (const auto& column : columns) {
    int r = 0;
    for (double value : column) grid(c, r++) = value;
    ++c;
  }
  return grid;
}

// The same from columns x rows values in one list, column by column.
inline Grid ColumnsOf(int columns, int rows, const std::vector<double>& values) {
  Grid grid(columns, rows);
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) grid(c, r) = values.at(std::size_t(c) * rows + r);
  }
  return grid;
}

// A grid as --render reads it: three lines of three numbers, rows top to bottom.
inline std::string GridLines(const GridTexts& cells) {
  std::string lines;
  for (int r = 0; r < 3; ++r) lines += cells[0][r] + " " + cells[1][r] + " " + cells[2][r] + "\n";
  return lines;
}

// The digest of the start grid's picture, from the exact rational model of the arithmetic
// (tests/exact_model.py).
inline constexpr std::uint64_t kStartGridDigest = 0x05c4cf684ad8a75au;

// FNV-1a over colour words (0x00BBGGRR, little-endian), in the order they are added.
class ColourDigest {
 public:
  void Add(TColor colour) {
    for (int shift = 0; shift < 32; shift += 8)
      hash_ = (hash_ ^ ((colour >> shift) & 0xFF)) * 0x100000001b3u;
  }
  std::uint64_t Value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325u;
};

// The digest of a picture whose pixel(x, y) is 0xAARRGGBB, such as a QImage: its colours row
// by row, as a render writes them.
template <typename Picture>
requires requires(const Picture& p) {
  { p.pixel(0, 0) } -> std::convertible_to<std::uint32_t>;
  { p.width() } -> std::convertible_to<int>;
  { p.height() } -> std::convertible_to<int>;
}
std::uint64_t Digest(const Picture& picture) {
  ColourDigest digest;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const std::uint32_t p = picture.pixel(x, y);
      digest.Add((p & 0xFF) << 16 | (p & 0xFF00) | ((p >> 16) & 0xFF));
    }
  }
  return digest.Value();
}

// ---- Renders -------------------------------------------------------------------------------

// Records every pixel write, in order, so that tests see what a render wrote and when.
class RecordingTarget : public PixelTarget {
 public:
  struct Write {
    int x, y;
    TColor colour;
  };
  // For a picture width pixels wide.
  explicit RecordingTarget(int width = kFieldSize) : width_(width) {}
  void SetPixel(int x, int y, TColor colour) override { writes.push_back({x, y, colour}); }
  TColor At(int x, int y) const { return writes.at(std::size_t(y) * width_ + x).colour; }

  std::vector<Write> writes;

 private:
  int width_;
};

// The digest of what a render wrote, in the order written.
inline std::uint64_t Digest(const RecordingTarget& target) {
  ColourDigest digest;
  for (const auto& w : target.writes) digest.Add(w.colour);
  return digest.Value();
}

// The field the plain way, the reference for every faster render: ValueToColor(min, max,
// SampleField(field, x, y)) at each pixel, row by row, each left to right, one pixel at a
// time. An error stops it at the pixel where it arises, with the pixels before it written.
inline void RenderPixelByPixel(const FieldLayout& field, double min, double max,
                               PixelTarget& target) {
  for (int y = 0; y < field.Height(); ++y) {
    for (int x = 0; x < field.Width(); ++x)
      target.SetPixel(x, y, ValueToColor(min, max, SampleField(field, x, y)));
  }
}

#if __has_include(<QImage>)
// The same as a picture, where the suite has Qt: an RGB32 image of the field's size.
// Throws where the reference does.
inline QImage PixelByPixelPicture(const FieldLayout& field, GridRange range) {
  QImage picture(int(field.Width()), int(field.Height()), QImage::Format_RGB32);
  ImageTarget target(picture);
  RenderPixelByPixel(field, range.Min, range.Max, target);
  return picture;
}
#endif
