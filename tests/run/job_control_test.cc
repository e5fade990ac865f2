// Covers: src/host/signals.cc, src/host/keyboard.cc,
//   src/console/screen_renderer.cc, src/run/report.cc

// Job control at the key prompt on a real terminal (tmux) under a shell
// with job control: Ctrl-Z gives the terminal back as the shell expects it
// while the run is stopped, and after fg the run carries on exactly as
// before, one key without Enter ending the wait.

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_dir.h"
#include "support/tmux.h"
#include "support/wait_for.h"

namespace borderwright {
namespace {

using testing::ScopedTempDir;
using testing::TmuxSession;
using testing::WriteBytes;

const std::string kPrompt = "Hit any key to return to system";

// The row of the pane that starts with `text`, or 0.
int RowStartingWith(TmuxSession& tmux, const std::string& text) {
  const testing::TerminalScreen screen = tmux.Capture();
  for (int row = 1; row <= screen.rows; ++row) {
    if (screen.Text(row).starts_with(text)) return row;
  }
  return 0;
}

bool WaitUntil(const std::function<bool()>& condition) {
  return testing::WaitFor(condition, std::chrono::seconds(20),
                          std::chrono::milliseconds(20));
}

// What process `pid` waits in, as the kernel shows it: the number of the
// system call, "running", or nothing when this process may not look.
std::string SystemCallOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  in >> number;
  return number;
}

// Keys typed before the key prompt's read are discarded, so keys are sent
// only while the run waits in it.
bool WaitsInRead(int pid) {
  return SystemCallOf(pid) == std::to_string(SYS_read);
}

TEST(JobControl, CtrlZAtTheKeyPromptThenFg) {
  ScopedTempDir dir;
  // No framed copy: the run fails after the banner and waits for a key.
  WriteBytes("TOLP.CFG", "msgs\r\nplain.brd\r\n");
  WriteBytes("msgs/auto.msg", "Alice\r\n");
  TmuxSession tmux;
  // An interactive shell, as at a prompt: it has job control, and puts its
  // own terminal mode back when a job stops. The run starts on the last
  // row, so it has a scroll region set when it is stopped. While it is, the
  // shell tells whether the terminal mode is as before the run and signals
  // "stopped"; on "go" it brings the run back with fg.
  const std::string tmux_command = tmux.tmux_command();
  WriteBytes("job.sh",
             "set -m\n"
             "seq 1 24\n"
             "mode=$(stty -g)\n"
             "sh -c 'echo $$ > pid; exec " BORDERWRIGHT_BINARY
             "'\n"
             "[ \"$mode\" = \"$(stty -g)\" ] && own=yes || own=no\n"
             "echo \"stopped mode=$own\"\n" +
                 tmux_command + " wait-for -S stopped\n" + tmux_command +
                 " wait-for go\n"
                 "fg >/dev/null\n"
                 "code=$?\n"
                 "[ \"$mode\" = \"$(stty -g)\" ] && same=yes || same=no\n"
                 "echo \"rc=$code mode=$same\"\n");
  ASSERT_TRUE(tmux.Start("cd '" + dir.path().string() +
                         "' && bash --norc --noprofile -i job.sh"));
  int pid = 0;
  ASSERT_TRUE(WaitUntil([&] {
    std::ifstream("pid") >> pid;
    return pid > 0 && RowStartingWith(tmux, kPrompt) != 0;
  })) << "no key prompt";
  if (SystemCallOf(pid).empty()) {
    GTEST_SKIP() << "cannot tell when the run waits for the key: /proc/" << pid
                 << "/syscall is closed to this process";
  }
  ASSERT_TRUE(WaitUntil([&] { return WaitsInRead(pid); }))
      << "the run never read the key";
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "0") << "the run hides the cursor";
  EXPECT_EQ(tmux.Display("#{scroll_region_upper},#{scroll_region_lower}"),
            "0,23");

  tmux.SendKeys({"C-z"});
  ASSERT_TRUE(tmux.WaitFor("stopped")) << "the run was not stopped";
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "1")
      << "cursor hidden while stopped";
  EXPECT_EQ(tmux.Display("#{scroll_region_upper},#{scroll_region_lower}"),
            "0,24")
      << "scroll region left set while stopped";
  EXPECT_NE(RowStartingWith(tmux, "stopped mode=yes"), 0)
      << "terminal mode left changed";

  tmux.Signal("go");
  // Back in the foreground, the run sets again what it had set, then reads
  // on.
  EXPECT_TRUE(WaitUntil([&] {
    return tmux.Display("#{cursor_flag}") == "0" && WaitsInRead(pid);
  })) << "the cursor was not hidden again";
  EXPECT_EQ(tmux.Display("#{scroll_region_upper},#{scroll_region_lower}"),
            "0,23");
  tmux.SendKeys({"x"}, true);
  ASSERT_TRUE(tmux.WaitFor("done", 10000))
      << "one key without Enter did not end the run";
  EXPECT_NE(RowStartingWith(tmux, "rc=53 mode=yes"), 0);
}

}  // namespace
}  // namespace borderwright
