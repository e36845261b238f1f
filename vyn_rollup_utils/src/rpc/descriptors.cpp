// The process's descriptor limit and a server's bounds fitted under it.

#include "vyn_rollup_utils/rpc/descriptors.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

namespace vyn_rollup_utils::rpc {

namespace {

// The most a soft limit may be raised to where the hard one is unlimited.
rlim_t open_files_ceiling() {
  std::ifstream in("/proc/sys/fs/nr_open");
  rlim_t n = 0;
  if (in >> n && n > 0) return n;
  return 1 << 20;
}

}  // namespace

size_t raise_descriptor_limit() {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return 1024;
  if (now.rlim_cur < now.rlim_max) {
    rlimit want = now;
    want.rlim_cur = now.rlim_max == RLIM_INFINITY ? std::max(now.rlim_cur, open_files_ceiling()) : now.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) now = want;
  }
  return now.rlim_cur == RLIM_INFINITY ? static_cast<size_t>(open_files_ceiling()) : static_cast<size_t>(now.rlim_cur);
}

size_t open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  size_t n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // less the listing's own
}

std::string DescriptorFit::note() const {
  if (!lowered()) return {};
  return fmt::format(" (connections {} and draining {} lowered from {} and {}, {} an address from {}, to fit {} descriptors)",
                     connections, draining, connections_before, draining_before, per_address, per_address_before, limit);
}

DescriptorFit fit_descriptors(ServerConfig& cfg, size_t own) {
  DescriptorFit fit;
  fit.limit = raise_descriptor_limit();
  fit.connections_before = fit.connections = cfg.max_connections;
  fit.draining_before = fit.draining = cfg.max_draining;
  fit.per_address_before = fit.per_address = cfg.max_connections_per_address;
  // The server's own: each lane's and the pool's event loop (its poll set, its wake-up and
  // timer descriptors), the listening socket and the spare one of the accept loop.
  const size_t server_own = 3 * (std::max<size_t>(1, cfg.lanes) + 1) + 2;
  const size_t margin = std::max<size_t>(32, fit.limit / 16);
  const size_t taken = open_descriptors() + server_own + own + margin;
  const size_t room = fit.limit > taken ? fit.limit - taken : 0;
  const size_t wanted = cfg.max_connections + cfg.max_draining;
  if (wanted <= room) return fit;
  // Both in the proportion they were set in; at least one connection served.
  const double share = static_cast<double>(room) / static_cast<double>(wanted);
  fit.connections = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(cfg.max_connections) * share));
  fit.draining = room > fit.connections ? std::min(cfg.max_draining, room - fit.connections) : 0;
  fit.per_address = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(cfg.max_connections_per_address) * share));
  fit.per_address = std::min(fit.per_address, cfg.max_connections_per_address);
  cfg.max_connections = fit.connections;
  cfg.max_draining = fit.draining;
  cfg.max_connections_per_address = fit.per_address;
  // Sessions are connections: fewer connections hold fewer of them.
  if (cfg.ws_max_sessions) cfg.ws_max_sessions = std::min(*cfg.ws_max_sessions, ws_sessions_the_account_holds(cfg));
  return fit;
}

}  // namespace vyn_rollup_utils::rpc
