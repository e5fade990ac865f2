#pragma once

// A run-time error: the only way any operation of the system fails.
//
// A failing operation raises a RunError with its number (1 to 255) and the
// place in the program's own code that called it; nothing handles it but the
// top of the run, which turns it into the one-line report and ends the run.
// This header is a leaf so that every subsystem may raise one.

#include <exception>
#include <source_location>

namespace borderwright {

class RunError : public std::exception {
 public:
  RunError(int number, const std::source_location& where)
      : number_(number), where_(where) {}

  /// The run-time error number, 1 to 255.
  int number() const { return number_; }
  /// Where the failing operation was called; shown as the failure address.
  const std::source_location& where() const { return where_; }

  const char* what() const noexcept override { return "run-time error"; }

 private:
  int number_;
  std::source_location where_;
};

/// Raises RunError `number` for the call at `where`.
[[noreturn]] inline void Raise(int number, const std::source_location& where) {
  throw RunError(number, where);
}

}  // namespace borderwright
