// Covers: src/host/replacement.cc, src/host/signals.cc,
//   src/run/frame_message.cc, src/textfile/channel_table.cc,
//   src/textfile/file_error.cc, src/run/report.cc, src/host/file.cc

// A failing disk and a killed run, for real: strace makes one system call of
// a framing run fail or delivers a signal there, at every write, flush,
// rename, open and close of the run in turn. Whatever happens, the message
// file and the framed copy are each either as before or as the finished run
// leaves them, and the next run finishes the job.

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "failure/messages.h"
#include "run/message_fixture.h"
#include "support/held_run.h"

namespace borderwright::testing {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";
// newfstatat is where the run looks at a file: the last look at the old
// message file comes just before its replacement.
const char* const kTracedCalls =
    "write,fsync,rename,renameat,renameat2,openat,close,newfstatat";

// A message long enough that each of the two files is written out in
// several blocks, so that a fault can also strike halfway through a file.
std::string LongMessage() {
  std::string message = ExampleMessage();
  for (int line = 1; line <= 3500; ++line) {
    message += "Line " + std::to_string(line) + " of a long message\r\n";
  }
  return message;
}

// One system call of the probe run: its name and which call of that name it
// was (counting from 1, as strace's when= does).
struct Call {
  std::string name;
  int number = 0;
  std::string line;
};

// An undisturbed run of `message` framed with `border`: its calls from the
// first opening of the message file on (what comes before touches neither
// file), and the framed message it leaves in both files. The program makes
// no pipe of its own: the writes to a pipe and its closing are the
// sanitizers' probes of memory, where they run, and not the run's.
struct Probe {
  std::vector<Call> calls;
  std::string framed;
};

Probe ProbeFramingRun(const std::string& message,
                      const std::string& border = ExampleBorder()) {
  MessageSetup setup(message, border);
  const std::string trace = (setup.path() / "trace.out").string();
  ProgramResult run = RunProgram(
      {kStrace, "-f", "-o", trace, "-e",
       std::string("trace=pipe,pipe2,") + kTracedCalls, BORDERWRIGHT_BINARY},
      setup.path());
  Probe probe;
  probe.framed = setup.framed();
  EXPECT_FALSE(FindReport(run.output).has_value()) << run.output;
  EXPECT_EQ(setup.message(), probe.framed);
  std::ifstream in(trace);
  const std::regex call_line(R"(^\d+\s+([a-z0-9_]+)\((\d*))");
  const std::regex pipe_ends(R"(^\d+\s+pipe2?\(\[(\d+), (\d+)\])");
  std::map<std::string, int> numbers;
  std::set<std::string> pipe_fds;
  bool framing = false;
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_search(line, match, pipe_ends)) {
      pipe_fds.insert({match[1], match[2]});
      continue;
    }
    if (!std::regex_search(line, match, call_line)) continue;
    Call call{match[1], ++numbers[match[1]], line};
    if (pipe_fds.count(match[2]) != 0) {
      if (call.name == "close") pipe_fds.erase(match[2]);
      continue;
    }
    if (call.name == "openat" && line.find("auto.msg") != std::string::npos)
      framing = true;
    if (framing) probe.calls.push_back(call);
  }
  EXPECT_TRUE(framing) << "the probe run never opened the message file";
  return probe;
}

std::vector<Call> CallsNamed(const std::vector<Call>& calls,
                             std::initializer_list<std::string> names) {
  std::vector<Call> chosen;
  for (const Call& call : calls) {
    for (const std::string& name : names) {
      if (call.name == name) chosen.push_back(call);
    }
  }
  return chosen;
}

// A call as strace wrote it, without the process number, the result and
// the random part of a new file's name, to tell one call from another
// across runs.
std::string CallShape(const std::string& line) {
  static const std::regex process(R"(^\d+\s+)");
  static const std::regex new_file(R"(\.borderwright-[A-Za-z0-9]{6})");
  std::string shape = std::regex_replace(line, process, "");
  shape = std::regex_replace(shape, new_file, ".borderwright-XXXXXX");
  const std::string::size_type result = shape.rfind(" = ");
  return result == std::string::npos ? shape : shape.substr(0, result);
}

// The `number`th call of `name` in a trace of that call alone.
std::string NthCall(const std::string& trace, const std::string& name,
                    int number) {
  std::ifstream in(trace);
  const std::regex call_line("^\\d+\\s+" + name + "\\(");
  int seen = 0;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, call_line) && ++seen == number) return line;
  }
  return "<no such call>";
}

