#include "run/view_command.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/glyphs.h"
#include "host/file.h"
#include "host/named_file.h"
#include "host/terminal.h"
#include "run/helper_output.h"

namespace borderwright {

namespace {

constexpr std::string_view kViewProgram = "borderwright-view";

// Shows one file: every byte as its glyph, but a line feed, and a CR LF
// line end as a line feed. A carriage return at the end of a block waits
// for the next one.
int ViewFile(int fd, std::string& shown) {
  char block[65536];
  bool carriage_return = false;
  for (;;) {
    std::size_t got = 0;
    if (int result = host::ReadBlock(fd, block, sizeof block, got)) {
      return result;
    }
    if (got == 0) break;
    shown.clear();
    for (std::size_t i = 0; i < got; ++i) {
      const char byte = block[i];
      // A carriage return shows as its glyph unless a line feed follows.
      if (carriage_return && byte != '\n') AppendCp437Glyphs("\r", shown);
      carriage_return = byte == '\r';
      if (byte == '\n') {
        shown += '\n';
      } else if (!carriage_return) {
        AppendCp437Glyphs(std::string_view(&block[i], 1), shown);
      }
    }
    host::WriteAll(host::kStandardOutput, shown);
  }
  if (carriage_return) {
    shown.clear();
    AppendCp437Glyphs("\r", shown);
    host::WriteAll(host::kStandardOutput, shown);
  }
  return 0;
}

}  // namespace

const std::string_view kViewUsage =
    "Usage: borderwright-view [FILE...]\n"
    "\n"
    "Shows code page 437 text, such as a message file that borderwright\n"
    "framed, in UTF-8 on the standard output: every byte as the glyph it has\n"
    "on the console, a CR LF line end as a line feed. Reads each FILE in\n"
    "turn, or the standard input when there is none or FILE is -.\n"
    "\n"
    "  -h, --help     print this usage\n"
    "  -V, --version  print the version\n"
    "\n"
    "Exit status: 0 when every file was shown, 1 when one could not be read,\n"
    "2 for an unknown option.\n"
    "The manual: man borderwright-view\n";

int RunViewCommand(int argc, const char* const* argv) {
  int first = 1;
  if (argc > 1) {
    const std::string_view argument = argv[1];
    if (argument == "-h" || argument == "--help") {
      host::WriteAll(host::kStandardOutput, kViewUsage);
      return 0;
    }
    if (argument == "-V" || argument == "--version") {
      host::WriteAll(host::kStandardOutput,
                     "borderwright-view " BORDERWRIGHT_VERSION "\n");
      return 0;
    }
    // After --, every argument is a file, even one that starts with -.
    if (argument == "--") first = 2;
  }
  for (int i = first; first == 1 && i < argc; ++i) {
    if (IsOptionArgument(argv[i])) {
      return HelperUsageError(kViewProgram, kViewUsage,
                              "unknown option " + std::string(argv[i]));
    }
  }
  std::vector<std::string> files(argv + first, argv + argc);
  if (files.empty()) files.emplace_back("-");
  int status = 0;
  std::string shown;
  for (const std::string& file : files) {
    int fd = host::kStandardInput;
    int result = file == "-" ? 0 : host::OpenNamedFile(file, fd);
    if (result == 0) {
      result = ViewFile(fd, shown);
      if (fd != host::kStandardInput) host::Close(fd);
    }
    if (result != 0) {
      // In the host's own words for the errno, as the viewer has always
      // said it.
      WriteHelperError(kViewProgram, file + ": " + std::strerror(result));
      status = kHelperRefused;
    }
  }
  return status;
}

}  // namespace borderwright
