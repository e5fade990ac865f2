#include "run/random_border.h"

#include <array>
#include <bit>
#include <cmath>
#include <string_view>

#include "run/run_files.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"

namespace borderwright {

namespace {

constexpr std::uint64_t kMultiplier = 0xFD43FD;
constexpr std::uint64_t kIncrement = 0xC39EC3;
constexpr std::uint32_t kStateMask = 0xFFFFFF;  // modulus 2^24
constexpr double kModulus = 16777216.0;

constexpr std::array<std::string_view, 5> kRandomKeywords = {
    "R", "r", "Random", "random", "RANDOM"};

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

float LocalTimeOfDay() {
  // A clock that cannot be read leaves midnight: the run goes on, as the
  // system's clock call never failed.
  host::ClockReading now;
  host::LocalTimeOfDay(now);
  return TimeOfDay(now);
}

void RandomGenerator::Seed(float time_of_day) {
  const auto bits =
      std::bit_cast<std::uint64_t>(static_cast<double>(time_of_day));
  const auto w =
      static_cast<std::uint32_t>(((bits >> 48) ^ (bits >> 32)) & 0xFFFF);
  state_ = ((w << 8) | (state_ & 0xFF)) & kStateMask;
}

float RandomGenerator::NextFraction() {
  state_ = static_cast<std::uint32_t>((state_ * kMultiplier + kIncrement) &
                                      kStateMask);
  // 24 significant bits at most: exact in single precision.
  return static_cast<float>(state_ / kModulus);
}

bool IsRandomKeyword(const Text& border_name) {
  for (std::string_view keyword : kRandomKeywords) {
    if (border_name == keyword) return true;
  }
  return false;
}

void ChooseRandomBorder(Text& border_name, RandomGenerator& generator,
                        const FileRules& list_rules, RunRecord& record) {
  const Text list_name(kBorderListName);
  OpenRunFile(record, FileRole::BorderList, list_name, channel::kBorderList,
              OpenMode::Input, list_rules);
  // Counted exactly: the count is a whole number of entries however long
  // the list is.
  std::uint64_t entry_count = 0;
  while (!AtEnd(channel::kBorderList)) {
    ReadField(channel::kBorderList);
    ++entry_count;
  }
  const double r = generator.NextFraction();
  // r has 24 significant bits, so the product is exact and its floor is at
  // most entry_count - 1. An empty list still picks 1, and reading that
  // entry meets the end of the list.
  const auto pick = static_cast<std::uint64_t>(
                        std::floor(r * static_cast<double>(entry_count))) +
                    1;
  CloseChannel(channel::kBorderList);
  OpenRunFile(record, FileRole::BorderList, list_name, channel::kBorderList,
              OpenMode::Input, list_rules);
  for (std::uint64_t counter = 1; counter <= pick; ++counter) {
    border_name = ReadField(channel::kBorderList);
  }
}

}  // namespace borderwright