struct EndingSignal {
  const char* tamper;  // as strace delivers it
  int number;
};

// The signals that end a run by default and that it cleans up after: beside
// the three a terminal or a service manager sends, signals that nobody
// means for this run.
const std::array<EndingSignal, 7> kCaughtEndingSignals = {{
    {"signal=SIGINT", SIGINT},
    {"signal=SIGTERM", SIGTERM},
    {"signal=SIGHUP", SIGHUP},
    {"signal=SIGALRM", SIGALRM},
    {"signal=SIGUSR1", SIGUSR1},
    {"signal=SIGPWR", SIGPWR},
    // strace counts the real-time signals from the kernel's first
    {"signal=SIGRT_2", SIGRTMIN},
}};

// The number of the signal that `tamper` delivers, or 0.
int SignalOf(const std::string& tamper) {
  if (tamper == "signal=SIGKILL") return SIGKILL;
  for (const EndingSignal& ending : kCaughtEndingSignals) {
    if (tamper == ending.tamper) return ending.number;
  }
  return 0;
}

// Runs the program once on `message` and `border` with `tamper` (error=...
// or signal=...) at `call`, checks both files and the strays, then runs it
// once more undisturbed and checks that the job is done: both files
// `framed`. Returns the disturbed run.
ProgramResult RunDisturbedAt(const Call& call, const std::string& tamper,
                             const std::string& message,
                             const std::string& framed,
                             const std::string& border = ExampleBorder()) {
  const std::string context = call.name + " #" + std::to_string(call.number) +
                              " " + tamper + ": " + call.line;
  MessageSetup setup(message, border);
  const std::string trace = (setup.path() / "trace.out").string();
  ProgramResult disturbed =
      RunProgram({kStrace, "-f", "-o", trace, "-e", "trace=" + call.name, "-e",
                  "inject=" + call.name + ":" + tamper +
                      ":when=" + std::to_string(call.number),
                  BORDERWRIGHT_BINARY},
                 setup.path());
  // The disturbance struck the very call the probe run saw, or this run
  // proves nothing.
  const std::string struck = NthCall(trace, call.name, call.number);
  EXPECT_EQ(CallShape(struck), CallShape(call.line)) << context;
  if (SignalOf(tamper) != 0) {
    EXPECT_EQ(disturbed.signal_number, SignalOf(tamper)) << context;
  } else {
    EXPECT_NE(struck.find("(INJECTED)"), std::string::npos) << context << "\n"
                                                            << struck;
  }
  const std::string message_after = setup.message();
  const std::string framed_after = setup.framed();
  EXPECT_TRUE(message_after == message || message_after == framed)
      << context << "\nmessage file of " << message_after.size() << " bytes";
  EXPECT_TRUE(framed_after == kOldFramedCopy || framed_after == framed)
      << context << "\nframed copy of " << framed_after.size() << " bytes";
  // The message file is written back only after the framed copy is in
  // place; the other way round the next run would frame it twice.
  if (message_after == framed) {
    EXPECT_EQ(framed_after, framed) << context;
  }
  const bool killed = tamper == "signal=SIGKILL";
  if (!killed) {
    EXPECT_TRUE(setup.Strays().empty()) << context;
    // A run that did not finish the job never passes for one that did.
    const bool signalled = tamper.rfind("signal=", 0) == 0;
    if (!signalled && !(message_after == framed && framed_after == framed)) {
      EXPECT_TRUE(FindReport(disturbed.output).has_value()) << context << "\n"
                                                            << disturbed.output;
    }
  }

  ProgramResult next = setup.Run();
  EXPECT_FALSE(FindReport(next.output).has_value())
      << context << "\nnext run: " << next.output;
  EXPECT_TRUE(setup.message() == framed) << context << " (next run)";
  EXPECT_TRUE(setup.framed() == framed) << context << " (next run)";
  return disturbed;
}

// Every call of `names` in a run of the long message, disturbed in turn.
void DisturbEach(std::initializer_list<std::string> names,
                 const std::function<std::string(const Call&)>& tamper) {
  const std::string message = LongMessage();
  const Probe probe = ProbeFramingRun(message);
  int file_writes = 0;
  for (const Call& call : CallsNamed(probe.calls, {"write"})) {
    if (call.line.find("write(1,") == std::string::npos) ++file_writes;
  }
  ASSERT_GE(file_writes, 4) << "each file should take several write-outs";
  const std::vector<Call> calls = CallsNamed(probe.calls, names);
  ASSERT_FALSE(calls.empty());
  for (const Call& call : calls)
    RunDisturbedAt(call, tamper(call), message, probe.framed);
}

