#pragma once

// The run of one world as the program runs it, and what is checked after
// it: the watchdog against hangs, the descriptors left open, how the
// output ends, the diagnostic, the files of the scratch directory.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <string_view>

#include "console/console_flags.h"
#include "console/text_console.h"
#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/lock.h"
#include "run/diagnostic.h"
#include "run/doubts.h"
#include "run/report.h"
#include "run/run_sequence.h"
#include "run_model.h"
#include "support/report.h"
#include "support/tree_snapshot.h"
#include "textfile/channel.h"
#include "textfile/channel_table.h"
#include "world_generation.h"
#include "world_layout.h"

namespace run_fuzz {

using borderwright::testing::TreeSnapshot;

constexpr std::string_view kUnchanged = "VoriZuvided has NOT Changed.";
// Hangs are caught well before libFuzzer's own timeout, with a message.
constexpr int kWatchdogSeconds = 5;
constexpr int kLockTimeoutMs = 5;

// ---------------------------------------------------------------------------
// The run, and what is checked after it.

inline std::atomic<long long> run_started_ns{0};

inline long long Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// A run that does not end is a finding with a message of its own, reported
// before libFuzzer's timeout would.
inline void Watchdog() {
  for (;;) {
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    const long long started = run_started_ns.load();
    if (started != 0 && Now() - started > kWatchdogSeconds * 1000000000LL) {
      std::fprintf(stderr,
                   "run_fuzz: the run has not ended after %d seconds: it "
                   "hangs\n",
                   kWatchdogSeconds);
      std::abort();
    }
  }
}

inline std::set<std::string> OpenDescriptors() {
  std::set<std::string> open;
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) return open;
  const int own = dirfd(listing);
  while (struct dirent* item = readdir(listing)) {
    if (item->d_name[0] == '.' || std::atoi(item->d_name) == own) continue;
    char target[4096];
    ssize_t length =
        readlink((std::string("/proc/self/fd/") + item->d_name).c_str(), target,
                 sizeof target);
    open.insert(std::string(item->d_name) + " " +
                std::string(target, length > 0 ? length : 0));
  }
  closedir(listing);
  return open;
}

inline std::string Shown(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes.substr(0, 600)) {
    if (c >= 32 && c < 127 && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    }
  }
  if (bytes.size() > 600)
    shown += "... (" + std::to_string(bytes.size()) + " bytes)";
  return shown;
}

inline bool describe = false;

inline void Describe(const World& world,
                     const std::optional<Expected>& expected) {
  auto file = [](const char* name, const std::optional<std::string>& bytes) {
    if (bytes) {
      std::fprintf(stderr, "  %-12s %s\n", name, Shown(*bytes).c_str());
    } else {
      std::fprintf(stderr, "  %-12s (missing)\n", name);
    }
  };
  std::fprintf(stderr, "run_fuzz input: time of day %.2f, block %zu%s\n",
               world.time_of_day, world.block_size,
               world.lock_held ? ", lock held by another run" : "");
  file((std::string("TOLP.CFG") + KeptName(world.configuration_kept)).c_str(),
       world.configuration);
  file((std::string("random.lst") + KeptName(world.border_list_kept)).c_str(),
       world.border_list);
  file((std::string("plain.brd") + KeptName(world.plain_border_kept)).c_str(),
       world.plain_border);
  const char* directories[] = {"a directory", "own link to a directory",
                               "another user's link to a directory"};
  const char* locks[] = {"none", "another user's", "own link", "FIFO"};
  std::fprintf(stderr, "  msgs: %s; lock file before the run: %s; run as %s\n",
               directories[static_cast<int>(world.directory_place)],
               locks[static_cast<int>(world.lock_planted)],
               RootRun() ? "root" : "an ordinary user");
  file("second.brd", world.second_border);
  std::fprintf(stderr, "  auto.msg in %s: %s\n",
               world.message_in_work ? "work" : "work/msgs",
               PlaceName(world.message_place));
  file("  bytes", world.message);
  std::fprintf(stderr, "  auto.tmp: %s\n", PlaceName(world.framed_place));
  file("  bytes", world.framed);
  if (!expected) {
    std::fprintf(stderr, "model: beyond it, weaker property only\n");
    return;
  }
  const char* endings[] = {"unchanged", "changed", "report"};
  std::fprintf(stderr, "model: %s",
               endings[static_cast<int>(expected->ending)]);
  if (expected->ending == Expected::Ending::Report) {
    std::fprintf(stderr, " %d", expected->error);
  }
  std::fprintf(stderr, "\n");
  file("  auto.msg", expected->message);
  file("  auto.tmp", expected->framed);
}

