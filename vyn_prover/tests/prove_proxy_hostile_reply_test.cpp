// The remote proving backend against a prove proxy whose reply, under the byte cap, is 64 MiB
// of empty objects, as the result itself or as the circuit-data string that holds JSON:
// refused by its tree's bound before any tree is built, this process's peak growing by a
// small multiple of the reply's bytes.
#include <cstdlib>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "rpc_provider_raw_server.hpp"
#include "support/memory_peak.hpp"
#include "vyn_prover/local/native/remote.hpp"

namespace {

namespace native = vyn_prover::local::native;
constexpr size_t MiB = size_t(1) << 20;

// `{"jsonrpc":"2.0","id":1,"result":<open>{},{},...<close>}` of about 64 MiB.
std::string reply_of_objects(std::string_view open, std::string_view close) {
  std::string body = R"({"jsonrpc":"2.0","id":1,"result":)";
  body += open;
  body += "{}";
  body.reserve(64 * MiB);
  while (body.size() + 5 < 64 * MiB - 1024) body += ",{}";
  body += close;
  body += '}';
  return body;
}

TEST(ProveProxyHostileReply, ALargeReplyCostsASmallMultipleOfItsBytes) {
  // An instrumented build keeps freed memory resident (its quarantine): peaks say nothing.
  if (std::getenv("VYN_SANITIZED") != nullptr) GTEST_SKIP() << "resident peaks are not measured in a sanitized build";
  struct Case {
    const char* name;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"a result of objects", reply_of_objects("[", "]"), "error decoding response body"},
      {"a circuit-data string of objects", reply_of_objects("\"[", "]\""), "at most"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rpc_test::RawReply reply = rpc_test::reply(c.body);
    rpc_test::RawServer proxy([&](const std::string&) { return reply; });

    std::optional<decltype(native::ProveProxyRpcProvider::new_with_config(proxy.url(), std::chrono::seconds(60)))> remote;
    const auto p = vyn_testing::peak_of(
        [&] { remote.emplace(native::ProveProxyRpcProvider::new_with_config(proxy.url(), std::chrono::seconds(60))); });
    const uint64_t before = p.before_kib, peak = p.peak_kib, grown = p.grown_bytes();
    ASSERT_FALSE(*remote);
    EXPECT_NE(remote->error().message.find(c.error), std::string::npos) << remote->error().message.substr(0, 2000);
    EXPECT_LT(remote->error().message.size(), 4096u);
    std::printf("%s: peak %llu MiB from %llu MiB\n", c.name, static_cast<unsigned long long>(peak / 1024),
                static_cast<unsigned long long>(before / 1024));
    EXPECT_LT(grown, 3 * c.body.size()) << "peak " << peak / 1024 << " MiB from " << before / 1024
                                        << " MiB for a reply of " << c.body.size() / MiB << " MiB";
  }
}

}  // namespace