const std::map<std::string, std::string> kFailureOf = {
    {"write", "error=ENOSPC"},     {"fsync", "error=EIO"},
    {"rename", "error=ENOSPC"},    {"renameat", "error=ENOSPC"},
    {"renameat2", "error=ENOSPC"}, {"openat", "error=ENOSPC"},
    {"close", "error=EIO"}};

TEST(FaultInjection, FullDiskAtEveryWrite) {
  DisturbEach({"write"},
              [](const Call&) { return std::string("error=ENOSPC"); });
}

// The border blocks are copied alike, but a block that ends too soon and a
// full disk while a block is written are reported at addresses of their
// own: the top block's read and write and the bottom block's read and write
// make four addresses.
TEST(FaultInjection, EachBorderBlockReadAndWriteHasItsOwnAddress) {
  // Three lines of 30,000 bytes in each block: the framed copy's first
  // write-out falls in the top block, its second in the bottom block.
  const std::string top(30000, 'T'), bottom(30000, 'B');
  const std::string border =
      Lines({"3,3", top, top, top, "|,|", bottom, bottom, bottom});
  const std::string message = Lines({"H", "hi"});
  const Probe probe = ProbeFramingRun(message, border);
  std::vector<Call> file_writes;
  for (const Call& call : CallsNamed(probe.calls, {"write"})) {
    if (call.line.find("write(1,") == std::string::npos)
      file_writes.push_back(call);
  }
  ASSERT_GE(file_writes.size(), 2u);
  std::map<std::string, std::string> case_at;
  const auto note = [&](const std::string& output, int error,
                        const std::string& name) {
    const std::optional<Report> report = FindReport(output);
    ASSERT_TRUE(report.has_value()) << name << ": " << output;
    EXPECT_EQ(report->text, MessageText(error)) << name;
    const auto [first, fresh] = case_at.emplace(report->address, name);
    EXPECT_TRUE(fresh) << name << " reports at " << report->address << " as "
                       << first->second << " does";
  };
  const struct {
    const char* name;
    const Call& call;
  } full_disks[] = {{"top block written", file_writes[0]},
                    {"bottom block written", file_writes[1]}};
  for (const auto& c : full_disks) {
    note(RunDisturbedAt(c.call, "error=ENOSPC", message, probe.framed, border)
             .output,
         61, c.name);
  }
  const struct {
    const char* name;
    std::string border;
  } short_blocks[] = {
      {"top block short", Lines({"3,3", top, top})},
      {"bottom block short", Lines({"3,3", top, top, top, "|,|", bottom})},
  };
  for (const auto& c : short_blocks) {
    MessageSetup setup(message, c.border);
    const ProgramResult run = setup.Run();
    EXPECT_EQ(run.exit_code, 62) << c.name;
    note(run.output, 62, c.name);
    EXPECT_EQ(setup.message(), message) << c.name;
    EXPECT_EQ(setup.framed(), kOldFramedCopy) << c.name;
  }
  EXPECT_EQ(case_at.size(), 4u);
}

TEST(FaultInjection, FailureAtEveryFlushRenameOpenAndClose) {
  DisturbEach({"fsync", "rename", "renameat", "renameat2", "openat", "close"},
              [](const Call& call) { return kFailureOf.at(call.name); });
}

TEST(FaultInjection, KillAtEveryCall) {
  DisturbEach(
      {"write", "fsync", "rename", "renameat", "renameat2", "openat", "close"},
      [](const Call&) { return std::string("signal=SIGKILL"); });
}

// Gives the signals of kCaughtEndingSignals their default action in this
// process, and so in the runs it starts, for as long as it lives: a test
// started in the background of a script inherits them ignored, and the run
// keeps a signal ignored that whoever started it ignored.
class DefaultTerminationSignals {
 public:
  DefaultTerminationSignals() {
    for (std::size_t i = 0; i < kCaughtEndingSignals.size(); ++i) {
      previous_[i] = signal(kCaughtEndingSignals[i].number, SIG_DFL);
    }
  }
  ~DefaultTerminationSignals() {
    for (std::size_t i = 0; i < kCaughtEndingSignals.size(); ++i) {
      signal(kCaughtEndingSignals[i].number, previous_[i]);
    }
  }
  DefaultTerminationSignals(const DefaultTerminationSignals&) = delete;
  DefaultTerminationSignals& operator=(const DefaultTerminationSignals&) =
      delete;

