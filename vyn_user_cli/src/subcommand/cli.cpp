/*
 * Builds the CLI11 parser of the command line from a table of command descriptions, and turns a
 * finished parse back into a typed Cli value. make_table fills the table once and adds the help
 * texts; build_definition walks it to create subcommands and options, and from_parse_result walks
 * the same table to read them back. Options are known by their field name throughout: it gives the
 * long flag, the key in Values and the names used when the argument structs are filled. A parse
 * has to run on the app from build_definition before from_parse_result can find the chosen
 * command.
 */
#include "subcommand/cli.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "vyn_core/cli/decimal.hpp"
#include "vyn_core/cli/entry.hpp"
#include "vyn_core/cli/key_text.hpp"

namespace vyn_user_cli {

// Writes the arguments as indented JSON, in the order assigned here because ordered_json keeps
// insertion order. The private key is a member of SubmitEndCapArgs too and is left out, so a
// member added to the struct reaches the log only when a line is added here.
std::string render_for_log(const SubmitEndCapArgs& args) {
  nlohmann::ordered_json j;
  j["rpc_config"] = args.rpc_config;
  j["contract_id"] = args.contract_id;
  j["method_name"] = args.method_name;
  j["inputs"] = args.inputs;
  j["sign_type"] = std::string(sign_type_name(args.sign_type));
  j["sign_inputs"] = args.sign_inputs;
  return j.dump(2);
}

// Accepts one leading '+' and hands the rest to parse_decimal: "+5" is read as "5", while "++5"
// still passes "+5" on. A lone "+" becomes empty text.
template <class T>
std::expected<T, std::string> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return vyn_core::cli::parse_decimal<T>(text);
}
// The template body lives in this source file, so other sources can link only against the widths
// instantiated here. A new width needs its own line.
template std::expected<uint8_t, std::string> parse_unsigned<uint8_t>(std::string_view);
template std::expected<uint32_t, std::string> parse_unsigned<uint32_t>(std::string_view);
template std::expected<uint64_t, std::string> parse_unsigned<uint64_t>(std::string_view);

