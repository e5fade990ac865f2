// Covers: src/textfile/field_reader.cc, src/textfile/channel_table.cc

// Reads a text file to its end with ReadLine, and again with ReadField, for
// several channel block sizes; prints MB/s for each and the peak memory of
// the whole run, which must not grow with the file. bench/read_bench.sh
// makes the 50 MB file and runs awk on it side by side.
//
// Usage: read_bench FILE [benchmark flags]

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "failure/run_error.h"
#include "textfile/channel.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"

namespace {

using namespace borderwright;

std::string file_name;

template <typename Read>
void ReadToEnd(benchmark::State& state, Read read) {
  SetChannelBlockSize(static_cast<std::size_t>(state.range(0)));
  const auto size =
      static_cast<std::int64_t>(std::filesystem::file_size(file_name));
  std::int64_t reads = 0;
  for (auto _ : state) {
    OpenChannel("C:" + file_name, 1, OpenMode::Input);
    while (AtEnd(1) == 0) {
      benchmark::DoNotOptimize(read(1));
      ++reads;
    }
    CloseAll();
  }
  state.SetBytesProcessed(size * state.iterations());
  state.counters["reads"] = static_cast<double>(reads / state.iterations());
}

void BM_ReadLine(benchmark::State& state) {
  ReadToEnd(state, [](int channel) { return ReadLine(channel); });
}
void BM_ReadField(benchmark::State& state) {
  ReadToEnd(state, [](int channel) { return ReadField(channel); });
}

BENCHMARK(BM_ReadLine)
    ->Arg(512)
    ->Arg(4096)
    ->Arg(16384)
    ->Arg(65536)
    ->Arg(262144)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadField)
    ->Arg(512)
    ->Arg(4096)
    ->Arg(16384)
    ->Arg(65536)
    ->Arg(262144)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: read_bench FILE [benchmark flags]\n");
    return 2;
  }
  file_name = std::filesystem::absolute(argv[1]).string();
  argv[1] = argv[0];
  --argc;
  ++argv;
  benchmark::Initialize(&argc, argv);
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const RunError& error) {
    std::fprintf(stderr, "run-time error %d\n", error.number());
    return 1;
  }
  benchmark::Shutdown();
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory: %ld KiB\n", usage.ru_maxrss);
  return 0;
}
