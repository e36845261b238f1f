// The watcher's client of the API service against a service that answers with megabytes:
// the reply is refused by its bound before any tree of it is built, and the failure's
// error value, which each retry logs and the dead-letter entry keeps, is a few KiB.

#include <cstdlib>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "../../vyn_core/tests/support/fake_peer.hpp"
#include "support/memory_peak.hpp"
#include "vyn_node/watcher/api_client.hpp"
#include "vyn_node/watcher/events.hpp"

namespace {

namespace peer = vyn_testing::peer;
namespace watcher = vyn_node::watcher;
namespace ws = vyn_node::watcher_service;
using peer::RawServer;

constexpr size_t MiB = size_t(1) << 20;

rpc_test::RawReply with_status(const std::string& body, int status) { return rpc_test::reply(body, status); }

TEST(WatcherAgainstAHostileService, ALargeReplyIsRefusedAndItsErrorIsSmall) {
  const std::string long_string = "\"" + std::string(8 * MiB, 'a') + "\"";
  // Under the reply's byte bound: the decode error names the value.
  const std::string string_under_the_bound = "\"" + std::string(60 * 1024, 'a') + "\"";
  struct Case {
    const char* name;
    rpc_test::RawReply reply;
  };
  const Case cases[] = {
      {"a string where the record belongs", with_status(long_string, 200)},
      {"a refusal with a long reason", with_status(R"({"error":)" + long_string + "}", 422)},
      {"a record of objects", with_status(peer::empty_objects(8 * MiB), 200)},
      {"a small record holding a long string", with_status(R"({"success":)" + string_under_the_bound + R"(,"processed_count":1})", 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer service([&](const std::string&) { return c.reply; });
    auto client = watcher::ApiClient::create(service.url(), "watch-1", watcher::NodeType::Coordinator, std::nullopt);
    ASSERT_TRUE(client) << client.error().debug();
    ws::JobTimeoutEvent e;
    std::optional<vyn_node::NodeResult<void>> sent;
    const auto p = vyn_testing::peak_of([&] { sent.emplace(vyn_testing::run_awaitable(client->send_job_timeout(e))); });
    ASSERT_FALSE(*sent);
    const std::string error = sent->error().debug();
    EXPECT_LT(error.size(), 4096u) << error.substr(0, 300);
    std::printf("%s: peak %llu MiB from %llu MiB\n", c.name, static_cast<unsigned long long>(p.peak_kib / 1024),
                static_cast<unsigned long long>(p.before_kib / 1024));
    // The stand-in service answers from this process: its copy of the reply is in the peak
    // (and a MiB of the allocator's own for the small reply).
    if (std::getenv("VYN_SANITIZED") == nullptr)
      EXPECT_LT(p.grown_bytes(), 3 * c.reply.bytes.size() + MiB) << "peak " << p.peak_kib / 1024 << " MiB from "
                                                          << p.before_kib / 1024 << " MiB";
  }
}

// A dead-letter entry keeps its event and a cut of the failure, whatever the failure's text.
TEST(WatcherAgainstAHostileService, ADeadLetterEntryKeepsACutOfALongError) {
  const ws::WatcherMessage m = ws::JobTimeoutEvent{};
  const std::string small = watcher::dead_letter_entry("1", m, "", 0, "watch-1");
  const std::string entry = watcher::dead_letter_entry("1", m, std::string(8 * MiB, 'e'), 0, "watch-1");
  EXPECT_LT(entry.size(), small.size() + 2048) << entry.substr(0, 300);
  EXPECT_NE(entry.find("eeee"), std::string::npos);
}

}  // namespace
