// Starts a local network of the node program's roles and drives it as its users meet it:
// a token contract compiled by pelko, two wallets made by the user tool, both users
// registered, the contract deployed, a session of A (mint, transfer to B) and one of B
// (claim from A) proven on this machine and submitted to the realm edge, each carried into
// a checkpoint; then B's balance and the checkpoint are read back and the table of where
// the time went is printed. With --keep the network stays up until Ctrl-C.
//   vyn_local_network [--workers N] [--realms N] [--root DIR] [--keep] [--no-prove-proxy] [--await-workers]
//                     [--worker-pauses NO_JOB_MS,CYCLE_MS] [--slot-ms MS]
// A realm processor, edge and watcher run for each realm registrations land in (--realms:
// realms 0 to N - 1 instead); A and B register as they come, so they are users of realms 0
// and 1.
// The sessions prove through the user tool's prove proxy, started with the network
// (--no-prove-proxy: each wallet-session builds its circuits itself); the workers build
// their circuits while the registrations go out (--await-workers: the network start waits
// for them). --worker-pauses sets the workers' claim pauses (the launcher's default 50,0;
// the worker program's 1000,200). --slot-ms sets the network's slot length, both processors'
// pace (the default six seconds; at least 500 ms).

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>

#include "flow.hpp"
#include "vyn_core/cli/decimal.hpp"

