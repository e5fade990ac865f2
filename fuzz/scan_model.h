#pragma once

// A plain byte-at-a-time model of the scan that every field, number and line
// read makes, written from the file syntax alone and sharing nothing with
// the reader it checks. The fuzzers compare the reader against it.

#include <cstddef>
#include <string>

namespace scan_model {

enum class Kind { Field, Number, Line };

// The data of a disk file as a channel sees it: up to its first byte 26.
class Model {
 public:
  explicit Model(std::string data) : data_(std::move(data)) {
    std::size_t mark = data_.find('\x1a');
    if (mark != std::string::npos) data_.resize(mark);
  }
  int Take() {
    return position_ < data_.size()
               ? static_cast<unsigned char>(data_[position_++])
               : -1;
  }
  void Back() { --position_; }
  int AtEnd() const { return position_ < data_.size() ? 0 : -1; }
  std::string Rest() const { return data_.substr(position_); }

  // The scan exactly as the file syntax describes it; returns 0 or the
  // run-time error, with the collected bytes in `out`.
  int Scan(Kind kind, std::string& out) {
    out.clear();
    int b = Take();
    if (b < 0) return 62;
    if (kind != Kind::Line) {
      while (b == ' ') {
        b = Take();
        if (b < 0) return 62;
      }
    }
    int stop1 = -5, stop2 = -5;
    if (kind == Kind::Field) stop1 = stop2 = ',';
    if (kind == Kind::Number) stop1 = ' ', stop2 = ',';
    bool quoted = false;
    if (kind == Kind::Field && b == '"') {
      quoted = true;
      out += '"';
      stop1 = stop2 = '"';
      b = Take();
      if (b < 0) return Keep(out) ? After(-1) : 5;
    }
    for (;;) {
      if (!quoted && b == 13) return Keep(out) ? LineEnd() : 5;
      if (!quoted && b == 10) {
        for (;;) {
          if (kind != Kind::Field) out += '\n';
          b = Take();
          if (b < 0) return Keep(out) ? After(-1) : 5;
          if (b == 10) continue;
          if (b == 13) {
            if (kind == Kind::Line) out += '\r';
            b = Take();
            if (b < 0) return Keep(out) ? After(-1) : 5;
          }
          break;
        }
        continue;
      }
      if (b == 0) {
      } else if (b == stop1 || b == stop2) {
        return Keep(out) ? After(b) : 5;
      } else {
        out += static_cast<char>(b);
      }
      b = Take();
      if (b < 0) return Keep(out) ? After(-1) : 5;
    }
  }

 private:
  static bool Keep(const std::string& out) { return out.size() <= 32766; }
  int After(int stop) {
    if (stop == ',') return 0;
    for (;;) {
      int b = Take();
      if (b < 0 || b == ',') return 0;
      if (b == ' ') continue;
      if (b == 13) return LineEnd();
      Back();
      return 0;
    }
  }
  int LineEnd() {
    int b = Take();
    if (b >= 0 && b != 10) Back();
    return 0;
  }

  std::string data_;
  std::size_t position_ = 0;
};

// The value of a text field from the bytes its scan collected.
inline std::string FieldValue(const std::string& collected) {
  std::size_t start = collected.find_first_not_of(" \t\n");
  if (start == std::string::npos) return "";
  if (collected[start] == '"') {
    std::size_t close = collected.find('"', start + 1);
    if (close == std::string::npos) close = collected.size();
    return collected.substr(start + 1, close - start - 1);
  }
  std::size_t end = collected.find_last_not_of(' ');
  return collected.substr(start, end + 1 - start);
}

}  // namespace scan_model