 private:
  std::array<sighandler_t, kCaughtEndingSignals.size()> previous_{};
};

TEST(FaultInjection, InterruptAndTerminateAtEveryWriteFlushAndRename) {
  const DefaultTerminationSignals defaults;
  std::size_t turn = 0;
  DisturbEach(
      {"write", "fsync", "rename", "renameat", "renameat2"}, [&](const Call&) {
        return std::string(
            kCaughtEndingSignals[turn++ % kCaughtEndingSignals.size()].tamper);
      });
}

// A file-size limit stops the framed copy short as a full disk does: the
// run reports it instead of being killed by the host with its new file left
// beside the old one.
struct SizeLimitCase {
  const char* name;
  int limit_bytes;
};

TEST(FaultInjection, FileSizeLimitIsAFullDisk) {
  const std::string message = LongMessage();
  const SizeLimitCase cases[] = {
      {.name = "met while the lines are written", .limit_bytes = 1000},
      {.name = "met by the last write-out at the close", .limit_bytes = 150000},
  };
  for (const SizeLimitCase& c : cases) {
    MessageSetup setup(message);
    ProgramResult limited = RunProgram(
        {"/usr/bin/prlimit", "--fsize=" + std::to_string(c.limit_bytes),
         BORDERWRIGHT_BINARY},
        setup.path());
    EXPECT_EQ(limited.signal_number, 0) << c.name;
    EXPECT_EQ(ReportText(limited.output), MessageText(61))
        << c.name << ": " << limited.output;
    EXPECT_EQ(limited.exit_code, 61) << c.name;
    EXPECT_EQ(
        limited.error_output,
        "borderwright: " +
            (std::filesystem::canonical(setup.path()) / "auto.tmp").string() +
            ": cannot be written while writing the new framed copy: it "
            "would grow beyond the largest file the run may write "
            "(ulimit -f); the old file stays\n")
        << c.name;
    EXPECT_EQ(setup.message(), message) << c.name;
    EXPECT_EQ(setup.framed(), kOldFramedCopy) << c.name;
    EXPECT_TRUE(setup.Strays().empty()) << c.name;

    ProgramResult next = setup.Run();
    EXPECT_FALSE(FindReport(next.output).has_value())
        << c.name << ": " << next.output;
    EXPECT_EQ(setup.message(), setup.framed()) << c.name;
    EXPECT_NE(setup.framed(), kOldFramedCopy) << c.name;
  }
}

// Whether the run has written the whole framed message to its new file in
// `directory`.
bool FramedCopyWrittenIn(const MessageSetup& setup,
                         const std::filesystem::path& directory) {
  for (const std::string& stray : setup.Strays()) {
    if (std::filesystem::path(stray).parent_path() == directory &&
        ReadBytes(stray) == ExampleFramed()) {
      return true;
    }
  }
  return false;
}

// The last look at a file before the `index`th rename of the probe run.
Call LastLookBeforeRename(const std::vector<Call>& calls, std::size_t index) {
  Call look;
  std::size_t renames = 0;
  for (const Call& call : calls) {
    if (call.name.rfind("rename", 0) == 0 && renames++ == index) break;
    if (call.name == "newfstatat") look = call;
  }
  return look;
}

// The call of the probe run with that name and number.
Call ProbeCall(const std::vector<Call>& calls, const std::string& name,
               int number) {
  for (const Call& call : calls) {
    if (call.name == name && call.number == number) return call;
  }
  return Call{name, number, "<not in the probe run>"};
}

// Another program writes a new message while a run frames the old one; the
// run is held after its flush before the framed copy's rename, or before
// the message file's, while the new message goes in.
struct RaceCase {
  const char* name;
  int rename_number;  // the flush before this rename holds the run
  bool rewrite_in_place;
  bool same_size = false;  // only the modification time tells the two apart
  // Held after the last look at the old file instead, just before the
  // rename.
  bool hold_after_last_look = false;
  // Run as the service's first run is, which exits with 0 after the same
  // report and diagnostic, since the service's second run frames the newer
  // message.
  bool newer_message_ok = false;
};

// The worked example's message or framed copy from another sender, with a
// name as long as the first.
std::string FromCarol(std::string text) {
  return text.replace(text.find("Alice"), 5, "Carol");
}

