// Covers: src/run/random_border.cc, src/host/clock.cc

// The random border: the generator exactly as the system has always run it
// (worked seeds and fractions), the time of day it is seeded from, and the
// choice of an entry from random.lst on real files.

#include "run/random_border.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "host/clock.h"
#include "run/report.h"
#include "support/channel_fixture.h"
#include "support/temp_dir.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"

namespace borderwright {
namespace {

using testing::ExpectRunError;
using testing::WriteBytes;

constexpr ClockReading kMidnight = {0, 0, 0, 0};
constexpr ClockReading kNoon = {12, 0, 0, 0};

TEST(TimeOfDayTest, SecondsSinceMidnightInSinglePrecision) {
  struct Case {
    const char* name;
    ClockReading reading;
    float seconds;
  } cases[] = {
      {.name = "midnight", .reading = kMidnight, .seconds = 0.0f},
      {.name = "noon", .reading = kNoon, .seconds = 43200.0f},
      {.name = "one hundredth", .reading = {0, 0, 0, 1}, .seconds = 0.01f},
      // 86,399.99 is not a single-precision number; its nearest one is.
      {.name = "last hundredth",
       .reading = {23, 59, 59, 99},
       .seconds = 86399.9921875f},
      {.name = "every field", .reading = {1, 2, 3, 4}, .seconds = 3723.04f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeOfDay(c.reading), c.seconds) << c.name;
  }
}

TEST(TimeOfDayTest, HostClockIsLocalTimeNow) {
  // The zone is set here, so the machine's own does not matter.
  const char* previous = getenv("TZ");
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  setenv("TZ", "UTC0", 1);
  tzset();
  host::ClockReading reading;
  // The same clock as the run's: time() reads a coarser one, which may
  // still show the second before.
  const auto now = [] {
    timespec clock_now;
    clock_gettime(CLOCK_REALTIME, &clock_now);
    return clock_now.tv_sec;
  };
  const time_t before = now();
  ASSERT_EQ(host::LocalTimeOfDay(reading), 0);
  const time_t after = now();
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  EXPECT_GE(reading.hundredths, 0);
  EXPECT_LE(reading.hundredths, 99);
  const long seconds =
      (reading.hours * 60L + reading.minutes) * 60 + reading.seconds;
  const long before_seconds = static_cast<long>(before % 86400);
  const long after_seconds = static_cast<long>(after % 86400);
  // Midnight may pass between the two readings of time().
  EXPECT_TRUE((seconds >= before_seconds && seconds <= after_seconds) ||
              (after_seconds < before_seconds))
      << seconds << " not in " << before_seconds << ".." << after_seconds;
}

TEST(GeneratorTest, WorkedSeedsAndFractions) {
  struct Case {
    const char* name;
    ClockReading clock;
    std::uint32_t seeded_state;
    std::uint32_t next_state;
    double fraction;
  } cases[] = {
      {.name = "midnight",
       .clock = kMidnight,
       .seeded_state = 0,
       .next_state = 0xC39EC3,
       .fraction = 0.76414126},
      {.name = "noon",
       .clock = kNoon,
       .seeded_state = 0x58E500,
       .next_state = 0x8CEFC3,
       .fraction = 0.55053347},
  };
  for (const Case& c : cases) {
    RandomGenerator generator;
    EXPECT_EQ(generator.state(), 0x050000u) << c.name;
    generator.Seed(TimeOfDay(c.clock));
    EXPECT_EQ(generator.state(), c.seeded_state) << c.name;
    const float r = generator.NextFraction();
    EXPECT_EQ(generator.state(), c.next_state) << c.name;
    EXPECT_EQ(r, static_cast<float>(c.next_state / 16777216.0)) << c.name;
    EXPECT_NEAR(r, c.fraction, 1e-8) << c.name;
  }
}

TEST(GeneratorTest, SeedKeepsTheLowByteOfTheState) {
  RandomGenerator generator;
  generator.Seed(0.0f);
  generator.NextFraction();  // state C39EC3
  generator.Seed(43200.0f);
  EXPECT_EQ(generator.state(), 0x58E5C3u);
}

TEST(GeneratorTest, FractionsStayBelowOne) {
  RandomGenerator generator;
  generator.Seed(86399.9921875f);
  for (int i = 0; i < 100000; ++i) {
    const float r = generator.NextFraction();
    ASSERT_GE(r, 0.0f);
    ASSERT_LT(r, 1.0f);
    ASSERT_LE(generator.state(), 0xFFFFFFu);
  }
}

TEST(RandomKeywordTest, ExactlyTheFiveKeywords) {
  struct Case {
    const char* name;
    bool keyword;
  } cases[] = {
      {.name = "R", .keyword = true},
      {.name = "r", .keyword = true},
      {.name = "Random", .keyword = true},
      {.name = "random", .keyword = true},
      {.name = "RANDOM", .keyword = true},
      {.name = "rANDOM", .keyword = false},
      {.name = "Rnd", .keyword = false},
      {.name = "rAndom", .keyword = false},
      {.name = "Rand", .keyword = false},
      {.name = "random ", .keyword = false},
      {.name = "", .keyword = false},
      {.name = "randoms", .keyword = false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRandomKeyword(c.name), c.keyword) << "'" << c.name << "'";
  }
}

class ChooseRandomBorderTest : public testing::ChannelTest {
 protected:
  // Seeds as a run does at the given time of day and makes the choice;
  // `generator` is left as the choice leaves it.
  Text Choose(const ClockReading& clock, RandomGenerator& generator) {
    generator = RandomGenerator();
    generator.Seed(TimeOfDay(clock));
    Text border_name = "random";
    ChooseRandomBorder(border_name, generator, {}, record_);
    return border_name;
  }

