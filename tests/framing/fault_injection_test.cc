// A failing disk and a killed run, for real: strace makes one system call of
// a framing run fail or delivers a signal there, at every write, flush,
// rename, open and close of the run in turn. Whatever happens, the message
// file and the framed copy are each either as before or as the finished run
// leaves them, and the next run finishes the job.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "failure/messages.h"
#include "framing/message_fixture.h"

namespace borderwright::testing {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";
const char* const kTracedCalls = "write,fsync,rename,renameat,renameat2,openat,close";

// One system call of the probe run: its name and which call of that name it
// was (counting from 1, as strace's when= does).
struct Call {
  std::string name;
  int number = 0;
  std::string line;
};

// The calls of an undisturbed run, from the first opening of the message
// file on (what comes before touches neither file).
std::vector<Call> CallsOfFramingRun() {
  MessageSetup setup;
  const std::string trace = (setup.path() / "trace.out").string();
  ProgramResult probe = RunProgram({kStrace, "-f", "-o", trace, "-e",
                                    std::string("trace=") + kTracedCalls,
                                    BORDERWRIGHT_BINARY},
                                   setup.path());
  EXPECT_EQ(setup.message(), ExampleFramed()) << probe.output;
  std::ifstream in(trace);
  const std::regex call_line(R"(^\d+\s+([a-z0-9_]+)\()");
  std::map<std::string, int> numbers;
  std::vector<Call> calls;
  bool framing = false;
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, call_line)) continue;
    Call call{match[1], ++numbers[match[1]], line};
    if (call.name == "openat" && line.find("auto.msg") != std::string::npos) framing = true;
    if (framing) calls.push_back(call);
  }
  EXPECT_TRUE(framing) << "the probe run never opened the message file";
  return calls;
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

// Runs the program once with `tamper` (error=... or signal=...) at `call`,
// checks both files and the strays, then runs it once more undisturbed and
// checks that the job is done.
void RunDisturbedAt(const Call& call, const std::string& tamper) {
  const std::string context = call.name + " #" + std::to_string(call.number) + " " +
                              tamper + ": " + call.line;
  MessageSetup setup;
  ProgramResult disturbed = RunProgram(
      {kStrace, "-f", "-o", "/dev/null", "-e", "trace=" + call.name, "-e",
       "inject=" + call.name + ":" + tamper + ":when=" + std::to_string(call.number),
       BORDERWRIGHT_BINARY},
      setup.path());
  const std::string message = setup.message();
  const std::string framed = setup.framed();
  EXPECT_TRUE(message == ExampleMessage() || message == ExampleFramed())
      << context << "\nmessage file: " << message;
  EXPECT_TRUE(framed == kOldFramedCopy || framed == ExampleFramed())
      << context << "\nframed copy: " << framed;
  // The message file is written back only after the framed copy is in
  // place; the other way round the next run would frame it twice.
  if (message == ExampleFramed()) {
    EXPECT_EQ(framed, ExampleFramed()) << context;
  }
  const bool killed = tamper == "signal=SIGKILL";
  if (!killed) {
    EXPECT_TRUE(setup.Strays().empty()) << context;
    // A run that did not finish the job never passes for one that did.
    const bool signalled = tamper.rfind("signal=", 0) == 0;
    if (!signalled && !(message == ExampleFramed() && framed == ExampleFramed())) {
      EXPECT_TRUE(HasAnyReport(disturbed.output)) << context << "\n" << disturbed.output;
    }
  }

  ProgramResult next = setup.Run();
  EXPECT_FALSE(HasAnyReport(next.output)) << context << "\nnext run: " << next.output;
  EXPECT_EQ(setup.message(), ExampleFramed()) << context << " (next run)";
  EXPECT_EQ(setup.framed(), ExampleFramed()) << context << " (next run)";
}

const std::map<std::string, std::string> kFailureOf = {
    {"write", "error=ENOSPC"},  {"fsync", "error=EIO"},
    {"rename", "error=ENOSPC"}, {"renameat", "error=ENOSPC"},
    {"renameat2", "error=ENOSPC"}, {"openat", "error=ENOSPC"},
    {"close", "error=EIO"}};

TEST(FaultInjection, FullDiskAtEveryWrite) {
  std::vector<Call> writes = CallsNamed(CallsOfFramingRun(), {"write"});
  EXPECT_FALSE(writes.empty());
  for (const Call& call : writes) RunDisturbedAt(call, kFailureOf.at(call.name));
}

