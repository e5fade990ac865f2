// Covers: src/run/run_sequence.cc, src/run/check.cc, src/run/frame_message.cc,
//   src/run/random_border.cc, src/run/diagnostic.cc, src/run/report.cc,
//   src/textfile/field_reader.cc, src/textfile/channel_table.cc,
//   src/textfile/file_name.cc, src/host/name_walk.cc, src/host/replacement.cc,
//   src/host/lock.cc

// Fuzzes the whole run in this process. Each input becomes the files of one
// working directory, in a fresh scratch directory in a tmpfs: TOLP.CFG,
// random.lst, two border files, the message file and the framed copy (each
// of the last two a regular file, a link to a file outside the directory, a
// link to nothing, a directory, missing, a second name of a file outside;
// with planted files also a FIFO or another user's link), mostly
// well-formed CR LF files with some bytes of noise. TOLP.CFG, random.lst
// and plain.brd may each be a link of ours or of another user's, another
// user's file or FIFO, a file its group may write or a second name; the
// message directory a link of ours or of another user's to a directory
// outside; the lock file another user's, a link or a FIFO. The run goes as
// the program runs it (as root when the fuzzer runs as root, obeying only
// root), its standard output captured and its standard input empty, and
// must end by its orderly end or by a report, never otherwise, within a
// bounded time, with the exit status the program gives: 0 after its
// orderly end, the error's number after a report.
//
// A model of the run written from the file syntax alone (scan_model.h for
// the reads, and its own framing, comparison, random choice and names)
// predicts the outcome, the report and the bytes of auto.msg and auto.tmp
// whenever every name the files give is one it knows and every count is a
// plain number. Otherwise the weaker property holds: auto.msg is its old
// bytes or the line-by-line copy of the new auto.tmp, an unchanged run
// writes nothing. Always: the output ends with the outcome text or with
// one report line, no other file of the scratch directory changes, nothing
// is left beside the files but the lock file, no descriptor is left open,
// no channel is open and the directory's lock is free.
//
// Each input is first checked as borderwright --check checks it: that must
// leave every file as it was, and end with the exit status, the report
// (failure address and all) and the diagnostic that the run then gives.
//
// Only RunError is caught, and std::bad_alloc as the program does, so any
// other exception, a crash or a hang is a finding.
//
// world_generation.h makes the world of an input, world_layout.h lays it
// out in a scratch directory, run_model.h predicts the run, run_checks.h
// runs it and checks what it did.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run/check.h"
#include "run_checks.h"
#include "run_model.h"
#include "support/captured_output.h"
#include "support/tree_snapshot.h"
#include "world_generation.h"
#include "world_layout.h"

namespace run_fuzz {

using borderwright::testing::CapturedOutput;
using borderwright::testing::SameFiles;
using borderwright::testing::SnapshotOf;

// The standard input is empty while the object lives, as a run from a
// service's or a hook's has it.
class EmptyInput {
 public:
  EmptyInput() : saved_(dup(STDIN_FILENO)) {
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (saved_ < 0 || null < 0) {
      std::perror("run_fuzz: standard input");
      std::abort();
    }
    dup2(null, STDIN_FILENO);
    close(null);
  }
  ~EmptyInput() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  EmptyInput(const EmptyInput&) = delete;
  EmptyInput& operator=(const EmptyInput&) = delete;

 private:
  int saved_;
};

void Initialize() {
  describe = std::getenv("RUN_FUZZ_DESCRIBE") != nullptr;
  // The model says the root holds no message file; a host where it does
  // keeps that name out of the model.
  struct stat status;
  if (stat("/auto.msg", &status) == 0 || stat("/AUTO.MSG", &status) == 0) {
    std::fprintf(stderr,
                 "run_fuzz: this host has /auto.msg; remove it first\n");
    std::abort();
  }
  std::thread(Watchdog).detach();
}

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<World> generated = Generate(data, size);
  if (!generated) return -1;
  const World& world = *generated;
  const std::optional<Expected> expected = ModelRun(world);
  if (describe) Describe(world, expected);

