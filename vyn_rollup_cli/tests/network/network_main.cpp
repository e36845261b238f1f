// Starts a local network of the node program's roles, registers a user with the user tool,
// waits for the checkpoint that carries the registration and the next one, which carries
// the realm's block with the new user, and prints where the time went; with --keep it
// leaves the network running until Ctrl-C.
//   vyn_local_network [--workers N] [--root DIR] [--keep]

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "flow.hpp"

namespace {
void on_signal(int) { vyn_network::interrupted() = true; }
}  // namespace

int main(int argc, char** argv) {
  vyn_network::NetworkOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") options.keep = true;
    else if (a == "--workers" && i + 1 < argc) options.workers = std::stoul(argv[++i]);
    else if (a == "--root" && i + 1 < argc) options.root = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--workers N] [--root DIR] [--keep]\n", argv[0]);
      return 2;
    }
  }
  ::signal(SIGINT, on_signal);
  ::signal(SIGTERM, on_signal);
  bool failed = false;
  try {
    vyn_network::LocalNetwork net(options);
    vyn_network::Phases phases;
    phases.time("network start", [&] { net.start(); });
    std::printf("network up in %s (logs: <role>/<role>.log)\n", net.root().c_str());
    std::fflush(stdout);
    const uint64_t before = net.latest_checkpoint();
    auto reg = vyn_network::register_user(net, phases);
    std::printf("user %s registered (user id %llu) at checkpoint %llu\n\n", reg.public_key.c_str(),
                static_cast<unsigned long long>(reg.user_id), static_cast<unsigned long long>(reg.checkpoint));
    // The user is in realm 0: its realm block follows, carried by the next checkpoint.
    const uint64_t realm_checkpoint = phases.time("realm block to checkpoint", [&] {
      const uint64_t c = net.await_checkpoint(reg.checkpoint + 1, std::chrono::seconds(600));
      net.role("realm-processor").await_log("Commit checkpoint " + std::to_string(c), std::chrono::seconds(600));
      return c;
    });
    phases.print(std::cout);
    std::cout << "\n";
    // The watcher forwards the last events a moment after the checkpoint.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    vyn_network::print_job_table(net, std::cout);
    std::cout << "\n";
    vyn_network::print_checkpoint(net, before, realm_checkpoint, std::cout);
    std::cout.flush();
    if (options.keep) {
      std::printf("network kept running in %s; Ctrl-C stops it\n", net.root().c_str());
      std::fflush(stdout);
      while (!vyn_network::interrupted()) ::pause();
    }
    for (const auto& e : net.stop()) {
      if (e.ok()) continue;
      failed = true;
      std::fprintf(stderr, "%s %s\n", e.name.c_str(),
                   e.hung ? "did not stop within 10 s of SIGTERM" : ("exited with status " + std::to_string(e.status)).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return failed ? 1 : 0;
}
