// Covers: src/host/replacement.cc, src/run/frame_message.cc, src/host/lock.cc,
//   src/run/run_sequence.cc

// The soak test: the message system and the runs at once, for a while, in
// one scratch working directory. A writer keeps putting new numbered
// messages in place of auto.msg at random moments while runs of the program
// are started in a loop, four at once.
//
//   soak PROGRAM SECONDS rename|inplace [--count-losses] [--writer-locks]
//
// rename: the writer writes each message under another name and renames it
// over auto.msg, as the message system should. An observer reads auto.msg
// all the while: every content it sees must be a message the writer wrote,
// or that message framed exactly once; never a mix of two, never framed
// twice. Before each new message the writer looks at what stands there: a
// message older than its last one (for longer than an undone exchange takes)
// is a loss, a written message gone without a later one replacing it.
// inplace: the writer empties auto.msg and writes the new message into it;
// only the end state is checked. With --writer-locks the writer holds the
// runs' lock (the lock file in the working directory) while it puts a
// message in.
//
// After the writer stops, one more run must leave its last message framed
// once, in auto.msg and in auto.tmp. Prints the counts; the exit code is 1
// when anything was wrong (losses only without --count-losses, which
// measures them instead), 2 for a usage or set-up error.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRunsAtOnce = 4;
// A message older than the writer's last one that is still there after this
// long was not put back by an undone exchange: it is a loss.
constexpr auto kSettle = std::chrono::milliseconds(250);
// The writer's pause before each new message is drawn from 0 to this.
constexpr int kMaxPauseMicroseconds = 8000;

std::string Header(long number) { return "Message " + std::to_string(number); }

// The body line varies in length with the number, so that no two messages
// in a row have the same size.
std::string Body(long number) {
  return "body of " + std::to_string(number) + std::string(number % 5, '.');
}

std::string Message(long number) {
  return Header(number) + "\r\n" + Body(number) + "\r\n";
}

// The message framed with the border below: header, top line, the body
// between the edges filled to 40 columns, bottom line.
std::string Framed(long number) {
  const std::string body = Body(number);
  return Header(number) + "\r\nT\r\n| " + body +
         std::string(40 - body.size(), ' ') + "|\r\nB\r\n";
}

const char kBorder[] = "1,1\r\nT\r\n|,|\r\nB\r\n";

