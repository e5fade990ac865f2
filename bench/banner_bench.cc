// Covers: src/console/banner.cc, src/console/text_console.cc,
//   src/console/screen_renderer.cc

// What drawing the screen of a run costs: the banner, the outcome and the
// end, from the console's start to its end, written to a sink that keeps
// nothing, to /dev/null through the real sink, and to a pseudo terminal
// whose other side is drained as a terminal would read it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "console/banner.h"
#include "console/terminal_sink.h"
#include "console/text_console.h"

namespace borderwright {
namespace {

class CountingSink : public TerminalSink {
 public:
  void Write(std::string_view bytes) noexcept override {
    bytes_ += bytes.size();
  }
  std::size_t bytes_ = 0;
};

void DrawScreen(TerminalSink& sink) {
  StartConsoleForTesting({true, true}, sink, 25, 1);
  DrawBanner();
  ClearStatusLine();
  PrintCentred(6, ChangedOutcome("fancy.brd"));
  EndScreen();
  EndConsole();
}

void BM_ScreenToMemory(benchmark::State& state) {
  CountingSink sink;
  for (auto _ : state) DrawScreen(sink);
  state.counters["bytes_per_screen"] = static_cast<double>(sink.bytes_) /
                                       static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScreenToMemory);

void BM_ScreenToDevNull(benchmark::State& state) {
  int fd = open("/dev/null", O_WRONLY);
  FileDescriptorSink sink(fd);
  for (auto _ : state) DrawScreen(sink);
  close(fd);
}
BENCHMARK(BM_ScreenToDevNull);

void BM_ScreenToPseudoTerminal(benchmark::State& state) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    state.SkipWithError("no pseudo terminal");
    return;
  }
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  FileDescriptorSink sink(slave);
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[65536];
  for (auto _ : state) {
    DrawScreen(sink);
    state.PauseTiming();
    while (read(master, buffer, sizeof buffer) > 0) {
    }
    state.ResumeTiming();
  }
  close(slave);
  close(master);
}
BENCHMARK(BM_ScreenToPseudoTerminal);

}  // namespace
}  // namespace borderwright

BENCHMARK_MAIN();