namespace {

void on_signal(int) { vyn_network::interrupted() = true; }

constexpr const char* USAGE =
    "usage: %s [--workers N] [--realms N] [--root DIR] [--keep] [--no-prove-proxy] [--await-workers] [--worker-pauses "
    "NO_JOB_MS,CYCLE_MS] [--slot-ms MS]\n";

// Every number of the command line goes through this reader: a bad one is named with its
// option, never thrown.
template <class T>
bool read_number(const char* program, const std::string& option, std::string_view text, T& out, T least = 0) {
  auto v = vyn_core::cli::parse_decimal<T>(text);
  if (v && *v >= least) {
    out = *v;
    return true;
  }
  std::fprintf(stderr, "%s: %s takes a decimal number of at least %s, not '%.*s' (%s)\n", program, option.c_str(),
               std::to_string(least).c_str(), static_cast<int>(text.size()), text.data(),
               v ? "too small" : v.error().c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  vyn_network::NetworkOptions options;
  options.prove_proxy = true;
  options.await_workers = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--keep") {
      options.keep = true;
    } else if (a == "--no-prove-proxy") {
      options.prove_proxy = false;
    } else if (a == "--await-workers") {
      options.await_workers = true;
    } else if (a == "--workers" && has_value) {
      if (!read_number<size_t>(argv[0], a, argv[++i], options.workers)) return 2;
    } else if (a == "--realms" && has_value) {
      if (!read_number<size_t>(argv[0], a, argv[++i], options.realms, 1)) return 2;
    } else if (a == "--slot-ms" && has_value) {
      uint64_t ms = 0;
      if (!read_number<uint64_t>(argv[0], a, argv[++i], ms, 500)) return 2;
      options.slot_ms = ms;
    } else if (a == "--root" && has_value) {
      options.root = argv[++i];
    } else if (a == "--worker-pauses" && has_value) {
      const std::string_view text = argv[++i];
      const size_t comma = text.find(',');
      if (comma == std::string_view::npos) {
        std::fprintf(stderr, "%s: --worker-pauses takes NO_JOB_MS,CYCLE_MS, not '%s'\n", argv[0], argv[i]);
        return 2;
      }
      if (!read_number<unsigned>(argv[0], a + " (NO_JOB_MS)", text.substr(0, comma), options.worker_no_job_pause_ms) ||
          !read_number<unsigned>(argv[0], a + " (CYCLE_MS)", text.substr(comma + 1), options.worker_cycle_pause_ms))
        return 2;
    } else {
      const bool takes_value =
          a == "--workers" || a == "--realms" || a == "--root" || a == "--worker-pauses" || a == "--slot-ms";
      if (takes_value) std::fprintf(stderr, "%s: %s needs a value\n", argv[0], a.c_str());
      else std::fprintf(stderr, "%s: unknown option '%s'\n", argv[0], a.c_str());
      std::fprintf(stderr, USAGE, argv[0]);
      return 2;
    }
  }
  ::signal(SIGINT, on_signal);
  ::signal(SIGTERM, on_signal);
  bool failed = false;
  try {
    using namespace vyn_network;
    LocalNetwork net(options);
    // A failed run keeps the network's folder: its logs say what went wrong.
    struct KeepOnFailure {
      LocalNetwork& net;
      bool& failed;
      int uncaught = std::uncaught_exceptions();
      ~KeepOnFailure() {
        if ((failed || std::uncaught_exceptions() > uncaught) && !net.root().empty()) {
          net.keep_files();
          std::fprintf(stderr, "the network's folder and logs are kept in %s\n", net.root().c_str());
        }
      }
    } keep_on_failure{net, failed};
    Phases phases;
    const auto t0 = Clock::now();
    phases.time("network start", [&] { net.start(); });
    std::printf("network up in %s, serving realms 0 to %zu (addresses: addresses.json; logs: <role>/<role>.log, rotated at "
                "LOG_FILE_MAX_BYTES into <role>.log.1 and on; a role's own output: <role>/<role>.out; the user tool's: "
                "user/user-cli.log)\n",
                net.root().c_str(), net.realms() - 1);
    std::fflush(stdout);
    auto f = run_token_flow(net, phases, [](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });
    const auto& sa = f.session_a;
    const auto& sb = f.session_b;
    std::cout << "\n";
    phases.print(std::cout);
    if (const auto w = net.workers_ready())
      std::cout << fmt::format("{:<44} {:>9.2f}s\n", "network start to workers and processor ready",
                               std::chrono::duration<double>(*w - t0).count());
    std::cout << fmt::format("{:<44} {:>9.2f}s\n", "network start to session A's checkpoint",
                             std::chrono::duration<double>(f.session_a_held - t0).count());
    std::cout << fmt::format("{:<44} {:>9.2f}s\n", "end cap to checkpoint, mean of A and B",
                             (sa.to_checkpoint_seconds + sb.to_checkpoint_seconds) / 2);
    std::cout << "\n";
    // The watchers forward the last events a moment after the checkpoint; a table short of
    // some says so.
    if (!await_completion_events(net, std::chrono::seconds(60)))
      std::cout << "(the API service's database does not hold every acknowledged job's event yet)\n";
    print_job_table(net, std::cout);
    if (net.workers() > 1)
      std::cout << fmt::format("jobs proven side by side by two workers: {} pairs\n", overlapping_job_pairs(net));
    std::cout << "\n";
    print_hand_over(hand_over_figures(net), std::cout);
    std::cout << "\n";
    print_checkpoint(net, f.first_checkpoint, sb.checkpoint, std::cout);
    for (const auto& [who, s] : {std::pair{"A", sa}, std::pair{"B", sb}})
      std::cout << fmt::format("session of {}: end cap submitted at checkpoint {}, held by checkpoint {}\n", who,
                               s.submitted_after, s.checkpoint);
    std::cout << fmt::format("token balances at checkpoint {}: {} {}, {} {}\n", sb.checkpoint, f.a.name, f.balance_a,
                             f.b.name, f.balance_b);
    std::cout << "API statistics: " << api_get(net, "/stats").dump() << "\n";
    std::map<std::string, int> by_type;
    for (const auto& e : api_get(net, "/user_events")) by_type[e.value("tx_type", std::string("?"))]++;
    std::string kinds;
    for (const auto& [k, n] : by_type) kinds += fmt::format("{}{} {}", kinds.empty() ? "" : ", ", n, k);
    std::cout << "API user events: " << (kinds.empty() ? "none" : kinds) << "\n";
    std::cout << committed_and_verified(net, sb.checkpoint) << "\n";
    if (f.balance_a != TokenFlow::minted - TokenFlow::sent || f.balance_b != TokenFlow::sent) {
      failed = true;
      std::fprintf(stderr, "expected balances %llu and %llu\n",
                   static_cast<unsigned long long>(TokenFlow::minted - TokenFlow::sent),
                   static_cast<unsigned long long>(TokenFlow::sent));
    }
    std::cout.flush();
    if (options.keep) {
      std::printf("network kept running in %s; Ctrl-C stops it\n", net.root().c_str());
      std::fflush(stdout);
      while (!interrupted()) ::pause();
    }
    for (const auto& e : net.stop()) {
      if (e.ok()) continue;
      failed = true;
      const std::string how = e.hung ? "did not stop within " + std::to_string(e.bound.count()) + " s of SIGTERM"
                                     : "exited with status " + std::to_string(e.status);
      std::fprintf(stderr, "%s %s\n", e.name.c_str(), how.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return failed ? 1 : 0;
}