TEST(FaultInjection, FailureAtEveryFlushRenameOpenAndClose) {
  std::vector<Call> calls = CallsNamed(
      CallsOfFramingRun(), {"fsync", "rename", "renameat", "renameat2", "openat", "close"});
  EXPECT_FALSE(CallsNamed(calls, {"fsync"}).empty());
  EXPECT_FALSE(CallsNamed(calls, {"rename", "renameat", "renameat2"}).empty());
  for (const Call& call : calls) RunDisturbedAt(call, kFailureOf.at(call.name));
}

TEST(FaultInjection, KillAtEveryCall) {
  for (const Call& call : CallsOfFramingRun()) RunDisturbedAt(call, "signal=SIGKILL");
}

TEST(FaultInjection, InterruptAndTerminateAtEveryFlushAndRename) {
  std::vector<Call> calls = CallsNamed(
      CallsOfFramingRun(), {"write", "fsync", "rename", "renameat", "renameat2"});
  const char* const signals[] = {"signal=SIGINT", "signal=SIGTERM", "signal=SIGHUP"};
  int turn = 0;
  for (const Call& call : calls) RunDisturbedAt(call, signals[turn++ % 3]);
}

// Another program writes a new message while a run frames the old one; the
// run is held in its flush before the framed copy's rename, or before the
// message file's, while the new message goes in.
struct RaceCase {
  const char* name;
  int rename_number;  // the flush before this rename holds the run
  bool rewrite_in_place;
};

TEST(FaultInjection, NewMessageWrittenDuringFramingSurvives) {
  const std::vector<Call> calls = CallsOfFramingRun();
  // The flush just before each rename, by its number among the flushes.
  std::vector<int> flush_before_rename;
  int last_flush = 0;
  for (const Call& call : calls) {
    if (call.name == "fsync") last_flush = call.number;
    if (call.name.rfind("rename", 0) == 0) flush_before_rename.push_back(last_flush);
  }
  ASSERT_EQ(flush_before_rename.size(), 2u);

  const RaceCase cases[] = {
      {.name = "before the framed copy is replaced, rewritten in place",
       .rename_number = 0, .rewrite_in_place = true},
      {.name = "before the framed copy is replaced, renamed in",
       .rename_number = 0, .rewrite_in_place = false},
      {.name = "before the message file is replaced, rewritten in place",
       .rename_number = 1, .rewrite_in_place = true},
      {.name = "before the message file is replaced, renamed in",
       .rename_number = 1, .rewrite_in_place = false},
  };
  const std::string newer = Lines({"Bob", "A newer message"});
  const std::string newer_framed =
      Lines({"Bob", "+" + std::string(41, '-') + "+", "|" + std::string(41, ' ') + "|",
             "| A newer message" + std::string(25, ' ') + "|",
             "+" + std::string(41, '-') + "+"});
  for (const RaceCase& c : cases) {
    MessageSetup setup;
    const int flush = flush_before_rename[static_cast<std::size_t>(c.rename_number)];
    RunningProgram run({kStrace, "-f", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                        "inject=fsync:delay_enter=3000000:when=" + std::to_string(flush),
                        BORDERWRIGHT_BINARY},
                       setup.path());
    // The run is held once its new file has all the framed lines.
    const auto held_directory =
        c.rename_number == 0 ? setup.path() : setup.path() / "msgs";
    ASSERT_TRUE(WaitFor([&] {
      for (const std::string& stray : setup.Strays()) {
        if (std::filesystem::path(stray).parent_path() == held_directory &&
            ReadBytes(stray) == ExampleFramed()) {
          return true;
        }
      }
      return false;
    })) << c.name;
    if (c.rewrite_in_place) {
      WriteBytes(setup.message_path(), newer);
    } else {
      WriteBytes(setup.path() / "msgs" / "new.msg", newer);
      std::filesystem::rename(setup.path() / "msgs" / "new.msg", setup.message_path());
    }
    ProgramResult result = run.Finish();
    EXPECT_TRUE(HasReport(result.output, std::string(MessageText(70))))
        << c.name << ": " << result.output;
    EXPECT_EQ(setup.message(), newer) << c.name;
    EXPECT_EQ(setup.framed(), ExampleFramed()) << c.name;
    EXPECT_TRUE(setup.Strays().empty()) << c.name;

    ProgramResult next = setup.Run();
    EXPECT_FALSE(HasAnyReport(next.output)) << c.name << ": " << next.output;
    EXPECT_EQ(setup.message(), newer_framed) << c.name;
    EXPECT_EQ(setup.framed(), newer_framed) << c.name;
  }
}

}  // namespace
}  // namespace borderwright::testing
