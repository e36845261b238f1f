#pragma once
// The command line of the developer tool: the command set, each command's options, and the
// parse result turned into one command with its values.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace vyn_dev_cli {

enum class SignType { ZKSign, SECP256K1Sign, SoftwareDefinedSign };
// The variant name, as debug output shows it.
std::string_view sign_type_name(SignType t);
// "zk", "secp256k1" or "software-defined", case-sensitive.
std::optional<SignType> sign_type_from_cli(std::string_view text);

// Decimal digits with an optional leading "+", within the type's range.
template <class T>
std::expected<T, std::string> parse_unsigned(std::string_view text);

// ---- the records, fields in table order ----

struct TestFullGroup1Args {
  std::string redis_url;
  std::string db_path;
};
struct TestRegisterV2Args {
  std::string redis_url;
  std::string db_path;
};
struct BenchmarkFullGroup1Args {
  std::string redis_url;
  size_t num_workers = 0;
};
struct BenchmarkFullGroup2Args {
  std::string redis_url;
  size_t num_workers = 0;
};
struct BenchmarkFullGroup3Args {
  std::string redis_url;
  size_t num_workers = 0;
};
struct BenchmarkRegisterV2Args {
  std::string redis_url;
  size_t num_users = 0;
};
struct GenerateTokenArgs {
  std::string private_key;
  uint64_t realm_id = 0;
};
struct ProduceBlockArgs {
  std::string rpc_config;
};
struct RegisterUserArgs {
  std::string rpc_config;
  std::string private_key;
};
struct RandomArgs {
  std::string rpc_config;
  uint64_t user_per_block = 0;
  uint64_t total_user = 0;
  uint64_t interval = 0;
};
struct GetUserIdFromRegistrationIdArgs {
  uint64_t registration_id = 0;
  uint8_t strategy = 0;
};
struct GenerateDockerComposeArgs {
  std::string output;
  std::optional<std::string> backend;
};
struct GenerateAwsArgs {
  std::string output_dir;
  bool force = false;
  std::string optimization_strategy;
  bool auto_instance_types = false;
};
using GenerateCommands = std::variant<GenerateDockerComposeArgs, GenerateAwsArgs>;
struct GenerateArgs {
  std::string config;
  GenerateCommands command;
};
struct RunArgs {
  std::string config;
  std::optional<std::string> backend;
  bool detach = false;
  bool stop = false;
};
struct LaunchArgs {
  std::optional<std::string> config;
  bool verbose = false;
};
struct GetJobProofArgs {
  uint64_t checkpoint_id = 0;
  std::string private_key;
  std::string rpc_config;
  std::optional<std::string> job_id;
  SignType sign_type = SignType::ZKSign;
  bool verbose = false;
};

struct VHashFromString {
  std::string value;
};
struct VHashFromValues {
  uint64_t a = 0, b = 0, c = 0, d = 0;
};
struct VHashHash {
  std::string value;
};
struct VHashTwoToOne {
  std::string left;
  std::string right;
};
struct VHashHashMany {
  std::vector<std::string> values;
};
struct VHashZeroHash {
  uint8_t height = 0;
};
struct VHashManyToOne {
  std::string hashes;
};
using VHashCommands =
    std::variant<VHashFromString, VHashFromValues, VHashHash, VHashTwoToOne, VHashHashMany, VHashZeroHash, VHashManyToOne>;
struct VHashArgs {
  VHashCommands command;
};

struct StressTestArgs {
  std::string config;
  std::string task_type;
  size_t concurrent_tasks = 0;
  std::optional<uint64_t> max_task;
  uint64_t repeat = 0;
  bool only_user = false;
  bool only_flow = false;
  bool only_multi_transfer = false;
  bool only_multi_user_transfer = false;
  bool only_mint = false;
  bool only_deploy_contract = false;
  std::string contract_path;
};

struct DecodeArgs {
  std::string job_id;
};
using JobCommands = std::variant<DecodeArgs>;
struct JobArgs {
  JobCommands command;
};

using Commands =
    std::variant<TestFullGroup1Args, TestRegisterV2Args, BenchmarkFullGroup1Args, BenchmarkFullGroup2Args,
                 BenchmarkFullGroup3Args, BenchmarkRegisterV2Args, GenerateTokenArgs, ProduceBlockArgs, RegisterUserArgs,
                 RandomArgs, GetUserIdFromRegistrationIdArgs, GenerateArgs, RunArgs, LaunchArgs, GetJobProofArgs, VHashArgs,
                 StressTestArgs, JobArgs>;

struct Cli {
  Commands command;
};

// ---- the table ----

enum class ValueKind { Text, U64, U8, Size, Flag, Sign, TextList };

struct OptionSpec {
  std::string field;  // the identifier; the long name is it with hyphens
  ValueKind kind = ValueKind::Text;
  char short_name = 0;
  std::string env;                          // empty: no variable
  std::optional<std::string> default_text;  // none: no default
  bool required = false;
  std::string help;
  bool positional = false;  // shown and matched by its value name
};

struct CommandSpec {
  std::string name;
  std::string about;
  std::vector<OptionSpec> options;
  std::vector<CommandSpec> subcommands;  // non-empty: one is required
};

// The eighteen commands in table order.
const std::vector<CommandSpec>& command_table();

enum class ConversionErrorKind { MissingSubcommand, InvalidSubcommand, MissingRequiredArgument };
struct ConversionError {
  ConversionErrorKind kind;
  std::string message;
};

// The parser definition; reads the options' variables, so it is built after `.env`.
std::unique_ptr<CLI::App> build_definition();
// A flag never takes a value, "--force=true" included: the parser's message for the first
// such argument, else none.
std::optional<std::string> flag_value_error(const std::vector<std::string>& args);
// The chosen command with its values, from a parsed definition.
std::expected<Cli, ConversionError> from_parse_result(const CLI::App& app);

}  // namespace vyn_dev_cli
