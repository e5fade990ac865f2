// Covers: src/textfile/field_reader.cc, src/textfile/number_syntax.cc,
//   src/textfile/channel.h, src/textfile/channel_table.cc

// Fuzzes the field, number and line reads on a real file, in varied block
// sizes, against the plain byte-at-a-time model of the scan (scan_model.h):
// every field and line value, every AtEnd, every run-time error and the
// bytes left unread must agree. Only RunError is caught, so any other exception
// is a finding.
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
#include "scan_model.h"
#include "textfile/channel.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"

namespace {

using borderwright::RunError;

using scan_model::FieldValue;
using scan_model::Kind;
using scan_model::Model;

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace borderwright;
  if (size < 9) return 0;
  static const std::size_t kBlocks[] = {
      1, 2, 3, 7, 16, 512, 4096, DefaultChannelBlockSize()};
  SetChannelBlockSize(kBlocks[data[0] % 8]);
  const std::string content(reinterpret_cast<const char*>(data + 9), size - 9);

  int fd = open(WorkingFile(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, content.data(), content.size()) !=
                    static_cast<ssize_t>(content.size())) {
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
    const Kind kind = read == 0   ? Kind::Field
                      : read == 1 ? Kind::Number
                                  : Kind::Line;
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
  ChannelState& open = ChannelForReading(1, std::source_location::current());
  for (int byte; (byte = TakeByte(open, std::source_location::current())) !=
                 kEndOfData;) {
    rest += static_cast<char>(byte);
  }
  // A field too long stops the scan part-way, which the model does not.
  if (!too_long) Check(rest == model.Rest(), "unread bytes");
  CloseAll();
  return 0;
}