  const Layout layout = Lay(world);
  const std::string work = layout.root + "/work";
  char previous[4096];
  if (getcwd(previous, sizeof previous) == nullptr ||
      chdir(work.c_str()) != 0) {
    std::perror("run_fuzz: chdir");
    std::abort();
  }
  int other_run = -1;
  if (world.lock_held) {
    other_run = open(borderwright::host::kLockFileName,
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    flock(other_run, LOCK_EX);
  }
  // After the other run made its lock file: the check must not change that
  // either.
  const TreeSnapshot before = SnapshotOf(layout.root);
  borderwright::SetChannelBlockSize(world.block_size);

  // The check, its standard error kept too.
  std::string check_output;
  std::string check_diagnostic;
  int check_code;
  {
    EmptyInput input;
    CapturedOutput captured;
    CapturedOutput error(stderr);
    run_started_ns = Now();
    check_code = borderwright::RunCheck(world.time_of_day, RootRun(), {});
    run_started_ns = 0;
    check_diagnostic = error.Text();
    check_output = captured.Text();
  }
  Check(SameFiles(SnapshotOf(layout.root), before), "the check changed a file");

  std::string output;
  std::string diagnostic;
  std::optional<std::vector<std::string>> warnings;
  int return_code;
  std::set<std::string> descriptors;
  std::set<std::string> left_open;
  {
    EmptyInput input;
    CapturedOutput captured;
    descriptors = OpenDescriptors();
    run_started_ns = Now();
    return_code = RunAsTheProgramDoes(world, diagnostic, warnings);
    run_started_ns = 0;
    left_open = OpenDescriptors();
    output = captured.Text();
  }

  if (other_run >= 0) close(other_run);
  std::vector<int> open_channels;
  for (int channel : {1, 2, 3, 25}) {
    if (ChannelOpen(channel)) open_channels.push_back(channel);
  }
  const bool lock_free = LockFree(".", world.lock_planted);
  // Safety nets for the next input; the checks below say whether they were
  // needed.
  borderwright::CloseAllAfterRunError();
  borderwright::EndConsole();
  if (chdir(previous) != 0) std::abort();
  const TreeSnapshot after = SnapshotOf(layout.root);
  RemoveTree(layout.root);

  const std::string tail =
      output.substr(output.size() > 200 ? output.size() - 200 : 0);
  if (describe) std::fprintf(stderr, "output ends: %s\n", Shown(tail).c_str());
  Check(open_channels.empty(), "a channel is still open after the run");
  Check(lock_free, "the directory's lock is still held after the run");
  Check(descriptors == left_open, "the run left a descriptor open");
  const std::optional<Ending> ending = EndingOf(output);
  Check(ending.has_value(),
        "the output ends with neither the outcome text nor a report", tail);
  // The exit status tells a failure apart: the reported error's number.
  if (ending->kind == Expected::Ending::Report) {
    Check(return_code >= 5 && return_code <= 76 &&
              borderwright::MessageText(return_code) == ending->text,
          "the exit status is not the number of the reported error",
          std::to_string(return_code));
    CheckDiagnostic(diagnostic);
  } else {
    Check(return_code == 0, "a normal end returned an exit status other than 0",
          std::to_string(return_code));
  }
  if (expected) {
    Check(ending->kind == expected->ending,
          "the run ended otherwise than the model", tail);
    if (expected->ending == Expected::Ending::Changed) {
      Check(ending->text == expected->shown_border,
            "the outcome names another border", ending->text);
    }
    if (expected->ending == Expected::Ending::Report && expected->error != 0) {
      Check(ending->text == ErrorText(expected->error),
            "the report differs from the model", ending->text);
    }
  }
  CheckFiles(layout, expected, *ending, before, after);

  // The check ended as the run did.
  Check(check_code == return_code,
        "the check's exit status differs from the run's",
        std::to_string(check_code) + " " + std::to_string(return_code));
  if (ending->kind == Expected::Ending::Report) {
    const std::size_t opening = output.rfind("\r\n", output.size() - 3);
    const std::string report =
        output.substr(opening + 2, output.size() - opening - 4);
    Check(check_output.ends_with(report + "\n"),
          "the check's report differs from the run's", check_output);
    // Only the words for another run's lock differ: a check does not wait.
    if (!world.lock_held) {
      Check(check_diagnostic == diagnostic + "\n",
            "the check's diagnostic differs from the run's", check_diagnostic);
    }
  } else {
    Check(check_diagnostic.empty(),
          "a check that ended normally wrote a "
          "diagnostic",
          check_diagnostic);
    Check(
        check_output.find(ending->kind == Expected::Ending::Changed
                              ? "\nmessage: changed\n"
                              : "\nmessage: unchanged\n") != std::string::npos,
        "the check found otherwise than the run", check_output);
    if (warnings) CheckWarnings(*warnings, check_output);
  }
  return 0;
}

}  // namespace run_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  run_fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  return run_fuzz::TestOneInput(data, size);
}
