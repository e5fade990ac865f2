// Covers: src/run/border_drawing.cc, src/console/glyphs.cc,
//   src/textfile/channel_table.cc, src/textfile/field_reader.cc

// Fuzzes the making of a border file from a drawing: whatever the drawing
// is, MakeBorder either refuses it or makes a border whose own drawing
// makes the same border again, and whose border file, written line by line
// on a real file and read back as a framing reads it, is that border with
// nothing after it. Only RunError is caught, so any other exception is a
// finding.
//
// Input: the drawing.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "failure/run_error.h"
#include "run/border_drawing.h"
#include "textfile/channel_table.h"

namespace {

using borderwright::BorderLines;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "border_fuzz: %s\n", what);
    std::abort();
  }
}

bool Same(const BorderLines& a, const BorderLines& b) {
  return a.top == b.top && a.left_edge == b.left_edge &&
         a.right_edge == b.right_edge && a.bottom == b.bottom;
}

// The directory the border file is written in, removed at exit; named
// without a dot, so that the run's name rules take its path.
struct Scratch {
  std::string path;
  Scratch() {
    char name[] = "/tmp/bfuzzXXXXXX";
    Check(mkdtemp(name) != nullptr, "no scratch directory");
    path = name;
  }
  ~Scratch() {
    unlink((path + "/b.brd").c_str());
    rmdir(path.c_str());
  }
};

// The border file of `border`, written and read back as a run reads it.
BorderLines WrittenAndRead(const BorderLines& border, bool& more_lines) {
  using namespace borderwright;
  static Scratch scratch;
  const Text name = scratch.path + "/b.brd";
  OpenChannel(name, 1, OpenMode::Output);
  for (const Text& line : BorderFileLines(border)) WriteLine(1, line);
  CloseChannel(1);
  OpenChannel(name, 1, OpenMode::Input);
  BorderLines read = ReadBorder(1, more_lines);
  CloseChannel(1);
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace borderwright;
  const std::string_view drawing(reinterpret_cast<const char*>(data), size);
  const MadeBorder made = MakeBorder(drawing);
  if (made.refusal) return 0;
  const MadeBorder again = MakeBorder(DrawingOf(made.border));
  Check(!again.refusal, "the drawing of a border made is refused");
  Check(Same(again.border, made.border),
        "the drawing of a border made makes another border");
  try {
    bool more_lines = true;
    const BorderLines read = WrittenAndRead(made.border, more_lines);
    Check(Same(read, made.border), "the border file reads as another border");
    Check(!more_lines, "the border file has lines after its bottom block");
  } catch (const RunError&) {
    CloseAllAfterRunError();
    Check(false, "the border file made cannot be read back");
  }
  return 0;
}