// Which of the writer's messages a content of auto.msg is, as written or
// framed exactly once; -1 for anything else (a mix of two, a message framed
// twice, a torn file).
long MessageNumber(const std::string& content) {
  const std::string prefix = "Message ";
  if (content.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::size_t end = content.find('\r');
  if (end == std::string::npos) return -1;
  char* stop = nullptr;
  const long number = std::strtol(content.c_str() + prefix.size(), &stop, 10);
  if (stop != content.c_str() + end || number < 0) return -1;
  if (content == Message(number) || content == Framed(number)) return number;
  return -1;
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Shows the bytes of a content readably, for a report of what was wrong.
std::string Shown(const std::string& content) {
  std::string shown;
  for (char c : content) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

struct Soak {
  std::string program;
  fs::path directory;
  fs::path message;
  bool in_place = false;
  bool writer_locks = false;

  std::atomic<bool> writing{true};
  std::atomic<bool> running{true};
  std::atomic<long> latest{0};  // the last message whose writing has ended

  std::atomic<long> runs{0};
  std::atomic<long> changed_runs{0};
  std::atomic<long> refused_runs{0};  // "Permission denied": changed meanwhile
  // Reports of a message read while it was written in place.
  std::atomic<long> other_reports{0};
  std::atomic<long> samples{0};
  std::atomic<long> passing_older{0};  // an older message seen for a moment
  std::atomic<long> losses{0};

  std::mutex mutex;
  std::vector<std::string> faults;

  void Fault(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    if (faults.size() < 20) faults.push_back(what);
  }

  // One run of the program in the working directory, its standard input
  // from /dev/null; returns what it wrote, or nothing when it did not end
  // with an exit status: 0 after its orderly end, 5 to 76 (the error's
  // number) after a report.
  std::optional<std::string> Run() {
    const fs::path output_path =
        directory / ("output-" + std::to_string(runs.fetch_add(1)) + ".txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      Fault("cannot start " + program);
      return std::nullopt;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::optional<std::string> output = ReadFile(output_path);
    fs::remove(output_path);
    const bool reported =
        output && output->find(" in module TOLP") != std::string::npos;
    const bool as_it_should =
        WIFEXITED(status) &&
        (reported ? WEXITSTATUS(status) >= 5 && WEXITSTATUS(status) <= 76
                  : WEXITSTATUS(status) == 0);
    if (!as_it_should) {
      Fault("a run ended with status " + std::to_string(status) +
            (reported ? " after a report" : " without a report"));
      return std::nullopt;
    }
    // A run that refused a message written meanwhile ends with 70.
    if (reported &&
        output->find("Permission denied in module TOLP") != std::string::npos &&
        WEXITSTATUS(status) != 70) {
      Fault("a run that reported \"Permission denied\" ended with status " +
            std::to_string(WEXITSTATUS(status)));
    }
    return output;
  }

  void Runner() {
    while (running) {
      const std::optional<std::string> output = Run();
      if (!output) continue;
      const std::size_t report = output->find(" in module TOLP");
      if (report != std::string::npos) {
        // A message that changed while the run framed it is refused and
        // stays for the next run. A message written in place may also be
        // read empty or half written, and fail in any way; otherwise any
        // other report is a fault.
        if (output->find("Permission denied in module TOLP") !=
            std::string::npos) {
          ++refused_runs;
        } else if (in_place) {
          ++other_reports;
        } else {
          const std::size_t line = output->rfind("\r\n", report);
          Fault("a run reported: " +
                output->substr(line + 2, report - line - 2));
        }
      } else if (output->find(" border file.") != std::string::npos) {
        ++changed_runs;
      }
    }
  }

  // Looks at what auto.msg holds: the number of its message, or a fault
  // and -1 when it is none of the messages.
  long Look(const char* who) {
    const std::optional<std::string> content = ReadFile(message);
    if (!content) {
      Fault(std::string(who) + ": auto.msg was missing");
      return -1;
    }
    const long number = MessageNumber(*content);
    if (number < 0) {
      Fault(std::string(who) +
            ": auto.msg held neither a message nor one framed once: " +
            Shown(*content));
    }
    return number;
  }

  void Observer() {
    while (writing) {
      const long before = latest;
      const long seen = Look("observer");
      ++samples;
      if (seen >= 0 && seen < before) ++passing_older;
    }
  }

  // Whether message `number` or a later one stands in auto.msg, looked at
  // again for a while: an undone exchange puts a newer message back within
  // microseconds, a loss stays.
  void CheckNothingLost(long number) {
    const auto deadline = Clock::now() + kSettle;
    for (;;) {
      const long seen = Look("writer");
      if (seen < 0 || seen >= number) return;
      if (Clock::now() > deadline) {
        ++losses;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  void Writer(double seconds) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(0, kMaxPauseMicroseconds);
    const fs::path staged = directory / "msgs" / "incoming.msg";
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    long number = latest;
    while (Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
      if (!in_place) CheckNothingLost(number);
      ++number;
      bool written = false;
      if (in_place) {
        // Emptied first, then written: a run may read it empty or half done.
        const int fd = open(message.c_str(), O_WRONLY | O_TRUNC);
        const std::string bytes = Message(number);
        written = fd >= 0 && write(fd, bytes.data(), bytes.size()) ==
                                 static_cast<ssize_t>(bytes.size());
        if (fd >= 0) close(fd);
      } else {
        written = WriteFile(staged, Message(number));
        // Under the runs' lock no run is between its last look at the
        // message and its rename: the lock file, as the runs make it.
        const int lock =
            writer_locks ? open((directory / ".borderwright.lock").c_str(),
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
                         : -1;
        if (lock >= 0) flock(lock, LOCK_EX);
        written = written && rename(staged.c_str(), message.c_str()) == 0;
        if (lock >= 0) close(lock);
      }
      if (!written) {
        Fault("the writer could not write message " + std::to_string(number));
        break;
      }
      latest = number;
    }
    if (!in_place) CheckNothingLost(number);
    writing = false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: soak PROGRAM SECONDS rename|inplace [--count-losses] "
                 "[--writer-locks]\n");
    return 2;
  }
  Soak soak;
  soak.program = fs::absolute(argv[1]).string();
  const double seconds = std::atof(argv[2]);
  const std::string phase = argv[3];
  bool count_losses = false;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--count-losses") {
      count_losses = true;
    } else if (option == "--writer-locks") {
      soak.writer_locks = true;
    } else {
      return 2;
    }
  }
  if (phase != "rename" && phase != "inplace") return 2;
  soak.in_place = phase == "inplace";

  std::string pattern =
      (fs::temp_directory_path() / "borderwright-soak-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  soak.directory = pattern;
  soak.message = soak.directory / "msgs" / "auto.msg";
  fs::create_directory(soak.directory / "msgs");
  // TOLP.CFG is a run's instructions: a run as root takes it only when
  // nobody else may write it, whatever the umask.
  if (!WriteFile(soak.directory / "TOLP.CFG", "msgs\r\nplain.brd\r\n") ||
      !WriteFile(soak.directory / "plain.brd", kBorder) ||
      !WriteFile(soak.directory / "auto.tmp", "an older message, framed\r\n") ||
      !WriteFile(soak.message, Message(0))) {
    return 2;
  }
  fs::permissions(soak.directory / "TOLP.CFG",
                  fs::perms::owner_read | fs::perms::owner_write |
                      fs::perms::group_read | fs::perms::others_read);

  std::vector<std::thread> runners;
  for (int i = 0; i < kRunsAtOnce; ++i)
    runners.emplace_back([&] { soak.Runner(); });
  std::thread observer;
  if (!soak.in_place) observer = std::thread([&] { soak.Observer(); });
  soak.Writer(seconds);
  if (observer.joinable()) observer.join();
  soak.running = false;
  for (std::thread& runner : runners) runner.join();

  // The writer has stopped: one more run frames its last message, once.
  const long last = soak.latest;
  soak.Run();
  const std::string framed = Framed(last);
  const std::optional<std::string> message = ReadFile(soak.message);
  const std::optional<std::string> framed_copy =
      ReadFile(soak.directory / "auto.tmp");
  const bool end_state = message == framed && framed_copy == framed;
  // Where losses are measured, the last message may be one of them.
  const long left = message ? MessageNumber(*message) : -1;
  const bool last_lost = count_losses && left >= 0 && left < last;
  if (last_lost) {
    std::printf("the last message was lost: auto.msg holds %s\n",
                Shown(*message).c_str());
  } else if (!end_state) {
    soak.Fault("after the last run, auto.msg holds " +
               Shown(message.value_or("nothing")) + " and auto.tmp " +
               Shown(framed_copy.value_or("nothing")) + ", message " +
               std::to_string(last) + " framed once expected");
  }
  for (const auto& entry : fs::directory_iterator(soak.directory / "msgs")) {
    const std::string name = entry.path().filename().string();
    if (name != "auto.msg" && name != "incoming.msg")
      soak.Fault("left behind: " + name);
  }

  std::printf(
      "soak %s, %s: %ld runs (%ld framed, %ld refused a message changed\n"
      "  meanwhile, %ld other reports), %ld messages, %ld looks at auto.msg\n"
      "  (%ld saw an older message for a moment), %ld losses\n",
      phase.c_str(), argv[1], soak.runs.load(), soak.changed_runs.load(),
      soak.refused_runs.load(), soak.other_reports.load(), last,
      soak.samples.load(), soak.passing_older.load(), soak.losses.load());
  for (const std::string& fault : soak.faults)
    std::printf("  fault: %s\n", fault.c_str());
  std::error_code ignored;
  fs::remove_all(soak.directory, ignored);
  const bool lost = soak.losses > 0 && !count_losses;
  return soak.faults.empty() && !lost ? 0 : 1;
}
