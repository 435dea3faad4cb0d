// The exception classes every layer raises and catches: a base with a message text,
// the database error the dataset framework and the engine raise, the conversion error
// and the silent abort.
#pragma once

#include <exception>
#include <string>

namespace rtl {

// Base of every exception the system raises on purpose. The message is UTF-8.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

// A failure of a dataset or of the database engine.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// A text that is no valid number, date or time, a date or time that does not exist, or a
// "Format" pattern that does not fit its arguments.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Raised to cancel an operation without telling the user (a Before event that refuses).
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};

}  // namespace rtl
