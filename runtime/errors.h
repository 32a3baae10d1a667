#pragma once
// The error family every failure of colourfield travels in. Each error carries the
// message the user sees; what() returns it unchanged.
#include <exception>
#include <string>
#include <string_view>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// What is wrong with one grid, with the grid's name (as messages spell it) kept as data, so
// that whoever passes the error on knows the grid is named without reading the words (a name
// may be any word of a message: a file called "row" or "2").
class GridError : public Exception {
 public:
  // "GRID: DETAIL".
  GridError(std::string grid, std::string_view detail)
      : Exception(Joined(grid, ": ", detail)), grid_(std::move(grid)) {}
  // A message that names the grid in its own words ("Cannot read GRID: REASON").
  struct Worded {};
  GridError(Worded, std::string grid, std::string message)
      : Exception(std::move(message)), grid_(std::move(grid)) {}
  const std::string& Grid() const noexcept { return grid_; }

 protected:
  // Appended into one reserved string (see EConvertError).
  static std::string Joined(std::string_view a, std::string_view b, std::string_view c) {
    std::string joined;
    joined.reserve(a.size() + b.size() + c.size());
    joined += a;
    joined += b;
    joined += c;
    return joined;
  }

 private:
  std::string grid_;
};

// What went wrong at one pixel of a picture, its place kept as data: "pixel (X, Y): DETAIL",
// as the library names it.
class PixelError : public Exception {
 public:
  PixelError(long long x, long long y, std::string_view detail)
      : Exception(MessageFor(x, y, detail)), x_(x), y_(y) {}
  long long X() const noexcept { return x_; }
  long long Y() const noexcept { return y_; }

 private:
  static std::string MessageFor(long long x, long long y, std::string_view detail) {
    std::string message = "pixel (";
    message += std::to_string(x);
    message += ", ";
    message += std::to_string(y);
    message += "): ";
    message += detail;
    return message;
  }
  long long x_, y_;
};

// A text that is not a number; the message quotes the text as given.
class EConvertError : public Exception {
 public:
  explicit EConvertError(std::string_view text) : Exception(MessageFor(text)) {}

 private:
  // Appended into one reserved string: g++ 12 at -O3 takes operator+ on a literal and a
  // string for an overlapping copy (-Wrestrict, a false positive).
  static std::string MessageFor(std::string_view text) {
    static constexpr std::string_view kTail = "' is not a valid floating point value";
    std::string message;
    message.reserve(1 + text.size() + kTail.size());
    message += '\'';
    message += text;
    message += kTail;
    return message;
  }
};

// The arithmetic's own failures: what making a colour or a pixel throws.
class EMathError : public Exception {
 public:
  using Exception::Exception;
};

class EZeroDivide : public EMathError {
 public:
  EZeroDivide() : EMathError("Floating point division by zero") {}
};

class EInvalidOp : public EMathError {
 public:
  EInvalidOp() : EMathError("Invalid floating point operation") {}
};

class EOverflow : public EMathError {
 public:
  EOverflow() : EMathError("Floating point overflow") {}
};
