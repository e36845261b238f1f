// Every bucket width of the views and of the raw reward series against a C++ bucketer,
// across week, month, year and leap-day edges.

#include <gtest/gtest.h>

#include <map>

#include "service_fixture.hpp"

using namespace vyn_api_services;
using namespace vyn_api_services::pgtest;
using namespace std::chrono;

namespace {

// Weeks start on Monday: the origin 2000-01-03 is one.
UtcTime bucket_of(UtcTime t, std::string_view width) {
  const UtcTime origin = sys_days{2000y / January / 3};
  auto bin = [&](nanoseconds w) {
    auto k = (t - origin) / w;
    // Division truncates toward zero, so a time before the origin needs one step down.
    // 1999-12-27T12:00 lies 6.5 days before it: k is 0 with a negative remainder, becomes -1, and
    // the week starts on 1999-12-27.
    if ((t - origin) % w < nanoseconds(0)) --k;
    return origin + k * w;
  };
  if (width == "2min") return bin(2min);
  if (width == "1h") return bin(1h);
  if (width == "1d") return bin(days(1));
  if (width == "1w") return bin(days(7));
  // Months differ in length, so they can't use bin. Any width not matched above ends up here.
  const year_month_day ymd{floor<days>(t)};
  return sys_days{ymd.year() / ymd.month() / 1};
}

// Mostly neighbours on either side of a boundary; 2025-01-05 is a Sunday and 2025-01-06 a Monday.
// The 1999 entry precedes the week origin, and the last one has an offset: it is 21:30 in UTC.
const char* kEdges[] = {"2024-02-28T23:59:59Z", "2024-02-29T00:00:00Z", "2024-02-29T23:59:59.999999Z",
                        "2024-03-01T00:00:00Z", "2024-12-31T23:59:59Z", "2025-01-01T00:00:00Z",
                        "2025-01-05T23:59:59Z", "2025-01-06T00:00:00Z", "2025-01-06T00:01:59Z",
                        "2025-01-06T00:02:00Z", "1999-12-27T12:00:00Z", "2025-06-30T23:30:00+02:00"};

}  // namespace

TEST(Buckets, ViewsAndRawSeriesMatchTheBucketer) {
  ServiceFixture svc(PostgresServer::shared());
  for (const char* t : kEdges) {
    svc.sql(fmt::format("INSERT INTO worker_events (realm_id, status, source, job_id, checkpoint_id, \"timestamp\") "
                        "VALUES (1, 'COMPLETED', 'REALM', '{{}}', 1, '{}')", t));
    svc.sql(fmt::format("INSERT INTO user_events (user_id, public_key, tx_type, \"timestamp\") VALUES ('u','k','GUTA','{}')", t));
    svc.sql(fmt::format("INSERT INTO worker_event_rewards VALUES (gen_random_uuid(), 'k', 1, 1, '{}')", t));
  }
  // Materialized views keep stored results, so the rows inserted above are missing from them until
  // a refresh.
  svc.sql("REFRESH MATERIALIZED VIEW worker_rewards_1d; REFRESH MATERIALIZED VIEW worker_rewards_1w; "
          "REFRESH MATERIALIZED VIEW worker_rewards_1m");
  for (std::string width : {"2min", "1h", "1d", "1w", "1m"}) {
    std::map<std::string, int> want;
    // For "1m" this gives 3 for February 2024, 5 for January 2025 and 1 each for the other four
    // months, twelve in all.
    for (const char* t : kEdges) ++want[models::format_rfc3339(bucket_of(*models::parse_rfc3339(t), width))];
    std::vector<std::string> views = {"worker_events_" + width, "user_events_" + width};
    if (width == "1d" || width == "1w" || width == "1m") views.push_back("worker_rewards_" + width);
    for (const auto& view : views) {
      std::map<std::string, int> got;
      const std::string col = view.starts_with("worker_rewards") ? "completed_proofs" : "count";
      // scalar returns a single value, so the whole view is folded into one string such as
      // "2024-02-01T00:00:00Z=3;...", which the loop below takes apart.
      const std::string rows = svc.scalar(fmt::format(
          "SELECT string_agg(to_char(bucket AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') || '=' || {}, ';') FROM {}",
          col, view));
      for (size_t pos = 0; pos < rows.size();) {
        size_t end = rows.find(';', pos);
        // The last item has no separator after it; pos then moves past the end and stops the loop.
        if (end == std::string::npos) end = rows.size();
        const auto item = rows.substr(pos, end - pos);
        got[item.substr(0, item.find('='))] = std::stoi(item.substr(item.find('=') + 1));
        pos = end + 1;
      }
      EXPECT_EQ(got, want) << view;
    }
  }
  // The raw series (a range that no aggregate bucket starts in, so the fallback buckets
  // the rows themselves) agrees too.
  for (std::string width : {"1d", "1w", "1m"}) {
    // Starting one second after midnight leaves out the 00:00:00 edge, so one event remains in the
    // range. Its buckets start on 2024-02-29, 2024-02-26 and 2024-02-01, all before the range.
    auto reply = models::Json::parse(
        http_get(svc.port(), "/rewards_aggregations/k?bucket=" + width + "&start_time=2024-02-29T00:00:01Z&end_time=2024-02-29T23:59:59.999999Z").body);
    std::map<std::string, int> want;
    for (const char* t : {"2024-02-29T23:59:59.999999Z"})
      ++want[models::format_rfc3339(bucket_of(*models::parse_rfc3339(t), width))];
    std::map<std::string, int> got;
    for (const auto& row : reply) got[row["bucket"].get<std::string>()] = row["completed_proofs"].get<int>();
    EXPECT_EQ(got, want) << width;
  }
  // all_time: one row at the UTC day of the first event.
  EXPECT_EQ(svc.scalar("SELECT bucket FROM worker_events_all_time"), "1999-12-27 00:00:00+00");
  EXPECT_EQ(svc.scalar("SELECT count FROM user_events_all_time"), std::to_string(std::size(kEdges)));
}
