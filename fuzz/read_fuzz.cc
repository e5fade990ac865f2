// Fuzzes the field, number and line reads on a real file, in varied block
// sizes, against a plain byte-at-a-time model of the scan: every field and
// line value, every AtEnd, every run-time error and the bytes left unread
// must agree. Only RunError is caught, so any other exception is a finding.
//
// Input: byte 0 picks the block size, bytes 1 to 8 are the script of reads
// (each byte mod 4: field, number, line, AtEnd), the rest is the file.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "failure/run_error.h"
#include "textfile/channel.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"

namespace {

using borderwright::RunError;

enum class Kind { Field, Number, Line };

// The data of the file as a disk channel sees it: up to its first byte 26.
class Model {
 public:
  explicit Model(std::string data) : data_(std::move(data)) {
    std::size_t mark = data_.find('\x1a');
    if (mark != std::string::npos) data_.resize(mark);
  }
  int Take() {
    return position_ < data_.size() ? static_cast<unsigned char>(data_[position_++]) : -1;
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

std::string FieldValue(const std::string& collected) {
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

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "read_fuzz: %s differs from the model\n", what);
    std::abort();
  }
}

// The file the reads run on, in a directory of its own that is removed at
// exit. The fuzzer keeps its working directory, where its corpus is.
char directory[] = "/tmp/readfuzz.XXXXXX";
char file[sizeof directory + 8];

const char* WorkingFile() {
  if (file[0] == '\0') {
    if (mkdtemp(directory) == nullptr) std::abort();
    std::snprintf(file, sizeof file, "%s/f.txt", directory);
    std::atexit([] {
      unlink(file);
      rmdir(directory);
    });
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace borderwright;
  if (size < 9) return 0;
  static const std::size_t kBlocks[] = {1, 2, 3, 7, 16, 512, 4096, DefaultChannelBlockSize()};
  SetChannelBlockSize(kBlocks[data[0] % 8]);
  const std::string content(reinterpret_cast<const char*>(data + 9), size - 9);

  int fd = open(WorkingFile(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    std::abort();
  }
  close(fd);

  Model model(content);
  bool too_long = false;
  OpenChannel(std::string("C:") + WorkingFile(), 1, OpenMode::Input);
  for (int step = 0; step < 64; ++step) {
    const int read = data[1 + step % 8] % 4;
    if (read == 3) {
      Check(AtEnd(1) == model.AtEnd(), "AtEnd");
      continue;
    }
    const Kind kind = read == 0 ? Kind::Field : read == 1 ? Kind::Number : Kind::Line;
    std::string collected;
    const int expected_error = model.Scan(kind, collected);
    int error = 0;
    std::string value;
    try {
      if (kind == Kind::Field) value = ReadField(1);
      if (kind == Kind::Line) value = ReadLine(1);
      if (kind == Kind::Number) ReadNumber(1);
    } catch (const RunError& raised) {
      error = raised.number();
    }
    // A number's own errors come after its scan, which the model checks.
    if (kind == Kind::Number && (error == 6 || error == 13)) error = 0;
    Check(error == expected_error, "run-time error");
    too_long = error == 5;
    if (error != 0) break;
    if (kind == Kind::Field) Check(value == FieldValue(collected), "field");
    if (kind == Kind::Line) Check(value == collected, "line");
  }
  std::string rest;
  Channel& open = ChannelForReading(1, std::source_location::current());
  for (int byte; (byte = TakeByte(open, std::source_location::current())) != kEndOfData;) {
    rest += static_cast<char>(byte);
  }
  // A field too long stops the scan part-way, which the model does not.
  if (!too_long) Check(rest == model.Rest(), "unread bytes");
  CloseAll();
  return 0;
}
