#pragma once
// The command line of the user tool: the command set, each command's options, and the
// parse result turned into one command with its values.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vyn_core/data/vhashout.hpp"
#include "vyn_prover/local/args/args.hpp"

namespace CLI {
class App;
}

namespace vyn_user_cli {

using vyn_core::VHashOut;

// The session records live beside the session code that takes them.
using vyn_prover::local::args::ContractCallArgs;
using vyn_prover::local::args::ProveProxyArgs;
using vyn_prover::local::args::ProverArgs;
using vyn_prover::local::args::SignType;
using vyn_prover::local::args::sign_type_from_cli;
using vyn_prover::local::args::sign_type_name;
using vyn_prover::local::args::WalletSessionArgs;

// Decimal digits with an optional leading "+", within the type's range.
template <class T>
std::expected<T, std::string> parse_unsigned(std::string_view text);

enum class ValueKind { Text, U8, U32, U64, Hash, Sign };

struct OptionSpec {
  OptionSpec(std::string field_, ValueKind kind_ = ValueKind::Text, std::string env_ = "", std::string default_text_ = "",
             bool has_default_ = false, bool required_ = false, std::string help_ = "", char short_name_ = 0,
             std::string conflicts_ = "")
      : field(std::move(field_)), kind(kind_), env(std::move(env_)), default_text(std::move(default_text_)),
        has_default(has_default_), required(required_), help(std::move(help_)), short_name(short_name_),
        conflicts(std::move(conflicts_)) {}

  std::string field;         // the identifier; the long name is it with hyphens
  ValueKind kind = ValueKind::Text;
  std::string env;           // empty: no variable
  std::string default_text;  // empty with `has_default` false: no default
  bool has_default = false;
  bool required = false;     // a plain field without default
  std::string help;
  char short_name = 0;
  std::string conflicts;     // the identifier of an option it excludes
  bool list = false;         // one value per occurrence, all kept in order
  std::string long_name;     // when it is not the identifier with hyphens
};

struct CommandSpec {
  std::string name;
  std::vector<OptionSpec> options;
  std::string about;  // the line help lists the command with
};

// The commands of this build, in table order (the nested wallet commands aside).
const std::vector<CommandSpec>& command_table();
const std::vector<std::pair<CommandSpec, std::string>>& wallet_commands();  // with about texts

using Value = std::variant<std::string, uint64_t, VHashOut, SignType, std::vector<std::string>, std::vector<uint64_t>>;

// One command's values by identifier; an absent optional field has no entry.
class Values {
 public:
  void set(const std::string& field, Value v) { values_[field] = std::move(v); }
  bool has(const std::string& field) const { return values_.contains(field); }
  const std::string& text(const std::string& field) const { return std::get<std::string>(values_.at(field)); }
  std::optional<std::string> optional_text(const std::string& field) const {
    return has(field) ? std::optional<std::string>(text(field)) : std::nullopt;
  }
  uint64_t number(const std::string& field) const { return std::get<uint64_t>(values_.at(field)); }
  const VHashOut& hash(const std::string& field) const { return std::get<VHashOut>(values_.at(field)); }
  SignType sign_type(const std::string& field) const { return std::get<SignType>(values_.at(field)); }
  // A list field; empty when none was given.
  std::vector<std::string> texts(const std::string& field) const {
    return has(field) ? std::get<std::vector<std::string>>(values_.at(field)) : std::vector<std::string>{};
  }
  std::vector<uint64_t> numbers(const std::string& field) const {
    return has(field) ? std::get<std::vector<uint64_t>>(values_.at(field)) : std::vector<uint64_t>{};
  }

 private:
  std::map<std::string, Value> values_;
};

struct GetPublicKeyArgs {
  std::string private_key;
  SignType sign_type = SignType::SECP256K1Sign;
};
struct RandomWalletArgs {};
struct WalletCreate {
  std::optional<std::string> output;
  std::optional<std::string> password;
};
struct WalletLoad {
  std::optional<std::string> private_key;
  std::optional<std::string> keystore_path;
  std::optional<std::string> password;
};
struct WalletList {
  std::optional<std::string> keystore_dir;
};
struct WalletArgs {
  std::variant<WalletCreate, WalletLoad, WalletList> command;
};
struct RegisterUserArgs {
  std::string rpc_config;
  std::optional<std::string> private_key;
  SignType sign_type = SignType::SECP256K1Sign;
  std::optional<std::string> fingerprint;
};
struct DeployContractArgs {
  std::string rpc_config;
  std::string private_key;
  std::string contract_path;
};
struct SubmitEndCapArgs {
  std::string rpc_config;
  std::string private_key;
  uint64_t contract_id = 0;
  std::string method_name;
  std::vector<uint64_t> inputs;
  SignType sign_type = SignType::SECP256K1Sign;
  std::vector<uint64_t> sign_inputs;
};
// Pretty JSON of the record without its private key.
std::string render_for_log(const SubmitEndCapArgs& args);
struct ClaimRewardsArgs {
  std::string rpc_config;
  std::string private_key;
  std::vector<std::string> jobs;
  SignType sign_type = SignType::SECP256K1Sign;
  std::optional<std::string> fingerprint;
  uint64_t limit = 5;
};
// A state query: the command's name and its values (`rpc_config` first).
struct QueryArgs {
  std::string command;
  Values values;
};

using Commands = std::variant<GetPublicKeyArgs, RandomWalletArgs, WalletArgs, RegisterUserArgs, DeployContractArgs,
                              SubmitEndCapArgs, QueryArgs, WalletSessionArgs, ProverArgs, ProveProxyArgs, ClaimRewardsArgs>;

struct Cli {
  Commands command;
};

enum class ConversionErrorKind { MissingSubcommand, InvalidSubcommand, MissingRequiredArgument };
struct ConversionError {
  ConversionErrorKind kind;
  std::string message;
};

// The parser definition; reads the options' variables, so it is built after `.env`.
std::unique_ptr<CLI::App> build_definition();
// The chosen command with its values, from a parsed definition.
std::expected<Cli, ConversionError> from_parse_result(const CLI::App& app);

}  // namespace vyn_user_cli
