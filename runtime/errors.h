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

class EZeroDivide : public Exception {
 public:
  EZeroDivide() : Exception("Floating point division by zero") {}
};

class EInvalidOp : public Exception {
 public:
  EInvalidOp() : Exception("Invalid floating point operation") {}
};

class EOverflow : public Exception {
 public:
  EOverflow() : Exception("Floating point overflow") {}
};
