#pragma once
// The six pipeline runs as sequences of the harness's steps.

#include "subcommand/pipeline.hpp"

namespace vyn_dev_cli::pipeline {

// test-full-group1 (LMDB, named pool, the artifact's contract) and benchmark-full-group1
// (memory, pool built in place, the contract compiled in code, one more realm cycle).
Async<void> run_full_group_1(RunOptions options, bool benchmark);
// test-register-v2 and benchmark-register-v2: memory store, two users, the public key
// printed two ways.
Async<void> run_register_v2(RunOptions options);
// benchmark-full-group2: 100 demo users, one batch, two realm cycles.
Async<void> run_full_group_2(RunOptions options);
// benchmark-full-group3: the roles moved into a `TestGrouping`.
Async<void> run_full_group_3(RunOptions options);

}  // namespace vyn_dev_cli::pipeline