[[noreturn]] inline void Finding(const char* what,
                                 const std::string& detail = "") {
  std::fprintf(stderr, "run_fuzz: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", Shown(detail).c_str());
  std::abort();
}

inline void Check(bool ok, const char* what, const std::string& detail = "") {
  if (!ok) Finding(what, detail);
}

// How the output ends: the report's text after "\r\n", the outcome, or
// nullopt when it ends otherwise.
struct Ending {
  Expected::Ending kind;
  std::string text;  // the report's text or the border name shown
};

// Whether `address` is a failure address as a report writes it: XXXX:XXXX
// in upper-case hexadecimal digits.
inline bool IsFailureAddress(const std::string& address) {
  if (address.size() != 9 || address[4] != ':') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) {
    if (std::strchr("0123456789ABCDEF", address[i]) == nullptr) return false;
  }
  return true;
}

inline std::optional<Ending> EndingOf(const std::string& output) {
  // CR LF, the text, the middle, XXXX:XXXX, CR LF: the last thing written.
  const std::optional<borderwright::testing::Report> report =
      borderwright::testing::FindReport(output);
  if (report && report->ends_output && IsFailureAddress(report->address) &&
      output.compare(report->offset, 2, "\r\n") == 0 && !report->text.empty() &&
      report->text.find_first_of("\r\n") == std::string::npos) {
    return Ending{Expected::Ending::Report, report->text};
  }
  if (output.ends_with(kUnchanged))
    return Ending{Expected::Ending::Unchanged, ""};
  constexpr std::string_view kUsing = "Using ";
  constexpr std::string_view kBorderFile = " border file.";
  if (output.ends_with(kBorderFile)) {
    const std::size_t start = output.rfind(kUsing);
    if (start != std::string::npos) {
      const std::size_t from = start + kUsing.size();
      return Ending{
          Expected::Ending::Changed,
          output.substr(from, output.size() - kBorderFile.size() - from)};
    }
  }
  return std::nullopt;
}

inline bool ChannelOpen(int channel) {
  try {
    borderwright::AtEnd(channel);
    return true;
  } catch (const borderwright::RunError& error) {
    return error.number() != 52;
  }
}

