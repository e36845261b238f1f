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

namespace CLI {
class App;
}

namespace vyn_user_cli {

using vyn_core::VHashOut;

enum class SignType { ZKSign, SECP256K1Sign, SoftwareDefinedSign };
// The variant name of debug output and JSON renderings.
std::string_view sign_type_name(SignType t);
// "zk", "secp256k1" or "software-defined", case-sensitive.
std::optional<SignType> sign_type_from_cli(std::string_view text);

// Decimal digits with an optional leading "+", within the type's range.
template <class T>
std::expected<T, std::string> parse_unsigned(std::string_view text);

enum class ValueKind { Text, U8, U32, U64, Hash, Sign };

struct OptionSpec {
  std::string field;         // the identifier; the long name is it with hyphens
  ValueKind kind = ValueKind::Text;
  std::string env;           // empty: no variable
  std::string default_text;  // empty with `has_default` false: no default
  bool has_default = false;
  bool required = false;     // a plain field without default
  std::string help;
  char short_name = 0;
  std::string conflicts;     // the identifier of an option it excludes
};

struct CommandSpec {
  std::string name;
  std::vector<OptionSpec> options;
};

// The commands of this build, in table order (the nested wallet commands aside).
const std::vector<CommandSpec>& command_table();
const std::vector<std::pair<CommandSpec, std::string>>& wallet_commands();  // with about texts

using Value = std::variant<std::string, uint64_t, VHashOut, SignType>;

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
// A state query: the command's name and its values (`rpc_config` first).
struct QueryArgs {
  std::string command;
  Values values;
};

using Commands = std::variant<GetPublicKeyArgs, RandomWalletArgs, WalletArgs, RegisterUserArgs, QueryArgs>;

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
