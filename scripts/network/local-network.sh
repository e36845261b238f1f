#!/usr/bin/env bash
# Builds the node program, the user tool, pelko and the launcher, then starts a local
# network on this machine (redis-server, PostgreSQL, every role of the node program as a
# process) and drives it with the user tool: a token compiled by pelko and deployed, two
# users registered (one in each of realms 0 and 1, each realm with its own processor, edge and
# watcher), a session of each proven here, submitted and awaited into its checkpoint.
#   bash scripts/network/local-network.sh [--workers N] [--realms N] [--root DIR] [--keep] [--no-prove-proxy]
#                                         [--await-workers] [--worker-pauses NO_JOB_MS,CYCLE_MS] [--slot-ms MS]
# --slot-ms sets the network's slot length (both processors'; the default is 6000).
# --keep leaves the network running (Ctrl-C stops it); the logs are <root>/<role>/<role>.log, each
# bounded by LOG_FILE_MAX_BYTES (64 MiB) times LOG_FILE_KEEP files (4) and rotated into
# <role>.log.1 and on; what a role writes besides its records is in <role>/<role>.out.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
bash scripts/build.sh --target vyn_local_network
exec "$BUILD_DIR/vyn_rollup_cli/tests/network/vyn_local_network" "$@"
