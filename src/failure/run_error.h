#pragma once

// A run-time error: the only way any operation of the system fails.
//
// A failing operation raises a RunError with its number (1 to 255) and the
// place in the program's own code that called it; nothing handles it but the
// top of the run, which turns it into the one-line report and ends the run.
// An error of a file operation also carries which file it was (a
// FileContext, file_context.h), for the operator's diagnostic after the
// report. This header is a leaf so that every subsystem may raise one.

#include <exception>
#include <memory>
#include <new>
#include <source_location>
#include <utility>

namespace borderwright {

struct FileContext;

class RunError : public std::exception {
 public:
  RunError(int number, const std::source_location& where)
      : number_(number), where_(where) {}
  RunError(int number, const std::source_location& where,
           std::shared_ptr<const FileContext> file)
      : number_(number), where_(where), file_(std::move(file)) {}

  /// The run-time error number, 1 to 255.
  int number() const { return number_; }
  /// Where the failing operation was called; shown as the failure address.
  const std::source_location& where() const { return where_; }
  /// The file the error concerns, or null.
  const FileContext* file() const { return file_.get(); }

  const char* what() const noexcept override { return "run-time error"; }

 private:
  int number_;
  std::source_location where_;
  std::shared_ptr<const FileContext> file_;
};

/// Raises RunError `number` for the call at `where`.
[[noreturn]] inline void Raise(int number, const std::source_location& where) {
  throw RunError(number, where);
}

/// Raises RunError `number` for the call at `where`, about `file`.
[[noreturn]] inline void Raise(int number, const std::source_location& where,
                               std::shared_ptr<const FileContext> file) {
  throw RunError(number, where, std::move(file));
}

/// What `run` gives; when it runs out of memory, raises RunError `number`
/// for the call at `where` instead, about the file `file()` names.
template <class F, class File>
auto OrOutOfMemory(int number, const std::source_location& where, F&& run,
                   File&& file) -> decltype(run()) {
  try {
    return std::forward<F>(run)();
  } catch (const std::bad_alloc&) {
    Raise(number, where, std::forward<File>(file)());
  }
}

/// The same about no file.
template <class F>
auto OrOutOfMemory(int number, const std::source_location& where, F&& run)
    -> decltype(run()) {
  return OrOutOfMemory(number, where, std::forward<F>(run),
                       [] { return std::shared_ptr<const FileContext>(); });
}

/// Runs `run`, which raises nothing but the lack of memory; false when
/// memory ran out, for what a run may do without.
template <class F>
bool IfMemoryAllows(F&& run) noexcept {
  try {
    OrOutOfMemory(0, std::source_location::current(), std::forward<F>(run));
    return true;
  } catch (const RunError&) {
    return false;
  }
}

}  // namespace borderwright