// Whether the runs' lock file in `directory` can be locked now; a run that
// never got as far as making it, or that refused what stood there, left
// nothing locked.
inline bool LockFree(const std::string& directory, LockPlanted planted) {
  if (planted != LockPlanted::None) return true;
  const int fd =
      open((directory + "/" + borderwright::host::kLockFileName).c_str(),
           O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// The operator's diagnostic of a report: one line of printable UTF-8 after
// "borderwright: ".
inline void CheckDiagnostic(const std::string& line);

// Runs as main does; `diagnostic` gets the line the program would write to
// its standard error after a report, `warnings` the lines after
// "borderwright: warning: " that it would write there after a normal end
// that tells its doubts (none otherwise).
inline int RunAsTheProgramDoes(
    const World& world, std::string& diagnostic,
    std::optional<std::vector<std::string>>& warnings) {
  using namespace borderwright;
  const ConsoleFlags flags{};
  StartConsole(flags);
  RunRecord progress;
  const auto report = [&](const RunError& error) {
    const int status = ReportRunError(error, flags);
    diagnostic = DiagnosticLine(error, progress);
    return status;
  };
  bool reported = false;
  const int status = RunOrReport({.time_of_day = world.time_of_day,
                                  .lock_timeout_ms = kLockTimeoutMs,
                                  .root_run = RootRun(),
                                  .record = &progress},
                                 [&](const RunError& error) {
                                   reported = true;
                                   return report(error);
                                 });
  if (!reported && TellsDoubts(progress))
    warnings = DoubtLines(progress, DoubtScope::Run);
  return status;
}

// The warnings of a run that ended normally and told its doubts: each one
// line of printable UTF-8, each among the check's warning lines, and what
// the check says beyond them is only who owns a file.
inline void CheckWarnings(const std::vector<std::string>& warnings,
                          const std::string& check_output) {
  std::vector<std::string> checked;
  for (std::size_t at = 0; at < check_output.size();) {
    std::size_t end = check_output.find('\n', at);
    if (end == std::string::npos) end = check_output.size();
    const std::string line = check_output.substr(at, end - at);
    if (line.starts_with("warning: ")) checked.push_back(line.substr(9));
    at = end + 1;
  }
  for (const std::string& warning : warnings) {
    Check(borderwright::EscapedForLine(warning) == warning &&
              warning.starts_with("/"),
          "a warning is no line of printable UTF-8 naming its file", warning);
    Check(std::find(checked.begin(), checked.end(), warning) != checked.end(),
          "the run warns of what the check does not", warning);
  }
  for (const std::string& line : checked) {
    if (std::find(warnings.begin(), warnings.end(), line) != warnings.end())
      continue;
    const bool owner =
        line.find(": belongs to user ") != std::string::npos ||
        line.find(": is a symbolic link of user ") != std::string::npos;
    Check(owner,
          "the check warns of what the run that told its doubts does not",
          line);
  }
}

inline void CheckDiagnostic(const std::string& line) {
  Check(line.starts_with("borderwright: ") && line.size() > 20,
        "the diagnostic does not begin with the program's name", line);
  Check(borderwright::EscapedForLine(line) == line,
        "the diagnostic holds a control byte or a byte that is not UTF-8",
        line);
  // The subject, then at least what happened.
  Check(line.find(": ", 14) != std::string::npos,
        "the diagnostic says nothing after its subject", line);
}

inline void CheckFiles(const Layout& layout,
                       const std::optional<Expected>& expected,
                       const Ending& ending, const TreeSnapshot& before,
                       const TreeSnapshot& after) {
  const std::string old_message =
      layout.message_bytes.empty() ? "" : before.at(layout.message_bytes).bytes;
  const std::string old_framed =
      layout.framed_bytes.empty() ? "" : before.at(layout.framed_bytes).bytes;
  auto bytes_after = [&](const std::string& path) {
    auto found = after.find(path);
    Check(found != after.end() && S_ISREG(found->second.mode),
          "a file of the run is gone or no longer a regular file", path);
    return found->second.bytes;
  };
  const std::string new_message =
      layout.message_bytes.empty() ? "" : bytes_after(layout.message_bytes);
  const std::string new_framed =
      layout.framed_bytes.empty() ? "" : bytes_after(layout.framed_bytes);

  // Nothing else changed, and nothing was left beside the files but the
  // lock file, which the first run in a directory makes empty.
  const std::string lock =
      std::string("work/") + borderwright::host::kLockFileName;
  for (const auto& [path, entry] : after) {
    if (path == layout.message_bytes || path == layout.framed_bytes) continue;
    if (path == lock && before.count(path) == 0) {
      Check(S_ISREG(entry.mode) && entry.bytes.empty(),
            "the lock file is no empty regular file", path);
      continue;
    }
    auto found = before.find(path);
    Check(found != before.end(), "a file was left in the scratch directory",
          path);
    Check(found->second.SameFile(entry),
          "a file the run must not write changed", path);
  }
  for (const auto& [path, entry] : before) {
    Check(after.count(path) == 1, "a file of the scratch directory is gone",
          path);
  }

  // An unchanged run writes nothing: not even the same bytes again.
  if (ending.kind == Expected::Ending::Unchanged) {
    for (const std::string& path :
         {layout.message_bytes, layout.framed_bytes}) {
      if (path.empty()) continue;
      Check(before.at(path).SameFile(after.at(path)),
            "an unchanged run rewrote a file", path);
    }
  }
  if (expected) {
    Check(new_message == expected->message, "auto.msg differs from the model",
          new_message);
    Check(new_framed == expected->framed, "auto.tmp differs from the model",
          new_framed);
    return;
  }
  // The weaker property.
  if (ending.kind == Expected::Ending::Unchanged) {
    Check(new_message == old_message, "an unchanged run wrote auto.msg",
          new_message);
    Check(new_framed == old_framed, "an unchanged run wrote auto.tmp",
          new_framed);
    return;
  }
  if (new_message != old_message || ending.kind == Expected::Ending::Changed) {
    const Framing copy = LineCopy(new_framed);
    Check(copy.error == 0 && new_message == copy.framed,
          "auto.msg is neither its old bytes nor the copy of the new auto.tmp",
          new_message);
  }
}

}  // namespace run_fuzz