TEST(FaultInjection, NewMessageWrittenDuringFramingSurvives) {
  const std::vector<Call> calls = ProbeFramingRun(ExampleMessage()).calls;
  // The flush just before each rename, by its number among the flushes.
  std::vector<int> flush_before_rename;
  int last_flush = 0;
  for (const Call& call : calls) {
    if (call.name == "fsync") last_flush = call.number;
    if (call.name.rfind("rename", 0) == 0)
      flush_before_rename.push_back(last_flush);
  }
  ASSERT_EQ(flush_before_rename.size(), 2u);

  const RaceCase cases[] = {
      {.name = "before the framed copy is replaced, rewritten in place",
       .rename_number = 0,
       .rewrite_in_place = true},
      {.name = "before the framed copy is replaced, renamed in",
       .rename_number = 0,
       .rewrite_in_place = false,
       .newer_message_ok = true},
      {.name = "before the message file is replaced, rewritten in place",
       .rename_number = 1,
       .rewrite_in_place = true},
      {.name = "before the message file is replaced, renamed in",
       .rename_number = 1,
       .rewrite_in_place = false},
      {.name =
           "before the message file is replaced, rewritten in place, same size",
       .rename_number = 1,
       .rewrite_in_place = true,
       .same_size = true},
      {.name = "as the message file is replaced, renamed in",
       .rename_number = 1,
       .rewrite_in_place = false,
       .hold_after_last_look = true,
       .newer_message_ok = true},
      {.name = "as the message file is replaced, rewritten in place",
       .rename_number = 1,
       .rewrite_in_place = true,
       .hold_after_last_look = true},
  };
  for (const RaceCase& c : cases) {
    const std::string newer = c.same_size ? FromCarol(ExampleMessage())
                                          : Lines({"Bob", "A newer message"});
    const std::string newer_framed =
        c.same_size ? FromCarol(ExampleFramed())
                    : Lines({"Bob", "+" + std::string(41, '-') + "+",
                             "|" + std::string(41, ' ') + "|",
                             "| A newer message" + std::string(25, ' ') + "|",
                             "+" + std::string(41, '-') + "+"});
    MessageSetup setup;
    const auto index = static_cast<std::size_t>(c.rename_number);
    const Call held =
        c.hold_after_last_look
            ? LastLookBeforeRename(calls, index)
            : ProbeCall(calls, "fsync", flush_before_rename[index]);
    std::vector<std::string> argv = {BORDERWRIGHT_BINARY};
    if (c.newer_message_ok) argv.push_back("--newer-message-ok");
    HeldRun run({{.call = held.name, .number = held.number}}, argv,
                setup.path());
    ASSERT_TRUE(run.WaitUntilHeld()) << c.name << ": " << run.Output();
    EXPECT_EQ(CallShape(run.held_call()), CallShape(held.line)) << c.name;
    // Its new file has all the framed lines by then.
    EXPECT_TRUE(FramedCopyWrittenIn(
        setup, c.rename_number == 0 ? setup.path() : setup.path() / "msgs"))
        << c.name;
    if (c.rewrite_in_place) {
      WriteBytes(setup.message_path(), newer);
    } else {
      WriteBytes(setup.path() / "msgs" / "new.msg", newer);
      std::filesystem::rename(setup.path() / "msgs" / "new.msg",
                              setup.message_path());
    }
    run.Release();
    ProgramResult result = run.Finish();
    EXPECT_EQ(ReportText(result.output), MessageText(70))
        << c.name << ": " << result.output;
    // The framed copy is replaced only while the message is the one framed
    // too, so either replacement tells of the newer message.
    EXPECT_EQ(result.exit_code, c.newer_message_ok ? 0 : 70) << c.name;
    EXPECT_NE(result.error_output.find(
                  ": not replaced: the message system put a newer message in "
                  "its place while the run framed this one; the newer "
                  "message stays, and the next run frames it\n"),
              std::string::npos)
        << c.name << ": " << result.error_output;
    EXPECT_EQ(setup.message(), newer) << c.name;
    EXPECT_EQ(setup.framed(), ExampleFramed()) << c.name;
    EXPECT_TRUE(setup.Strays().empty()) << c.name;

    ProgramResult next = setup.Run();
    EXPECT_FALSE(FindReport(next.output).has_value())
        << c.name << ": " << next.output;
    EXPECT_EQ(setup.message(), newer_framed) << c.name;
    EXPECT_EQ(setup.framed(), newer_framed) << c.name;
  }
}

