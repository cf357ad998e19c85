#include "core/time.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "support/time_zone.hpp"

namespace {

using namespace core::time;

constexpr std::int64_t k2024_01_02_030405 = 1704164645000;  // ms since 1970
constexpr FileTime kTicksPerSecond = 10'000'000;

FileTime ticks_at(std::int64_t unix_seconds) { return kUnixEpochTicks + unix_seconds * kTicksPerSecond; }

TEST(TimeRfc3339, ParsesUtcTextsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", k2024_01_02_030405},
      {"2024-01-02T03:04:05+00:00", k2024_01_02_030405},
      {" \t2024-01-02T03:04:05Z\n", k2024_01_02_030405},
      {"+2024-+01-+02T+03:+04:-00Z", k2024_01_02_030405 - 5000},  // signs are allowed on each number
      {"2024-01-02T03:-04:05Z", std::nullopt},
      {"2024-1-2T3:4:5Z", k2024_01_02_030405},
      {"2024-01-02T03:04:05.5Z", k2024_01_02_030405 + 500},
      {"2024-01-02T03:04:05.123456Z", k2024_01_02_030405 + 123},
      {"2024-01-02T03:04:05.07Z", k2024_01_02_030405 + 70},
      {"2024-01-02T03:04:05.Z", k2024_01_02_030405},
      {"2024-01-02T03:04:60Z", k2024_01_02_030405 - 5000 + 60000},  // leap second
      {"2024-02-31T00:00:00Z", 1709337600000},                       // counts on into March 2
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.001Z", 1},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
      {"2024-01-02T03:04:05+01:00", std::nullopt},
      {"2024-01-02T03:04:05", std::nullopt},
      {"2024-01-02T03:04:05z", std::nullopt},
      {"2024-01-02 03:04:05Z", std::nullopt},
      {"2024-01-02T03:04:05.5aZ", std::nullopt},
      {"2024-01-02T03:04:05.-5Z", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"-2024-01-02T03:04:05Z", std::nullopt},
      {"2024-01T03:04:05Z", std::nullopt},
      {"2024-00-02T03:04:05Z", std::nullopt},
      {"2024-13-02T03:04:05Z", std::nullopt},
      {"2024-01-32T03:04:05Z", std::nullopt},
      {"2024-01-00T03:04:05Z", std::nullopt},
      {"2024-01-02T24:00:00Z", std::nullopt},
      {"2024-01-02T03:60:00Z", std::nullopt},
      {"2024-01-02T03:04:61Z", std::nullopt},
      {"2024-01-02T03:04Z", std::nullopt},
      {"2024-01-02T03:04:05:06Z", std::nullopt},
      {"2024-01-02T03:04:x5Z", std::nullopt},
      {"2024-01-02T:04:05Z", std::nullopt},
      {"99999999999999999999-01-01T00:00:00Z", std::nullopt},
      {"300000000-01-01T00:00:00Z", std::nullopt},  // beyond a 64-bit millisecond count
      {"", std::nullopt},
      {"Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.ms) << c.text;
}

TEST(TimeFileTime, FormatsUtcAndClampsBeforeTheEpoch) {
  struct Case {
    FileTime ticks;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},  // year 1601 reads as the Unix epoch
      {-1, "1970-01-01T00:00:00Z"},
      {kUnixEpochTicks, "1970-01-01T00:00:00Z"},
      {kUnixEpochTicks + kTicksPerSecond - 1, "1970-01-01T00:00:00Z"},  // fractions are cut
      {ticks_at(1792688700), "2026-10-22T17:05:00Z"},
      {ticks_at(951782400), "2000-02-29T00:00:00Z"},
      {ticks_at(253402300799), "9999-12-31T23:59:59Z"},
      {ticks_at(253402300800), "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_file_time(c.ticks), c.text) << c.ticks;
  EXPECT_TRUE(format_file_time(std::numeric_limits<FileTime>::max()).starts_with("30828-"));
}

TEST(TimeFileTime, FormattedTextParsesBackToTheSameSecond) {
  for (std::int64_t s : {std::int64_t{0}, std::int64_t{1}, std::int64_t{59}, std::int64_t{86399},
                         std::int64_t{951868799}, std::int64_t{1704164645}, std::int64_t{4102444800},
                         std::int64_t{253402300799}}) {
    for (FileTime extra : {FileTime{0}, kTicksPerSecond - 1}) {
      const std::string text = format_file_time(ticks_at(s) + extra);
      EXPECT_EQ(parse_rfc3339(text), s * 1000) << text;
    }
  }
}

TEST(TimeFileTime, ConvertsFromUnixNanosecondsAndTheSystemClock) {
  EXPECT_EQ(file_time_from_unix_ns(0), kUnixEpochTicks);
  EXPECT_EQ(file_time_from_unix_ns(199), kUnixEpochTicks + 1);
  EXPECT_EQ(file_time_from_unix_ns(-1), kUnixEpochTicks - 1);  // rounds down, not toward zero
  EXPECT_EQ(file_time_from_unix_ns(-100), kUnixEpochTicks - 1);
  EXPECT_EQ(file_time_from_unix_ns(1704164645'000000000), ticks_at(1704164645));

  const auto before_ms = static_cast<std::int64_t>(now_unix());
  const FileTime now = now_file_time();
  const auto after_ms = static_cast<std::int64_t>(now_unix());
  const std::int64_t now_ms = (now - kUnixEpochTicks) / 10'000;
  EXPECT_LE(before_ms, now_ms);
  EXPECT_LE(now_ms, after_ms);
  EXPECT_GT(before_ms, 1704164645000);  // the clock reads after 2024
}

TEST(TimeLocal, FollowsTheCurrentZoneAndItsDaylightRule) {
  {
    test_support::ScopedTimeZone zone("UTC0");
    EXPECT_EQ(local_date_time(ticks_at(1792688700)), (LocalDateTime{2026, 10, 22, 17, 5, 0}));
    EXPECT_EQ(local_date_time(0), (LocalDateTime{1970, 1, 1, 0, 0, 0}));
    // Beyond the calendar range the year is clamped before converting.
    const LocalDateTime far = local_date_time(std::numeric_limits<FileTime>::max());
    EXPECT_EQ(far.year, 30827);
  }
  {
    // Five hours behind UTC, four in summer (from the second Sunday of March
    // to the first Sunday of November).
    test_support::ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(local_date_time(ticks_at(1704164645)), (LocalDateTime{2024, 1, 1, 22, 4, 5}));
    EXPECT_EQ(local_date_time(ticks_at(1792688700)), (LocalDateTime{2026, 10, 22, 13, 5, 0}));
    // Before 1970 reads as the epoch, then converts.
    EXPECT_EQ(local_date_time(0), (LocalDateTime{1969, 12, 31, 19, 0, 0}));
  }
}

TEST(TimeClock, FormatsWithMillisecondsAndAnHourForm) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "0:00.000"},
      {7, "0:07.000"},
      {65.25, "1:05.250"},
      {3599.999, "59:59.999"},
      {3599.9996, "1:00:00.000"},  // rounding crosses into the hour form
      {3723.5, "1:02:03.500"},
      {360000, "100:00:00.000"},
      {0.0004, "0:00.000"},
      {0.0006, "0:00.001"},
      {-3, "0:00.000"},
      {-0.0006, "0:00.000"},
      {std::nan(""), "0:00.000"},
      {std::numeric_limits<double>::infinity(), "0:00.000"},
      {-std::numeric_limits<double>::infinity(), "0:00.000"},
      {1e300, "5124095576030:25:51.615"},  // saturates at the largest count
  };
  for (const auto& c : cases) EXPECT_EQ(format_clock(c.seconds), c.text) << c.seconds;
}

TEST(TimeClock, ParsesOneToThreePartsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"90", 90.0},
      {"1:30", 90.0},
      {"1:02:03.5", 3723.5},
      {"90:00", 5400.0},  // only parts after the first must be below 60
      {" 1:30\t", 90.0},
      {"+1:+30", 90.0},
      {"0:59.999", 59.999},
      {"1e2", 100.0},
      {".5", 0.5},
      {"4294967295:00", 4294967295.0 * 60},
      {"-0", 0.0},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"1::2", std::nullopt},
      {":30", std::nullopt},
      {"1:", std::nullopt},
      {"-5", std::nullopt},
      {"1:-5", std::nullopt},
      {"1:60", std::nullopt},
      {"1:00:60", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"1.5:00", std::nullopt},
      {"4294967296:00", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e400", std::nullopt},
      {"1 :30", std::nullopt},
      {"0x10", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_clock(c.text), c.seconds) << c.text;
}

TEST(TimeClock, FormattedTextParsesBack) {
  for (double s : {0.0, 0.5, 59.999, 65.25, 3599.0, 3600.0, 3723.5, 86399.999, 1234567.125}) {
    const auto back = parse_clock(format_clock(s));
    ASSERT_TRUE(back.has_value()) << s;
    EXPECT_NEAR(*back, s, 1e-9) << s;
  }
}

}  // namespace
