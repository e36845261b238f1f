/*
 * Converts between RFC 3339 text, Unix microseconds and UtcTime, a count of nanoseconds since
 * 1970. Writing splits the time into day, second and fraction and prints the shortest of no,
 * three, six or nine decimals. Parsing checks fixed positions for date and time, then walks on
 * through an optional fraction and a mandatory offset, and subtracts the offset to reach UTC.
 * Nothing in a text may remain unread.
 */
#include "vyn_api_services/models/time.hpp"

#include <fmt/format.h>

namespace vyn_api_services::models {

namespace {

using namespace std::chrono;

// Reads exactly n digits starting at pos. It checks the length itself, and out is written only on
// success.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string format_rfc3339(UtcTime t, UtcSuffix suffix) {
  // floor rounds down for times before 1970 as well, where plain truncation would go up. For one
  // nanosecond before the epoch the day is 1969-12-31 and in_day is 23:59:59.999999999, so no part
  // is negative.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const auto in_day = t - day;
  const auto secs = floor<seconds>(in_day);
  const int64_t ns = (in_day - secs).count();
  const hh_mm_ss<seconds> hms{secs};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                                unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(),
                                hms.seconds().count());
  if (ns != 0) {
    // Tries the coarsest unit first: 250000000 ns prints as .250, 1000 ns as .000001 and 1 ns as
    // .000000001.
    if (ns % 1'000'000 == 0) out += fmt::format(".{:03}", ns / 1'000'000);
    else if (ns % 1'000 == 0) out += fmt::format(".{:06}", ns / 1'000);
    else out += fmt::format(".{:09}", ns);
  }
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
  return out;
}

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view s) {
  auto bad = [&](const char* why) { return std::unexpected(fmt::format("invalid RFC 3339 time `{}`: {}", s, why)); };
  int y, mo, d, h, mi, sec;
  // The length check stands before the fixed index accesses, which reach up to position 18.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return bad("expected a date YYYY-MM-DD");
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return bad("expected T between date and time");
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return bad("expected a time hh:mm:ss");
  const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  if (!ymd.ok()) return bad("no such date");
  // A leap second written as 60 is refused here.
  if (h > 23 || mi > 59 || sec > 59) return bad("time out of range");
  // Nanoseconds in 64 bits reach from 1677 to 2262: beyond whole years of that the sum overflows.
  if (y < 1678 || y > 2261) return bad("year out of range");
  size_t pos = 19;
  int64_t ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are consumed but dropped, so longer fractions are cut, not rounded.
      if (n < 9) ns = ns * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return bad("expected digits after the decimal point");
    // Scales to nanoseconds: ".5" leaves ns at 5 with n = 1, and eight more steps make it
    // 500000000.
    for (size_t i = n; i < 9; ++i) ns *= 10;
  }
  if (pos >= s.size()) return bad("missing offset");
  int offset_min = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return bad("invalid offset");
    offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad("invalid offset");
  }
  if (pos != s.size()) return bad("trailing characters");
  const auto local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec};
  // The local time is ahead of UTC by the offset, so it is subtracted: 23:00 at -01:30 becomes
  // 00:30 on the next day. An offset is under 24 hours and cannot push an accepted year out of the
  // 64-bit range.
  return UtcTime{local - minutes{offset_min}} + nanoseconds{ns};
}

UtcTime utc_now() { return time_point_cast<nanoseconds>(system_clock::now()); }

// Rounds down, so one nanosecond before the epoch gives -1, not 0.
int64_t to_unix_micros(UtcTime t) { return floor<microseconds>(t).time_since_epoch().count(); }

UtcTime from_unix_micros(int64_t us) { return UtcTime{microseconds{us}}; }

}  // namespace vyn_api_services::models