  // Outlives the list left open.
  RunRecord record_;
};

TEST_F(ChooseRandomBorderTest, PicksTheEntryTheClockGives) {
  const std::string four_lines = "a.brd\r\nb.brd\r\nc.brd\r\nd.brd\r\n";
  struct Case {
    const char* name;
    std::string list;
    ClockReading clock;
    Text chosen;
  } cases[] = {
      // r = 0.764...: floor(r * 4) + 1 = 4.
      {.name = "four lines at midnight",
       .list = four_lines,
       .clock = kMidnight,
       .chosen = "d.brd"},
      // r = 0.550...: floor(r * 4) + 1 = 3.
      {.name = "four lines at noon",
       .list = four_lines,
       .clock = kNoon,
       .chosen = "c.brd"},
      {.name = "one entry",
       .list = "only.brd\r\n",
       .clock = kNoon,
       .chosen = "only.brd"},
      {.name = "one entry, no line end",
       .list = "only.brd",
       .clock = kMidnight,
       .chosen = "only.brd"},
      // A comma makes two entries of one line: count 2, pick 2.
      {.name = "comma entries",
       .list = "a.brd, b.brd\r\n",
       .clock = kMidnight,
       .chosen = "b.brd"},
      // The quoted comma is inside one entry: count 2, pick 2.
      {.name = "quoted entry",
       .list = "x.brd\r\n\"a,b\"\r\n",
       .clock = kMidnight,
       .chosen = "a,b"},
      {.name = "blanks and quotes dropped",
       .list = "  x.brd  \r\n  \" y.brd\"  \r\n",
       .clock = kMidnight,
       .chosen = " y.brd"},
      // Only the two entries before the 26 count: pick 2 of 2, not 4 of 4.
      {.name = "byte 26 ends the list",
       .list = "a.brd\r\nb.brd\r\n\x1a"
               "c.brd\r\nd.brd\r\n",
       .clock = kMidnight,
       .chosen = "b.brd"},
      // The empty last line is a fourth entry, and it is the one picked.
      {.name = "empty last line",
       .list = "a.brd\r\nb.brd\r\nc.brd\r\n\r\n",
       .clock = kMidnight,
       .chosen = ""},
      // An entry that is a keyword is a file name like any other.
      {.name = "keyword entry",
       .list = "RANDOM\r\n",
       .clock = kMidnight,
       .chosen = "RANDOM"},
  };
  for (const Case& c : cases) {
    RandomGenerator expected;
    expected.Seed(TimeOfDay(c.clock));
    expected.NextFraction();

    WriteBytes("random.lst", c.list);
    RandomGenerator generator;
    EXPECT_EQ(Choose(c.clock, generator), c.chosen) << c.name;
    EXPECT_EQ(generator.state(), expected.state())
        << c.name << ": advanced once";
    // The list stays open on channel 25 for the run's CloseAll.
    EXPECT_NO_THROW(AtEnd(25)) << c.name;
    CloseAll();
  }
}

TEST_F(ChooseRandomBorderTest, ListsThatCannotGiveAnEntry) {
  // `call` names the operation of the choice that fails: each has a failure
  // address of its own, so a report tells an empty list from one with blanks
  // at its end.
  struct Case {
    const char* name;
    std::optional<std::string> list;
    int error;
    std::string call;
  } cases[] = {
      {.name = "no random.lst",
       .list = std::nullopt,
       .error = 53,
       .call = "open"},
      {.name = "empty list", .list = "", .error = 62, .call = "pick"},
      {.name = "byte 26 first",
       .list = "\x1a"
               "a.brd\r\n",
       .error = 62,
       .call = "pick"},
      // Counting meets the blanks, skips them and finds no field.
      {.name = "blanks after the last line end",
       .list = "a.brd\r\n   ",
       .error = 62,
       .call = "count"},
  };
  std::map<std::string, std::string> address_of_call;
  std::set<std::string> addresses;
  for (const Case& c : cases) {
    std::filesystem::remove("random.lst");
    if (c.list) WriteBytes("random.lst", *c.list);
    try {
      RandomGenerator generator;
      Choose(kMidnight, generator);
      ADD_FAILURE() << c.name << ": no run-time error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), c.error) << c.name;
      const std::string address = FailureAddress(error.where());
      auto [known, added] = address_of_call.emplace(c.call, address);
      EXPECT_EQ(known->second, address) << c.name << ": " << c.call;
      if (added) addresses.insert(address);
    }
    CloseAll();
  }
  EXPECT_EQ(addresses.size(), address_of_call.size())
      << "two operations of the choice share a failure address";
}

}  // namespace
}  // namespace borderwright
