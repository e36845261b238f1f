#pragma once
// The command bodies. Each takes its record by value and returns its outcome: empty for
// success, else the error the entry reports.

#include "subcommand/cli.hpp"
#include "vyn_core/cli/entry.hpp"

namespace vyn_dev_cli::subcommand {

using vyn_core::cli::ErrorReport;
using vyn_core::cli::Outcome;

// "<command> is not part of this build": the answer of the commands whose runs this build
// does not have.
ErrorReport not_in_this_build(std::string_view command);

namespace test_full_group_1 {
Outcome run(TestFullGroup1Args args);
}
namespace test_register_v2 {
Outcome run(TestRegisterV2Args args);
}
namespace benchmark_full_group_1 {
Outcome run(BenchmarkFullGroup1Args args);
}
namespace benchmark_full_group_2 {
Outcome run(BenchmarkFullGroup2Args args);
}
namespace benchmark_full_group_3 {
Outcome run(BenchmarkFullGroup3Args args);
}
namespace benchmark_register_v2 {
Outcome run(BenchmarkRegisterV2Args args);
}
namespace generate_token {
Outcome run(GenerateTokenArgs args);
}
namespace produce_block {
Outcome run(ProduceBlockArgs args);
}
namespace register_user {
Outcome run(RegisterUserArgs args);
Outcome run_random(RandomArgs args);
}  // namespace register_user
namespace get_user_id_from_registration_id {
Outcome run(GetUserIdFromRegistrationIdArgs args);
}
namespace generate {
Outcome run(GenerateArgs args);
// The `run` command.
Outcome run_deployment(RunArgs args);
}  // namespace generate
namespace launch {
Outcome run(LaunchArgs args);
}
namespace get_job_proof {
Outcome run(GetJobProofArgs args);
}
namespace vhash {
Outcome run(VHashArgs args);
}
namespace stress_test {
Outcome run(StressTestArgs args);
}
namespace job {
Outcome run(JobArgs args);
Outcome decode_job_id(const std::string& job_id);
}  // namespace job

}  // namespace vyn_dev_cli::subcommand