// The old message cannot be removed once the framed one has taken its
// name: the run ends with the removal's own error, as a write-out's, the
// framed message in place and the old one beside it, which no later run
// removes (another run may own such a file). A Permission denied that is
// no newer message keeps its status under --newer-message-ok.
TEST(FaultInjection, AFailedRemovalOfTheOldMessageIsReported) {
  struct Case {
    const char* failure;
    int error;
    bool newer_message_ok = false;
  } cases[] = {
      {"error=EIO", error::kDeviceIoError},
      {"error=EROFS", error::kPermissionDenied},
      {"error=EROFS", error::kPermissionDenied, true},
  };
  for (const Case& c : cases) {
    MessageSetup setup;
    std::vector<std::string> argv = {
        kStrace,
        "-f",
        "-o",
        "/dev/null",
        "-e",
        "trace=unlinkat",
        "-e",
        std::string("inject=unlinkat:") + c.failure + ":when=1",
        BORDERWRIGHT_BINARY};
    if (c.newer_message_ok) argv.push_back("--newer-message-ok");
    const ProgramResult run = RunProgram(argv, setup.path());
    EXPECT_EQ(ReportText(run.output), MessageText(c.error))
        << c.failure << ": " << run.output;
    EXPECT_EQ(run.exit_code, c.error) << c.failure;
    EXPECT_EQ(setup.message(), ExampleFramed()) << c.failure;
    EXPECT_EQ(setup.framed(), ExampleFramed()) << c.failure;
    const std::vector<std::string> strays = setup.Strays();
    ASSERT_EQ(strays.size(), 1u) << c.failure;
    EXPECT_EQ(std::filesystem::path(strays[0]).parent_path(),
              setup.path() / "msgs")
        << c.failure;
    EXPECT_EQ(ReadBytes(strays[0]), ExampleMessage()) << c.failure;

    const ProgramResult next = setup.Run();
    EXPECT_FALSE(FindReport(next.output).has_value())
        << c.failure << ": " << next.output;
    EXPECT_EQ(setup.Strays(), strays) << c.failure;
  }
}

// Two newer messages, one as the run exchanges the names and one before it
// can undo that: the latest keeps the message file's name and the one it
// superseded is kept beside it, never removed as the run's own file.
TEST(FaultInjection, TwoNewMessagesDuringTheWriteBackLoseNeither) {
  const std::vector<Call> calls = ProbeFramingRun(ExampleMessage()).calls;
  std::vector<Call> renames;
  for (const Call& call : calls) {
    if (call.name.rfind("rename", 0) == 0) renames.push_back(call);
  }
  ASSERT_EQ(renames.size(), 2u);
  const Call& write_back = renames[1];
  const Call last_look = LastLookBeforeRename(calls, 1);
  const std::string first = Lines({"Bob", "A newer message"});
  const std::string second = Lines({"Carol", "The newest message"});
  MessageSetup setup;
  const auto put_message = [&](const std::string& text) {
    WriteBytes(setup.path() / "msgs" / "new.msg", text);
    std::filesystem::rename(setup.path() / "msgs" / "new.msg",
                            setup.message_path());
  };
  HeldRun run({{.call = last_look.name, .number = last_look.number},
               {.call = write_back.name, .number = write_back.number}},
              {BORDERWRIGHT_BINARY}, setup.path());
  // Held after the last look at the old message file, its new content
  // complete: the first newer message comes in before the exchange.
  ASSERT_TRUE(run.WaitUntilHeld()) << run.Output();
  EXPECT_EQ(CallShape(run.held_call()), CallShape(last_look.line));
  EXPECT_TRUE(FramedCopyWrittenIn(setup, setup.path() / "msgs"));
  put_message(first);
  run.Release();
  // Held after the exchange, which has put the framed message under the
  // message file's name: the second comes in before it is undone.
  ASSERT_TRUE(run.WaitUntilHeld()) << run.Output();
  EXPECT_EQ(CallShape(run.held_call()), CallShape(write_back.line));
  ASSERT_EQ(setup.message(), ExampleFramed());
  put_message(second);
  run.Release();
  ProgramResult result = run.Finish();
  EXPECT_EQ(ReportText(result.output), MessageText(70)) << result.output;
  EXPECT_EQ(setup.message(), second);
  const std::vector<std::string> strays = setup.Strays();
  ASSERT_EQ(strays.size(), 1u);
  EXPECT_EQ(ReadBytes(strays[0]), first);
}

}  // namespace
}  // namespace borderwright::testing
