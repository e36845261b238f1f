// A prove proxy over the stand-in backend as a process of its own, for the tests that kill
// and restart it. Arguments: the address, then optionally the blocking pool's threads and
// bound, and a batch's deadline in milliseconds. Prints "listening <port>" once it serves;
// stops on SIGINT or SIGTERM with status 0 and exits 1 when it cannot start.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "prove_proxy_stand_in.hpp"

int main(int argc, char** argv) {
  namespace native = vyn_prover::local::native;
  native::ProveProxyRunOptions options;
  options.listen_addr = argc > 1 ? argv[1] : "127.0.0.1:0";
  if (argc > 3) {
    options.blocking_threads = std::strtoul(argv[2], nullptr, 10);
    options.blocking_queue = std::strtoul(argv[3], nullptr, 10);
  }
  if (argc > 4) options.batch_deadline = std::chrono::milliseconds(std::strtoul(argv[4], nullptr, 10));
  options.on_listening = [](uint16_t port) {
    std::printf("listening %u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
  };
  auto r = native::run_prove_proxy_server_with(
      native::ProveProxyServerProvider::from_backend(std::make_shared<stand_in::StandInBackend>()), options);
  if (!r) {
    std::fprintf(stderr, "prove proxy failed: %s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