namespace {

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// The flag for a field: an explicit long_name wins, otherwise underscores become dashes, so
// "checkpoint_id" gives "--checkpoint-id". Both add_options and the lookups in given and given_all
// go through here, which keeps the registered name and the searched name the same.
std::string long_name(const OptionSpec& o) {
  if (!o.long_name.empty()) return o.long_name;
  std::string s = o.field;
  std::replace(s.begin(), s.end(), '_', '-');
  return "--" + s;
}


// The initializers are positional: field, kind, variable, default text, has_default, required,
// help, short flag, conflicting field. The default text counts only when has_default is true.
OptionSpec rpc_config() { return {"rpc_config", ValueKind::Text, "RPC_CONFIG", "config.json", true, false, "", 0, ""}; }
// A required option that reads the variable named after it.
OptionSpec req(const std::string& field, ValueKind kind) {
  // For "checkpoint_id" the variable is CHECKPOINT_ID. A value from the variable satisfies the
  // requirement just as the flag does, since CLI11 reads variables before it checks for required
  // options.
  return {field, kind, upper(field), "", false, true, "", 0, ""};
}

// A list option: one value per occurrence; its variable, if any, gives one value.
OptionSpec list(const std::string& field, ValueKind kind, const std::string& env) {
  // Not marked required and without a default, so a list that is not given is read back as an
  // empty vector rather than as an error.
  OptionSpec o{field, kind, env, "", false, false, "", 0, ""};
  o.list = true;
  return o;
}

// The servers' bounds, each with its variable under the server's prefix.
std::vector<OptionSpec> server_limits(const std::string& prefix) {
  // A default-constructed ServerLimitArgs supplies the default values, so the numbers shown in
  // help follow the struct and are not repeated here.
  const vyn_prover::local::args::ServerLimitArgs d;
  // With the prefix "PROVER_", the field "max_contracts" reads PROVER_MAX_CONTRACTS; the flag
  // itself stays --max-contracts for both servers.
  const auto option = [&](const std::string& field, uint64_t value, const std::string& help) {
    return OptionSpec{field, ValueKind::U64, prefix + upper(field), std::to_string(value), true, false, help, 0, ""};
  };
  // These field names are looked up again by the limits lambda in from_parse_result. A bound that
  // is added or renamed has to change in both places.
  return {option("blocking_threads", d.blocking_threads, "Threads that prove and build circuits"),
          option("blocking_queue", d.blocking_queue, "Proofs and builds queued or running at most; past it, busy"),
          option("max_contracts", d.max_contracts, "Contract registrations kept (the least recently used give way)"),
          option("max_total_rows", d.max_total_rows, "Rows of the kept registrations' function circuits, minifiers included"),
          option("max_functions", d.max_functions, "Functions of one contract"),
          option("max_operations", d.max_operations, "Operations of one function"),
          option("max_function_rows", d.max_function_rows, "Rows of one function circuit"),
          option("max_circuit_bytes", d.max_circuit_bytes,
                 "Bytes the built circuits keep (the least recently used give way)"),
          option("max_connections_per_address", d.max_connections_per_address,
                 "Connections one client address may hold at once")};
}

// Describes a command that reads from the network: the configuration option comes first, then the
// command's own. A command built this way needs no branch in from_parse_result, where it ends as
// QueryArgs.
CommandSpec query(std::string name, std::vector<OptionSpec> rest) {
  CommandSpec c{std::move(name), {rpc_config()}};
  for (auto& o : rest) c.options.push_back(std::move(o));
  return c;
}

// What help says of each command, and of each option that has no text of its own: an
// option's text is looked up as "command/field" first, then by its field alone.
const std::map<std::string, std::string>& command_abouts() {
  // Keys must equal the command names in make_table exactly. A name without an entry simply keeps
  // an empty description, with no error to point it out.
  static const std::map<std::string, std::string> m = {
      {"get-public-key", "Print the public key of a private key"},
      {"random-wallet", "Make a random private key and print it with its ZK key record"},
      {"wallet", "Create, load or list keystore wallets"},
      {"register-user", "Register a signature key with the network (a random key without --private-key)"},
      {"deploy-contract", "Deploy a compiled contract (pelko's target/<name>.json)"},
      {"submit-end-caproof", "Prove one contract call here and submit the session's end cap to the user's realm"},
      {"get-user-id", "Print the user id of a registered public key"},
      {"get-user-leaf", "Print a user's leaf at a checkpoint (by user id or public key)"},
      {"get-user-contract-state-tree-root", "Print the root of a user's state tree of one contract"},
      {"get-user-contract-state-tree-leaf-hash", "Print one slot's leaf hash of a user's contract state tree"},
      {"get-user-contract-state-tree-merkle-proof", "Print one slot's Merkle proof (with its value) of a user's contract state tree"},
      {"get-user-contract-tree-root", "Print the root of a user's contract tree"},
      {"get-user-contract-tree-leaf-hash", "Print one contract's leaf hash of a user's contract tree"},
      {"get-user-contract-tree-merkle-proof", "Print one contract's Merkle proof of a user's contract tree"},
      {"get-user-registration-tree-root", "Print the root of the user registration tree"},
      {"get-user-registration-tree-leaf-hash", "Print one leaf hash of the user registration tree"},
      {"get-user-registration-tree-merkle-proof", "Print one leaf's Merkle proof of the user registration tree"},
      {"get-user-tree-root", "Print the root of the user tree"},
      {"get-user-tree-leaf-hash", "Print a user's leaf hash of the user tree"},
      {"get-user-tree-merkle-proof", "Print a user's Merkle proof of the whole user tree"},
      {"get-user-sub-tree-merkle-proof", "Print a Merkle proof between two levels of the user tree"},
      {"get-contract-function-tree-root", "Print the root of a contract's function tree"},
      {"get-contract-function-tree-leaf-hash", "Print one function's leaf hash of a contract's function tree"},
      {"get-contract-function-tree-merkle-proof", "Print one function's Merkle proof of a contract's function tree"},
      {"get-contract-tree-root", "Print the root of the contract tree"},
      {"get-contract-tree-leaf-hash", "Print one contract's leaf hash of the contract tree"},
      {"get-contract-tree-merkle-proof", "Print one contract's Merkle proof of the contract tree"},
      {"get-deposit-tree-root", "Print the root of the deposit tree"},
      {"get-deposit-tree-leaf-hash", "Print one deposit's leaf hash of the deposit tree"},
      {"get-deposit-tree-merkle-proof", "Print one deposit's Merkle proof of the deposit tree"},
      {"get-withdrawal-tree-root", "Print the root of the withdrawal tree"},
      {"get-withdrawal-tree-leaf-hash", "Print one withdrawal's leaf hash of the withdrawal tree"},
      {"get-withdrawal-tree-merkle-proof", "Print one withdrawal's Merkle proof of the withdrawal tree"},
      {"get-latest-checkpoint-tree-root", "Print the root of the checkpoint tree at the latest checkpoint"},
      {"get-checkpoint-tree-root", "Print the root of the checkpoint tree at a checkpoint"},
      {"get-checkpoint-tree-leaf-hash", "Print one checkpoint's leaf hash of the checkpoint tree"},
      {"get-checkpoint-tree-merkle-proof", "Print one checkpoint's Merkle proof of the checkpoint tree"},
      {"get-contract-leaf-data", "Print a contract's leaf (deployer, function tree root, state tree height)"},
      {"get-checkpoint-leaf-data", "Print a checkpoint's leaf (chain root and statistics)"},
      {"get-contract-code-definition", "Print a deployed contract's code definition"},
      {"get-latest-l2-block-state", "Print the latest block state (checkpoint id, next user and contract ids)"},
      {"get-l2-block-state", "Print the block state at a checkpoint"},
      {"wallet-session", "Prove a file of contract calls here in one session and submit its end cap to the user's realm"},
      {"local-prover", "Serve a wallet session over JSON-RPC (clients add their own keys)"},
      {"prove-proxy", "Prove for wallet sessions over JSON-RPC, so that they need not build the session circuits"},
      {"claim-rewards",
       "Claim a worker's job rewards (fails before any session where the network has no reward contracts)"},
  };
  return m;
}

const std::map<std::string, std::string>& option_helps() {
  // A plain key serves every command that has the field; a "command/field" key overrides it for
  // one command. For example, "contract_id" reads "Contract id" in most places but "Contract to
  // call" under submit-end-caproof.
  static const std::map<std::string, std::string> m = {
      {"rpc_config", "Network configuration file (its \"network\" member names the edges)"},
      {"private_key", "Private key, 64 hexadecimal digits"},
      {"deploy-contract/private_key", "Deployer's private key, 64 hexadecimal digits"},
      {"local-prover/private_key", "Not used: clients add their keys through the server's methods"},
      {"api_key", "API key, 64 hexadecimal digits: every request must present it in its x-api-key header (required)"},
      {"sign_type", "Signature type of the key"},
      {"contract_path", "Compiled contract: a JSON array of compiled functions (pelko compile)"},
      {"contract_id", "Contract id"},
      {"submit-end-caproof/contract_id", "Contract to call"},
      {"wallet-session/contract_id", "Contract whose state tree a software-defined key signs over"},
      {"method_name", "Method of the contract to call"},
      {"inputs", "One input of the call (repeat for more)"},
      {"sign_inputs", "One input of a software-defined signature (repeat for more)"},
      {"contract_calls", "File of the session's calls: a JSON array of {contract_id, method_name, inputs}"},
      {"pub_key", "User's public key: the \"public_key_hash\" register-user prints (64 hexadecimal digits)"},
      {"checkpoint_id", "Checkpoint to read at"},
      {"user_id", "User id"},
      {"height", "Height of the contract's state tree (32 for deployed contracts)"},
      {"leaf_id", "Slot of the state tree"},
      {"leaf_index", "Leaf index in the tree"},
      {"root_level", "Level of the proof's root (0 is the top)"},
      {"leaf_level", "Level of the proof's leaf"},
      {"function_id", "Function of the contract"},
      {"deposit_id", "Deposit id"},
      {"withdrawal_id", "Withdrawal id"},
      {"leaf_checkpoint_id", "Checkpoint whose leaf is read"},
      {"listen_addr", "Address and port to listen on (numeric, e.g. 127.0.0.1:8888)"},
  };
  return m;
}

// Every command and option gets a help line; texts given in the table stay.
void describe(std::vector<CommandSpec>& table) {
  // Works in place on the finished table, so commands pushed after this call would get no texts.
  for (auto& c : table) {
    if (c.about.empty())
      if (auto it = command_abouts().find(c.name); it != command_abouts().end()) c.about = it->second;
    for (auto& o : c.options) {
      // A help text written beside the option wins over both lookups below.
      if (!o.help.empty()) continue;
      // The specific key is tried first. For deploy-contract's private_key this finds
      // "deploy-contract/private_key"; for a field such as checkpoint_id it finds nothing, and the
      // next line falls back to the field alone.
      auto it = option_helps().find(c.name + "/" + o.field);
      if (it == option_helps().end()) it = option_helps().find(o.field);
      if (it != option_helps().end()) o.help = it->second;
    }
  }
}

// The single list of commands with their options. Both the parser and the read-back use it, so a
// field's kind, default and required flag are decided here and nowhere else.
std::vector<CommandSpec> make_table() {
  using K = ValueKind;
  // Built in a local vector and described as a whole at the end, before command_table keeps it.
  std::vector<CommandSpec> t;
  t.push_back({"get-public-key",
               {{"private_key", K::Text, "", "", false, true, "user private key", 'p', ""},
                {"sign_type", K::Sign, "", "secp256k1", true, false, "signature type", 's', ""}}});
  t.push_back({"random-wallet", {}});
  // No options of its own: its nested commands and their options come from wallet_commands.
  t.push_back({"wallet", {}});
  // The private key is neither required nor defaulted, so leaving it out reaches RegisterUserArgs
  // as an empty optional, the case in which a random key is used.
  t.push_back({"register-user",
               {rpc_config(),
                {"private_key", K::Text, "", "", false, false, "user private key", 'p', ""},
                {"sign_type", K::Sign, "", "secp256k1", true, false, "", 's', ""},
                {"fingerprint", K::Text, "", "", false, false,
                 "optional fingerprint (defaults to standard circuit fingerprint)", 0, ""}}});
  t.push_back({"deploy-contract",
               {rpc_config(), req("private_key", K::Text),
                {"contract_path", K::Text, "", "", false, true, "", 0, ""}}});
  // The private key is given no variable name here, unlike in deploy-contract and wallet-session,
  // where PRIVATE_KEY can supply it. The short flag -p is its other spelling.
  t.push_back({"submit-end-caproof",
               {rpc_config(),
                {"private_key", K::Text, "", "", false, true, "", 'p', ""},
                {"contract_id", K::U64, "CONTRACT_ID", "0", true, false, "", 0, ""},
                {"method_name", K::Text, "METHOD_NAME", "main", true, false, "", 0, ""},
                list("inputs", K::U64, "INPUTS"),
                {"sign_type", K::Sign, "", "secp256k1", true, false, "", 0, ""},
                list("sign_inputs", K::U64, "")}});
  // Small factories for the options many queries share. Each call returns a fresh OptionSpec, so
  // describe can give the same field different help under different commands.
  const auto cp = [] { return req("checkpoint_id", K::U64); };
  const auto user = [] { return req("user_id", K::U64); };
  // Contract ids are read as 32 bits in the tree queries, so 4294967296 does not fit. The
  // leaf-data and code-definition queries further down declare the same field as 64 bits.
  const auto contract32 = [] { return req("contract_id", K::U32); };
  t.push_back(query("get-user-id",
                    {{"pub_key", K::Hash, "PUB_KEY", "0d47fda4480f045506b085ba6921fc86d8cc6feb1b533292db4b1a3af8f89eab",
                      true, false, "", 0, ""}}));
  // The two ways to name a user exclude each other through the last initializer, and neither is
  // required. The parser therefore also accepts a call with neither, and the query receives no
  // value for both fields. The checkpoint is written out rather than taken from cp() because it
  // has a default here.
  t.push_back(query("get-user-leaf",
                    {{"pub_key", K::Hash, "", "", false, false, "User public key (queries coordinator)", 0, "user_id"},
                     {"user_id", K::U64, "", "", false, false, "User ID (queries corresponding realm)", 0, "pub_key"},
                     {"checkpoint_id", K::U64, "CHECKPOINT_ID", "100", true, false, "", 0, ""}}));
  // The leaf hash and the Merkle proof of a state slot take identical arguments, so both are built
  // from this one list.
  const std::vector<OptionSpec> ucst = {cp(), user(), contract32(), req("height", K::U8), req("leaf_id", K::U64)};
  t.push_back(query("get-user-contract-state-tree-root", {cp(), user(), contract32()}));
  t.push_back(query("get-user-contract-state-tree-leaf-hash", ucst));
  t.push_back(query("get-user-contract-state-tree-merkle-proof", ucst));
  t.push_back(query("get-user-contract-tree-root", {cp(), user()}));
  t.push_back(query("get-user-contract-tree-leaf-hash", {cp(), user(), contract32()}));
  t.push_back(query("get-user-contract-tree-merkle-proof", {cp(), user(), contract32()}));
  t.push_back(query("get-user-registration-tree-root", {cp()}));
  t.push_back(query("get-user-registration-tree-leaf-hash", {cp(), req("leaf_index", K::U64)}));
  t.push_back(query("get-user-registration-tree-merkle-proof", {cp(), req("leaf_index", K::U64)}));
  t.push_back(query("get-user-tree-root", {cp()}));
  t.push_back(query("get-user-tree-leaf-hash", {cp(), user()}));
  t.push_back(query("get-user-tree-merkle-proof", {cp(), user()}));
  // The levels are 8-bit values, so the parser limits them to 0 to 255 and checks nothing about
  // how they relate to each other or to the tree.
  t.push_back(query("get-user-sub-tree-merkle-proof",
                    {cp(), req("root_level", K::U8), req("leaf_level", K::U8), req("leaf_index", K::U64)}));
  t.push_back(query("get-contract-function-tree-root", {cp(), contract32()}));
  t.push_back(query("get-contract-function-tree-leaf-hash", {cp(), contract32(), req("function_id", K::U32)}));
  t.push_back(query("get-contract-function-tree-merkle-proof", {cp(), contract32(), req("function_id", K::U32)}));
  t.push_back(query("get-contract-tree-root", {cp()}));
  t.push_back(query("get-contract-tree-leaf-hash", {cp(), contract32()}));
  t.push_back(query("get-contract-tree-merkle-proof", {cp(), contract32()}));
  t.push_back(query("get-deposit-tree-root", {cp()}));
  t.push_back(query("get-deposit-tree-leaf-hash", {cp(), req("deposit_id", K::U32)}));
  t.push_back(query("get-deposit-tree-merkle-proof", {cp(), req("deposit_id", K::U32)}));
  t.push_back(query("get-withdrawal-tree-root", {cp()}));
  t.push_back(query("get-withdrawal-tree-leaf-hash", {cp(), req("withdrawal_id", K::U32)}));
  t.push_back(query("get-withdrawal-tree-merkle-proof", {cp(), req("withdrawal_id", K::U32)}));
  t.push_back(query("get-latest-checkpoint-tree-root", {}));
  t.push_back(query("get-checkpoint-tree-root", {cp()}));
  t.push_back(query("get-checkpoint-tree-leaf-hash", {cp(), req("leaf_checkpoint_id", K::U64)}));
  t.push_back(query("get-checkpoint-tree-merkle-proof", {cp(), req("leaf_checkpoint_id", K::U64)}));
  t.push_back(query("get-contract-leaf-data", {req("contract_id", K::U64)}));
  t.push_back(query("get-checkpoint-leaf-data", {cp()}));
  t.push_back(query("get-contract-code-definition", {req("contract_id", K::U64)}));
  t.push_back(query("get-latest-l2-block-state", {}));
  t.push_back(query("get-l2-block-state", {cp()}));
  t.push_back({"wallet-session",
               {rpc_config(),
                {"private_key", K::Text, "PRIVATE_KEY", "", false, true, "", 'p', ""},
                {"contract_calls", K::Text, "CONTRACT_CALLS", "contract_call.json", true, false, "", 0, ""},
                {"sign_type", K::Sign, "SIGN_TYPE", "secp256k1", true, false, "", 0, ""},
                {"contract_id", K::U64, "CONTRACT_ID", "0", true, false, "", 0, ""},
                list("sign_inputs", K::U64, "")}});
  // Kept in a named variable because the server limits are appended after the fixed options.
  CommandSpec prover{"local-prover",
                     {rpc_config(),
                      {"listen_addr", K::Text, "PROVER_LISTEN_ADDR", "0.0.0.0:8888", true, false, "", 0, ""},
                      {"private_key", K::Text, "", "", false, false, "", 0, ""},
                      {"api_key", K::Text, "", "", false, false, "", 0, ""}}};
  for (auto& o : server_limits("PROVER_")) prover.options.push_back(std::move(o));
  // Added for this server alone, after the shared limits, and stored beside them in ProverArgs
  // rather than inside ServerLimitArgs.
  prover.options.push_back({"max_calls", K::U64, "PROVER_MAX_CALLS", "64", true, false, "Contract calls of one request", 0, ""});
  t.push_back(std::move(prover));
  // Takes no network configuration, so rpc_config is absent and ProveProxyArgs has no such value
  // to fill.
  CommandSpec proxy{"prove-proxy", {{"listen_addr", K::Text, "PROVE_PROXY_LISTEN_ADDR", "0.0.0.0:9999", true, false, "", 0, ""}}};
  for (auto& o : server_limits("PROVE_PROXY_")) proxy.options.push_back(std::move(o));
  t.push_back(std::move(proxy));
  // The field stays "jobs", which is the name read back later, while the flag is "--job" because
  // it is given once per job. The kind is Text, so the specifications pass through unparsed.
  OptionSpec jobs = list("jobs", K::Text, "");
  jobs.long_name = "--job";
  jobs.help = "Job specifications in format \"job_id:location\" where location is either \"realm:id\" or \"coordinator\" "
              "Example: --job \"12345:realm:0\" --job \"67890:coordinator\"";
  t.push_back({"claim-rewards",
               {rpc_config(),
                {"private_key", K::Text, "", "", false, true, "Private key for signing the transaction", 'p', ""},
                jobs,
                {"sign_type", K::Sign, "", "secp256k1", true, false, "Signature type", 's', ""},
                {"fingerprint", K::Text, "", "", false, false,
                 "Optional fingerprint (defaults to standard circuit fingerprint)", 0, ""},
                {"limit", K::U64, "", "5", true, false,
                 "Maximum number of checkpoints to process in one batch (optional, limits processing load)", 0, ""}}});
  // Must stay after the last push_back, since it fills only the commands already in the table.
  describe(t);
  return t;
}

// Checks a value as the option's kind reads it, whether it came from the command line or
// the environment; the text stays as given. The parser reads the variables of every
// command, chosen or not, so only the chosen command's values are judged.
CLI::Validator kind_check(ValueKind kind, const CLI::App* owner) {
  // CLI11 takes an empty string from a validator as success and anything else as the error
  // message. The lambda keeps a raw pointer to the owning app, which holds the option and so
  // outlives the check.
  return CLI::Validator(
      [kind, owner](std::string& text) -> std::string {
        // Once a subcommand's name has been met on the command line, parsed() is true for it, so
        // its own options are checked. With SIGN_TYPE set to an unknown word, random-wallet still
        // runs, while wallet-session without its flag reports the word.
        if (!owner->parsed()) return {};
        switch (kind) {
          case ValueKind::U8: {
            auto v = parse_unsigned<uint8_t>(text);
            return v ? std::string() : v.error();
          }
          case ValueKind::U32: {
            auto v = parse_unsigned<uint32_t>(text);
            return v ? std::string() : v.error();
          }
          case ValueKind::U64: {
            auto v = parse_unsigned<uint64_t>(text);
            return v ? std::string() : v.error();
          }
          case ValueKind::Hash: {
            auto v = vyn_core::cli::read_key_text(text);
            return v ? std::string() : v.error().message;
          }
          case ValueKind::Sign:
            return sign_type_from_cli(text) ? std::string()
                                            : "'" + text + "' is not one of [possible values: zk, secp256k1, software-defined]";
          case ValueKind::Text: return {};
        }
        return {};
      },
      "");
}

// Registers the options without binding variables; the values stay in CLI11 as text and are
// fetched later through results(). It runs in two passes, because an option may conflict with one
// declared after it.
void add_options(CLI::App& app, const std::vector<OptionSpec>& options) {
  std::map<std::string, CLI::Option*> by_field;
  for (const auto& o : options) {
    std::string names = long_name(o);
    // CLI11 takes the spellings as one comma-separated string, here for example
    // "-p,--private-key".
    if (o.short_name != 0) names = std::string("-") + o.short_name + "," + names;
    // The option is const here, so CLI11 takes the second argument as the description. A non-const
    // string in that place would be taken as the variable to fill.
    CLI::Option* opt = app.add_option(names, o.help);
    opt->type_name(upper(o.field));
    if (o.list) {
      // One value per occurrence, with all occurrences kept: "--inputs 1 --inputs 2" gives two
      // results. Without the limit of one, a single flag could go on to take the words that follow
      // it.
      opt->expected(1);
      opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    } else {
      // Repeating an option that is not a list is a parse error instead of silently keeping one of
      // the values.
      opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    }
    // CLI11 reads the variable only if the flag was not given, and ignores an empty one.
    if (!o.env.empty()) opt->envname(o.env);
    // This only sets the text shown in help. results() stays empty when nothing was given, and
    // read_values applies the default itself.
    if (o.has_default) opt->default_str(o.default_text);
    if (o.required) opt->required();
    if (o.kind != ValueKind::Text) opt->check(kind_check(o.kind, &app));
    // Replaces the type name set above, so help shows the same word whatever the field is called.
    if (o.kind == ValueKind::Sign) opt->type_name("SIGN_TYPE");
    by_field[o.field] = opt;
  }
  // By now every field of the command is in by_field. A conflict naming an unknown field makes
  // at() throw while the parser is being built, not when a user runs the command.
  for (const auto& o : options)
    if (!o.conflicts.empty()) by_field.at(o.field)->excludes(by_field.at(o.conflicts));
}

// Finds the direct subcommand that was used, or nullptr. The "help" subcommand is skipped because
// it is no command of the table. It looks one level down, so the wallet case calls it again on the
// wallet subcommand.
const CLI::App* chosen(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (sub->parsed() && sub->get_name() != "help") return sub;
  return nullptr;
}

// The value from the command line or the variable, as text. An empty optional means neither was
// present, which lets read_values tell an absent option from one given the same text as its
// default.
std::optional<std::string> given(const CLI::App& app, const OptionSpec& o) {
  const CLI::Option* opt = app.get_option_no_throw(long_name(o));
  if (opt == nullptr || opt->results().empty()) return std::nullopt;
  return opt->results().back();
}

// Results in the order given; an unknown or unused option yields an empty vector.
std::vector<std::string> given_all(const CLI::App& app, const OptionSpec& o) {
  const CLI::Option* opt = app.get_option_no_throw(long_name(o));
  return opt == nullptr ? std::vector<std::string>{} : opt->results();
}

// Parses at the declared width and only then widens to 64 bits, so "300" is no value for U8 but is
// 300 for U32. Every other kind is read as 64 bits, so callers pass numeric kinds only.
std::optional<uint64_t> number_of(ValueKind kind, std::string_view text) {
  if (kind == ValueKind::U8) {
    auto v = parse_unsigned<uint8_t>(text);
    return v ? std::optional<uint64_t>(*v) : std::nullopt;
  }
  if (kind == ValueKind::U32) {
    auto v = parse_unsigned<uint32_t>(text);
    return v ? std::optional<uint64_t>(*v) : std::nullopt;
  }
  auto v = parse_unsigned<uint64_t>(text);
  return v ? std::optional<uint64_t>(*v) : std::nullopt;
}

std::string missing(const std::string& field) { return "the following required argument was not provided: " + field; }

// Field by field in declaration order; the first missing plain field stops it.
std::expected<Values, ConversionError> read_values(const CLI::App& sub, const std::vector<OptionSpec>& options) {
  // A field that was not given and has neither a default nor the required flag is left out of
  // Values. That absence is what later becomes an empty optional in the argument structs.
  Values values;
  for (const auto& o : options) {
    // Lists are handled first and are set even when empty, so a reader finds the field in either
    // case. The default and required settings are not consulted for them.
    if (o.list) {
      const std::vector<std::string> texts = given_all(sub, o);
      if (o.kind == ValueKind::Text) {
        values.set(o.field, texts);
        continue;
      }
      std::vector<uint64_t> numbers;
      for (const auto& t : texts) {
        const std::optional<uint64_t> v = number_of(o.kind, t);
        // One unreadable element fails the whole command. The parser's validator has normally
        // reported such text already, with a more specific message; this covers the conversion
        // itself.
        if (!v) return std::unexpected(ConversionError{ConversionErrorKind::MissingRequiredArgument, missing(o.field)});
        numbers.push_back(*v);
      }
      values.set(o.field, std::move(numbers));
      continue;
    }
    std::optional<std::string> text = given(sub, o);
    // The order of preference is flag, variable, default. The default goes through the same
    // conversion below as typed text, so a table default has to be valid for its kind.
    if (!text && o.has_default) text = o.default_text;
    if (!text) {
      if (o.required) return std::unexpected(ConversionError{ConversionErrorKind::MissingRequiredArgument, missing(o.field)});
      continue;
    }
    switch (o.kind) {
      case ValueKind::Text: values.set(o.field, *text); break;
      case ValueKind::U8:
      case ValueKind::U32:
      case ValueKind::U64: {
        const std::optional<uint64_t> v = number_of(o.kind, *text);
        if (!v) return std::unexpected(ConversionError{ConversionErrorKind::MissingRequiredArgument, missing(o.field)});
        values.set(o.field, *v);
        break;
      }
      // The key text is converted here, so a query receives the hash value rather than its digits.
      case ValueKind::Hash: {
        auto h = vyn_core::cli::read_key_text(*text);
        if (!h) return std::unexpected(ConversionError{ConversionErrorKind::MissingRequiredArgument, missing(o.field)});
        values.set(o.field, *h);
        break;
      }
      case ValueKind::Sign: {
        auto s = sign_type_from_cli(*text);
        if (!s) return std::unexpected(ConversionError{ConversionErrorKind::MissingRequiredArgument, missing(o.field)});
        values.set(o.field, *s);
        break;
      }
    }
  }
  return values;
}

}  // namespace

