#include "run/random_border.h"

#include <array>
#include <bit>
#include <cmath>
#include <string_view>

#include "textfile/channel_table.h"
#include "textfile/field_reader.h"

namespace borderwright {

namespace {

constexpr std::uint32_t kInitialState = 0x050000;
constexpr std::uint64_t kMultiplier = 0xFD43FD;
constexpr std::uint64_t kIncrement = 0xC39EC3;
constexpr std::uint32_t kStateMask = 0xFFFFFF;  // modulus 2^24
constexpr double kModulus = 16777216.0;

constexpr int kListChannel = 25;
constexpr std::string_view kListName = "random.lst";

constexpr std::array<std::string_view, 5> kRandomKeywords = {
    "R", "r", "Random", "random", "RANDOM"};

std::uint32_t state = kInitialState;

}  // namespace

float TimeOfDay(const ClockReading& reading) {
  // The whole sum is exact in double precision; only the final narrowing to
  // single precision rounds, as the system's own clock function did.
  const double hundredths =
      ((static_cast<double>(reading.hours) * 60 + reading.minutes) * 60 +
       reading.seconds) *
          100 +
      reading.hundredths;
  return static_cast<float>(hundredths / 100);
}

float TimeOfDay() {
  ClockReading reading;
  // A clock that cannot be read leaves midnight in `reading`: the run goes
  // on, as the system's clock call never failed.
  host::LocalTimeOfDay(reading);
  return TimeOfDay(reading);
}

void SeedFromTimeOfDay(float time_of_day) {
  const auto bits =
      std::bit_cast<std::uint64_t>(static_cast<double>(time_of_day));
  const auto w =
      static_cast<std::uint32_t>(((bits >> 48) ^ (bits >> 32)) & 0xFFFF);
  state = ((w << 8) | (state & 0xFF)) & kStateMask;
}

void SeedFromTimeOfDay() { SeedFromTimeOfDay(TimeOfDay()); }

float NextFraction() {
  state = static_cast<std::uint32_t>((state * kMultiplier + kIncrement) &
                                     kStateMask);
  // 24 significant bits at most: exact in single precision.
  return static_cast<float>(state / kModulus);
}

std::uint32_t GeneratorState() { return state; }

void ResetGenerator() { state = kInitialState; }

bool IsRandomKeyword(const Text& border_name) {
  for (std::string_view keyword : kRandomKeywords) {
    if (border_name == keyword) return true;
  }
  return false;
}

void ChooseRandomBorder(Text& border_name) {
  const Text list_name(kListName);
  OpenChannel(list_name, kListChannel, OpenMode::Input);
  // Counted exactly: the count is a whole number of entries however long
  // the list is.
  std::uint64_t entry_count = 0;
  while (!AtEnd(kListChannel)) {
    ReadField(kListChannel);
    ++entry_count;
  }
  const double r = NextFraction();
  // r has 24 significant bits, so the product is exact and its floor is at
  // most entry_count - 1. An empty list still picks 1, and reading that
  // entry meets the end of the list.
  const auto pick = static_cast<std::uint64_t>(
                        std::floor(r * static_cast<double>(entry_count))) +
                    1;
  CloseChannel(kListChannel);
  OpenChannel(list_name, kListChannel, OpenMode::Input);
  for (std::uint64_t counter = 1; counter <= pick; ++counter) {
    border_name = ReadField(kListChannel);
  }
}

}  // namespace borderwright
