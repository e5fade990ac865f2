#pragma once

// A working directory set up for a framing run of the built program: the
// configuration naming the message directory `msgs` and a border file, the
// message file, the framed copy of the last run and the border file, all as
// real files in a scratch directory; and what the tests check afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/report.h"
#include "support/temp_dir.h"

namespace borderwright::testing {

/// Each text followed by CR LF, as the program writes lines.
inline std::string Lines(std::initializer_list<std::string> lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

/// The border of the worked example: counts 2 and 1, vertical bars as edges.
inline std::string ExampleBorder() {
  return Lines({"2,1", "+" + std::string(41, '-') + "+",
                "|" + std::string(41, ' ') + "|", "|,|",
                "+" + std::string(41, '-') + "+"});
}

inline std::string ExampleMessage() {
  return Lines({"Alice", "Hello everybody", "",
                "See you at the meeting on Friday evening."});
}

/// The framed copy the worked example must give.
inline std::string ExampleFramed() {
  return Lines({"Alice", "+" + std::string(41, '-') + "+",
                "|" + std::string(41, ' ') + "|",
                "| Hello everybody" + std::string(25, ' ') + "|",
                "|" + std::string(41, ' ') + "|",
                "| See you at the meeting on Friday evening. |",
                "+" + std::string(41, '-') + "+"});
}

/// What a real run writes on the standard error after framing
/// ExampleMessage, whose last line sticks out of the frame, found at
/// `message_path`.
inline std::string ExampleWarning(const std::filesystem::path& message_path) {
  return "borderwright: warning: " +
         std::filesystem::canonical(message_path).string() +
         ": 1 body line has 40 characters or more (line 4, with 41): such a "
         "line pushes the right edge of the frame out; break it before its "
         "40th character\n";
}

/// A border of one top line T, one bottom line B and bars as edges, so that
/// an expected copy shows only what its case is about.
inline const std::string kPlainBorder = Lines({"1,1", "T", "|,|", "B"});

inline constexpr const char* kOldFramedCopy = "an older message, framed\r\n";

/// The files of one run's working directory, inside a fresh scratch
/// directory that the test has entered.
class MessageSetup {
 public:
  explicit MessageSetup(const std::string& message = ExampleMessage(),
                        const std::string& border = ExampleBorder(),
                        const std::string& border_name = "BORDER.TXT") {
    WriteBytes(dir_.path() / "TOLP.CFG", Lines({"msgs", border_name}));
    WriteBytes(message_path(), message);
    WriteBytes(framed_path(), kOldFramedCopy);
    WriteBytes(dir_.path() / "BORDER.TXT", border);
  }

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path message_path() const {
    return dir_.path() / "msgs" / "auto.msg";
  }
  std::filesystem::path framed_path() const { return dir_.path() / "auto.tmp"; }
  std::string message() const { return ReadBytes(message_path()); }
  std::string framed() const { return ReadBytes(framed_path()); }

  ProgramResult Run() const { return RunBorderwright(dir_.path()); }

  /// New files of a replacement left behind, in either directory.
  std::vector<std::string> Strays() const {
    std::vector<std::string> strays;
    for (const auto& directory : {dir_.path(), dir_.path() / "msgs"}) {
      for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(".borderwright-", 0) == 0)
          strays.push_back(entry.path().string());
      }
    }
    return strays;
  }

 private:
  ScopedTempDir dir_;
};

}  // namespace borderwright::testing
