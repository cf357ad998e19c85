#include "core/time.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/system.hpp"

namespace core::time {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

struct Civil {
  std::int64_t year;
  std::uint32_t month, day;
};

// Days since 1970-01-01 of a proleptic Gregorian date (eras of 400 years,
// years starting in March so the leap day ends the year).
std::int64_t days_from_civil(std::int64_t y, std::uint32_t m, std::uint32_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (static_cast<std::int64_t>(m) + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(d) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  return {era * 400 + yoe + (month <= 2 ? 1 : 0), month, day};
}

// UTC calendar values of a file time; instants before 1970 read as the epoch.
LocalDateTime utc_from_ticks(FileTime ticks) {
  const std::int64_t seconds = ticks <= kUnixEpochTicks ? 0 : (ticks - kUnixEpochTicks) / kTicksPerSecond;
  const Civil c = civil_from_days(seconds / 86400);
  const std::int64_t rest = seconds % 86400;
  return {c.year,
          c.month,
          c.day,
          static_cast<std::uint32_t>(rest / 3600),
          static_cast<std::uint32_t>(rest / 60 % 60),
          static_cast<std::uint32_t>(rest % 60)};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional "+" and one or more ASCII digits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// An optional "+" or "-" and one or more ASCII digits.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const auto magnitude = parse_unsigned(s);
  if (!magnitude || (!s.empty() && s.front() == '+')) return std::nullopt;
  if (*magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  const auto value = static_cast<std::int64_t>(*magnitude);
  return negative ? -value : value;
}

}  // namespace

std::uint64_t now_unix() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

FileTime now_file_time() { return file_time_from_system(std::chrono::system_clock::now()); }

FileTime file_time_from_unix_ns(std::int64_t unix_ns) {
  // Floor division keeps ticks monotonic across the epoch. The whole int64
  // nanosecond range fits in file time, so no overflow is possible.
  std::int64_t ticks = unix_ns / 100;
  if (unix_ns % 100 < 0) --ticks;
  return ticks + kUnixEpochTicks;
}

FileTime file_time_from_system(std::chrono::system_clock::time_point t) {
  return file_time_from_unix_ns(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

LocalDateTime local_date_time(FileTime ticks) {
  const LocalDateTime utc = utc_from_ticks(ticks);
  // The year range Windows calendar structures hold; keeps distant instants
  // within what the zone conversion accepts.
  const std::int64_t year = std::clamp<std::int64_t>(utc.year, 1601, 30827);
  const std::int64_t unix_seconds = days_from_civil(year, utc.month, utc.day) * 86400 +
                                    std::int64_t{utc.hour} * 3600 + std::int64_t{utc.minute} * 60 + utc.second;
  const auto local = platform::system::to_local(unix_seconds);
  if (!local) return utc;
  return {local->year, local->month, local->day, local->hour, local->minute, local->second};
}

std::string format_file_time(FileTime ticks) {
  const LocalDateTime t = utc_from_ticks(ticks);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  std::string_view body = core::text::trim(text);
  if (body.ends_with('Z')) {
    body.remove_suffix(1);
  } else if (body.ends_with("+00:00")) {
    body.remove_suffix(6);
  } else {
    return std::nullopt;
  }

  const std::size_t t_pos = body.find('T');
  if (t_pos == std::string_view::npos) return std::nullopt;
  const std::string_view date = body.substr(0, t_pos);
  const std::string_view clock_and_fraction = body.substr(t_pos + 1);

  const std::size_t dash1 = date.find('-');
  if (dash1 == std::string_view::npos) return std::nullopt;
  const std::size_t dash2 = date.find('-', dash1 + 1);
  if (dash2 == std::string_view::npos) return std::nullopt;
  const auto year = parse_unsigned(date.substr(0, dash1));
  const auto month = parse_unsigned(date.substr(dash1 + 1, dash2 - dash1 - 1));
  const auto day = parse_unsigned(date.substr(dash2 + 1));
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  // No later year fits a 64-bit millisecond count; refusing here keeps the
  // arithmetic below in range.
  if (*year > 300'000'000) return std::nullopt;

  std::string_view clock = clock_and_fraction;
  std::string_view fraction;
  if (const std::size_t dot = clock_and_fraction.find('.'); dot != std::string_view::npos) {
    clock = clock_and_fraction.substr(0, dot);
    fraction = clock_and_fraction.substr(dot + 1);
  }
  const std::size_t colon1 = clock.find(':');
  if (colon1 == std::string_view::npos) return std::nullopt;
  const std::size_t colon2 = clock.find(':', colon1 + 1);
  if (colon2 == std::string_view::npos) return std::nullopt;
  // Everything after the second colon is the second, so a fourth part fails here.
  const auto hour = parse_signed(clock.substr(0, colon1));
  const auto minute = parse_signed(clock.substr(colon1 + 1, colon2 - colon1 - 1));
  const auto second = parse_signed(clock.substr(colon2 + 1));
  if (!hour || !minute || !second) return std::nullopt;
  if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 || *second < 0 || *second > 60) return std::nullopt;

  if (!std::all_of(fraction.begin(), fraction.end(), is_digit)) return std::nullopt;
  std::int64_t millis = 0;
  for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);

  const std::int64_t days =
      days_from_civil(static_cast<std::int64_t>(*year), static_cast<std::uint32_t>(*month),
                      static_cast<std::uint32_t>(*day));
  const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second;
  std::int64_t instant = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &instant) ||
      __builtin_add_overflow(instant, millis, &instant))
    return std::nullopt;
  if (instant < 0) return std::nullopt;
  return instant;
}

std::string format_clock(double seconds) {
  std::uint64_t ms = 0;
  if (std::isfinite(seconds) && seconds > 0) {
    const double rounded = std::round(seconds * 1000.0);
    ms = rounded < 18446744073709551616.0 ? static_cast<std::uint64_t>(rounded)
                                          : std::numeric_limits<std::uint64_t>::max();
  }
  const std::uint64_t frac = ms % 1000;
  const std::uint64_t secs = ms / 1000 % 60;
  if (ms < 3'600'000) return fmt::format("{}:{:02}.{:03}", ms / 60'000, secs, frac);
  return fmt::format("{}:{:02}:{:02}.{:03}", ms / 3'600'000, ms / 60'000 % 60, secs, frac);
}

std::optional<double> parse_clock(std::string_view text) {
  const auto parts = core::text::split(core::text::trim(text), ':');
  if (parts.size() > 3) return std::nullopt;
  double total = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    double value = 0;
    if (i + 1 < parts.size()) {
      const auto whole = parse_unsigned(parts[i]);
      if (!whole || *whole > 4'294'967'295u) return std::nullopt;
      value = static_cast<double>(*whole);
    } else {
      // from_chars takes no "+"; a sign after it ("+-1") is not a number.
      std::string_view s = parts[i];
      if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
      }
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
      if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    }
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    if (i > 0 && value >= 60) return std::nullopt;
    total = total * 60 + value;
  }
  return total;
}

}  // namespace core::time