// Built on first use and kept for the life of the program, so references and iterators into it
// stay valid.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

// The nested commands of "wallet", each paired with its description. describe does not run over
// this table, so every option here carries its own help text.
const std::vector<std::pair<CommandSpec, std::string>>& wallet_commands() {
  using K = ValueKind;
  static const std::vector<std::pair<CommandSpec, std::string>> table = {
      {{"create",
        {{"output", K::Text, "", "", false, false, "Output path for the wallet", 0, ""},
         {"password", K::Text, "", "", false, false, "Password for the wallet", 0, ""}}},
       "Create a new wallet"},
      {{"load",
        {{"private_key", K::Text, "", "", false, false, "Private key hex string", 0, ""},
         {"keystore_path", K::Text, "", "", false, false, "Path to keystore file", 0, ""},
         {"password", K::Text, "", "", false, false, "Password for the keystore", 0, ""}}},
       "Load and display wallet info"},
      {{"list", {{"keystore_dir", K::Text, "", "", false, false, "Keystore directory path", 0, ""}}},
       "List accounts in keystore directory"},
  };
  return table;
}

// The app is returned through a pointer because the validators hold the addresses of its
// subcommands, which must stay put while it is handed around.
std::unique_ptr<CLI::App> build_definition() {
  auto app = std::make_unique<CLI::App>("", "vyn_user_cli");
  // Exactly one subcommand is needed at this level; wallet sets the same rule for its nested
  // commands.
  app->require_subcommand(1);
  // An option a subcommand does not know is an error there and is not offered to the parent app.
  app->fallthrough(false);
  for (const auto& c : command_table()) {
    CLI::App* sub = app->add_subcommand(c.name, c.about);
    add_options(*sub, c.options);
    if (c.name == "wallet") {
      sub->require_subcommand(1);
      for (const auto& [nested, about] : wallet_commands()) add_options(*sub->add_subcommand(nested.name, about), nested.options);
      vyn_core::cli::add_help_subcommand(*sub);
    }
  }
  vyn_core::cli::add_help_subcommand(*app);
  return app;
}

