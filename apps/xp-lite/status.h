#pragma once
// The one error style of the program: an operation that can fail returns a
// Status that either is ok or carries the final, user-facing error text.

#include <string>
#include <utility>

class Status {
 public:
  Status() = default;  // ok
  static Status ok() { return Status(); }
  static Status error(std::string text) { return Status(std::move(text), true); }

  bool isOk() const { return !failed_; }
  bool failed() const { return failed_; }
  const std::string& text() const { return text_; }

 private:
  Status(std::string text, bool failed) : text_(std::move(text)), failed_(failed) {}
  std::string text_;
  bool failed_ = false;
};
