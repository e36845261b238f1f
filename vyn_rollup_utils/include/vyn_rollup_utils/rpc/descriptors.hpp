#pragma once
// What a server's process may open, and the server's bounds fitted under it. Every connection
// a server serves or drains costs a descriptor, beside the role's own files and outgoing calls:
// bounds set for a large machine passed a login's usual 1,024, the accept loop ran out, and
// the role's own reads failed with it. A role fits its server before starting it.

#include <cstddef>
#include <string>

#include "vyn_rollup_utils/rpc/server.hpp"

namespace vyn_rollup_utils::rpc {

// What a role opens beside its server's connections once it serves, past what it holds open
// when it fits (its log files and store connections are counted then): its reads of its own
// files, a rotated log, a store's reconnects, its outgoing calls.
inline constexpr size_t DEFAULT_OWN_DESCRIPTORS = 128;

struct DescriptorFit {
  size_t limit = 0;  // the soft limit, raised to the hard one where it could be
  size_t connections_before = 0, connections = 0;
  size_t draining_before = 0, draining = 0;
  size_t per_address_before = 0, per_address = 0;
  bool lowered() const { return connections < connections_before || draining < draining_before; }
  // For the role's start line: empty unless a bound was lowered.
  std::string note() const;
};

// Raises the process's soft descriptor limit to its hard one (the most `setrlimit` takes);
// the soft limit it stands at.
size_t raise_descriptor_limit();
// Descriptors the process has open now.
size_t open_descriptors();

// Raises the limit, then lowers `cfg`'s bounds on connections served and draining (and an
// address's share with them, in proportion) where together they would not leave the
// descriptors open now, `own` more, the server's own and a margin under the limit.
DescriptorFit fit_descriptors(ServerConfig& cfg, size_t own = DEFAULT_OWN_DESCRIPTORS);

}  // namespace vyn_rollup_utils::rpc