// Converts a completed parse: finds the command, reads its fields by the table, then picks the
// struct by name. The field names and accessors used below must match the names and kinds in
// make_table, since the compiler cannot check those strings.
std::expected<Cli, ConversionError> from_parse_result(const CLI::App& app) {
  const CLI::App* sub = chosen(app);
  if (sub == nullptr)
    return std::unexpected(
        ConversionError{ConversionErrorKind::MissingSubcommand, "a subcommand is required but one was not provided"});
  const std::string& name = sub->get_name();
  const auto& table = command_table();
  // The table entry is needed for its options, which tell read_values the kinds and defaults.
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == name; });
  if (it == table.end())
    return std::unexpected(
        ConversionError{ConversionErrorKind::InvalidSubcommand, "the subcommand '" + name + "' wasn't recognized"});
  auto values = read_values(*sub, it->options);
  // The error is passed on unchanged, so the caller sees which field stopped the read.
  if (!values) return std::unexpected(values.error());
  if (name == "get-public-key") return Cli{GetPublicKeyArgs{values->text("private_key"), values->sign_type("sign_type")}};
  if (name == "random-wallet") return Cli{RandomWalletArgs{}};
  if (name == "register-user")
    return Cli{RegisterUserArgs{values->text("rpc_config"), values->optional_text("private_key"),
                                values->sign_type("sign_type"), values->optional_text("fingerprint")}};
  if (name == "deploy-contract")
    return Cli{DeployContractArgs{values->text("rpc_config"), values->text("private_key"), values->text("contract_path")}};
  if (name == "submit-end-caproof")
    return Cli{SubmitEndCapArgs{values->text("rpc_config"), values->text("private_key"), values->number("contract_id"),
                                values->text("method_name"), values->numbers("inputs"), values->sign_type("sign_type"),
                                values->numbers("sign_inputs")}};
  if (name == "wallet-session")
    return Cli{WalletSessionArgs{values->text("rpc_config"), values->text("private_key"), values->text("contract_calls"),
                                 values->sign_type("sign_type"), values->number("contract_id"), values->numbers("sign_inputs")}};
  // Shared by the two servers, whose tables both include server_limits. It must be called only for
  // them, as the other commands have none of these fields.
  const auto limits = [&] {
    // The initializers are positional, so their order has to follow the members of
    // ServerLimitArgs. They are all numbers, and two of them swapped would still compile.
    return vyn_prover::local::args::ServerLimitArgs{values->number("blocking_threads"),  values->number("blocking_queue"),
                                                    values->number("max_contracts"),     values->number("max_total_rows"),
                                                    values->number("max_functions"),     values->number("max_operations"),
                                                    values->number("max_function_rows"), values->number("max_circuit_bytes"),
                                                    values->number("max_connections_per_address")};
  };
  if (name == "local-prover")
    return Cli{ProverArgs{values->text("rpc_config"), values->text("listen_addr"), values->optional_text("private_key"),
                          values->optional_text("api_key"), limits(), values->number("max_calls")}};
  if (name == "prove-proxy") return Cli{ProveProxyArgs{values->text("listen_addr"), limits()}};
  if (name == "claim-rewards")
    return Cli{ClaimRewardsArgs{values->text("rpc_config"), values->text("private_key"), values->texts("jobs"),
                                values->sign_type("sign_type"), values->optional_text("fingerprint"), values->number("limit")}};
  if (name == "wallet") {
    // wallet has no options of its own, so the values read above are empty. The real fields belong
    // to the nested command and are read from its entry in wallet_commands.
    const CLI::App* nested = chosen(*sub);
    if (nested == nullptr)
      return std::unexpected(
          ConversionError{ConversionErrorKind::MissingSubcommand, "a subcommand is required but one was not provided"});
    const auto& wt = wallet_commands();
    auto w = std::find_if(wt.begin(), wt.end(), [&](const auto& c) { return c.first.name == nested->get_name(); });
    if (w == wt.end())
      return std::unexpected(ConversionError{ConversionErrorKind::InvalidSubcommand,
                                             "the subcommand '" + nested->get_name() + "' wasn't recognized"});
    auto v = read_values(*nested, w->first.options);
    if (!v) return std::unexpected(v.error());
    if (w->first.name == "create") return Cli{WalletArgs{WalletCreate{v->optional_text("output"), v->optional_text("password")}}};
    if (w->first.name == "load")
      return Cli{WalletArgs{WalletLoad{v->optional_text("private_key"), v->optional_text("keystore_path"),
                                       v->optional_text("password")}}};
    // Reached by "list", the one nested command left after the two tests above. Another nested
    // command needs its own test before this line.
    return Cli{WalletArgs{WalletList{v->optional_text("keystore_dir")}}};
  }
  // Everything not matched above is a query, passed on under its name with its values. A new
  // command that is not a query needs a branch earlier, or it would arrive here as QueryArgs.
  return Cli{QueryArgs{name, std::move(*values)}};
}

}  // namespace vyn_user_cli
