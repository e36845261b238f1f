// The prove proxy as a process: killed mid-proof its client sees a transport error and
// does not retry; restarted it describes the same circuits; a signal stops it with 0.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

#include <boost/process.hpp>

#include "vyn_prover/local/native/remote.hpp"

namespace bp = boost::process;
namespace native = vyn_prover::local::native;
using vyn_core::VHashOut;

namespace {

struct Child {
  bp::ipstream out;
  bp::child process;
  uint16_t port = 0;

  Child() : process(VYN_PROVE_PROXY_SERVER, "127.0.0.1:0", bp::std_out > out) {
    // Bounded by the child: it prints its port once or exits.
    for (std::string line; std::getline(out, line);)
      if (line.starts_with("listening ")) {
        port = static_cast<uint16_t>(std::stoul(line.substr(10)));
        break;
      }
  }
  ~Child() {
    if (process.running()) {
      ::kill(process.id(), SIGKILL);
      process.wait();
    }
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};


}  // namespace
TEST(ProveProxyProcess, KilledMidProofThenRestarted) {
  native::LocalCommonCircuitsData before;
  {
    Child proxy;
    ASSERT_NE(proxy.port, 0);
    auto remote = native::ProveProxyRpcProvider::new_with_config(proxy.url());
    ASSERT_TRUE(remote.has_value()) << remote.error().message;
    before = (*remote)->common_circuits_data();
    // The stand-in's ZK signature proof waits for a second caller: it is mid-proof.
    auto pending = std::async(std::launch::async, [&] { return (*remote)->prove_zk_sign({}, VHashOut::from_elements(45, 0, 0, 0)); });
    // The request has reached the proxy once its proof holds a blocking thread; give the
    // call a moment to get there, then kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(proxy.process.id(), SIGKILL);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = pending.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().message.starts_with("rpc call failed")) << r.error().message;
    proxy.process.wait();
  }
  Child restarted;
  ASSERT_NE(restarted.port, 0);
  auto remote = native::ProveProxyRpcProvider::new_with_config(restarted.url());
  ASSERT_TRUE(remote.has_value()) << remote.error().message;
  EXPECT_EQ((*remote)->common_circuits_data(), before);
  EXPECT_TRUE((*remote)->register_contract_circuits(7, {}).has_value());
}

TEST(ProveProxyProcess, SignalsStopItWithStatusZeroAndABadAddressExitsOne) {
  for (int sig : {SIGTERM, SIGINT}) {
    Child proxy;
    ASSERT_NE(proxy.port, 0);
    ::kill(proxy.process.id(), sig);
    proxy.process.wait();
    EXPECT_EQ(proxy.process.exit_code(), 0) << sig;
  }
  bp::child bad(VYN_PROVE_PROXY_SERVER, "not-an-address", bp::std_out > bp::null, bp::std_err > bp::null);
  bad.wait();
  EXPECT_EQ(bad.exit_code(), 1);
}
