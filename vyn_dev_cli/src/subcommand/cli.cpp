/*
 * Turns a command line into one typed record, driven by a single table of commands and options.
 * build_definition hands the table to CLI11, which parses and checks the arguments;
 * from_parse_result then walks the same table beside the parsed app, gathers the values by field
 * name and fills the record of the chosen command. flag_value_error works on the raw arguments and
 * is meant to run before the parser. Table and readers are tied together by plain strings, so a
 * field renamed on one side builds without complaint and fails when it is looked up.
 */
#include "subcommand/cli.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include <CLI/CLI.hpp>

#include "vyn_core/cli/decimal.hpp"
#include "vyn_core/cli/entry.hpp"

namespace vyn_dev_cli {

// These are not the words the command line takes: sign_type_from_cli reads "zk" where this gives
// "ZKSign", so the result cannot be passed back to it.
std::string_view sign_type_name(SignType t) {
  switch (t) {
    case SignType::ZKSign: return "ZKSign";
    case SignType::SECP256K1Sign: return "SECP256K1Sign";
    case SignType::SoftwareDefinedSign: return "SoftwareDefinedSign";
  }
  // Reached when the value matches no case above; the function needs a result on that path too.
  return "ZKSign";
}

// The match is exact, including case: "zk" is known, while "ZK" gives an empty result. kind_check
// repeats these three words in its message and help, so a new one has to be added there as well.
std::optional<SignType> sign_type_from_cli(std::string_view text) {
  if (text == "zk") return SignType::ZKSign;
  if (text == "secp256k1") return SignType::SECP256K1Sign;
  if (text == "software-defined") return SignType::SoftwareDefinedSign;
  return std::nullopt;
}

template <class T>
std::expected<T, std::string> parse_unsigned(std::string_view text) {
  // Drops one leading plus, so "+7" is read as "7", while "++7" still reaches parse_decimal as
  // "+7". The test for empty comes first because front() on an empty view is undefined.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return vyn_core::cli::parse_decimal<T>(text);
}
// The template's body is in this source file, so other files can link only against the types
// instantiated here. The size_t use in kind_check needs no line of its own, being in the same
// file.
template std::expected<uint8_t, std::string> parse_unsigned<uint8_t>(std::string_view);
template std::expected<uint64_t, std::string> parse_unsigned<uint64_t>(std::string_view);

namespace {

using K = ValueKind;

std::string upper(std::string s) {
  // The parameter is unsigned char because toupper is undefined for negative values, which a plain
  // char may hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// Derives the option's spelling from the field: "num_workers" becomes "--num-workers". The table
// therefore holds just the underscored form, which is also the key the values are read by.
std::string long_name(const std::string& field) {
  std::string s = field;
  std::replace(s.begin(), s.end(), '_', '-');
  return "--" + s;
}

// An option that may be left out. Without a default it then has no entry among the values, so its
// reader must use optional_text or optional_number. The braces fill OptionSpec by position, so the
// order here and in the three helpers below must follow its members.
OptionSpec opt(std::string field, K kind, std::optional<std::string> def = std::nullopt, std::string env = "",
               std::string help = "", char short_name = 0) {
  return {std::move(field), kind, short_name, std::move(env), std::move(def), false, std::move(help), false};
}
// There is no default, but a variable named in env can still supply the value: generate-token
// accepts its key from PRIVATE_JWT_KEY as well as from the command line.
OptionSpec required(std::string field, K kind, std::string env = "", std::string help = "", char short_name = 0) {
  return {std::move(field), kind, short_name, std::move(env), std::nullopt, true, std::move(help), false};
}
// A flag needs neither a default nor the required mark, because read_values enters true or false
// for it in either case.
OptionSpec flag(std::string field, std::string help = "", char short_name = 0) {
  return {std::move(field), K::Flag, short_name, "", std::nullopt, false, std::move(help), false};
}
// Positionals are filled in the order they stand in the table. is_required is false for the list
// of hash-many, which may be empty.
OptionSpec positional(std::string field, K kind, std::string help, bool is_required = true) {
  return {std::move(field), kind, 0, "", std::nullopt, is_required, std::move(help), true};
}

// Shared by the commands that also take the path from RPC_CONFIG. get-job-proof spells out its own
// entry because it reads no variable.
OptionSpec rpc_config() { return opt("rpc_config", K::Text, "config.json", "RPC_CONFIG"); }
const std::string REDIS_URL = "redis://127.0.0.1:6379";

// Each entry gives a name, a help text, the options and the nested commands. A new command needs
// an entry here and a branch in read_command; without the branch it would fall through to the one
// for job.
std::vector<CommandSpec> make_table() {
  std::vector<CommandSpec> t;
  t.push_back({"test-full-group1", "Run test full group 1 (from vyn_test_sandbox)",
               {opt("redis_url", K::Text, REDIS_URL), opt("db_path", K::Text, "db")}, {}});
  t.push_back({"test-register-v2", "Run test register v2 (from vyn_test_sandbox)",
               {opt("redis_url", K::Text, REDIS_URL), opt("db_path", K::Text, "db")}, {}});
  // Adds benchmark-full-group1 to benchmark-full-group3, which share their options; read_command
  // still has a branch for each, as their record types differ.
  for (const char* n : {"1", "2", "3"})
    t.push_back({std::string("benchmark-full-group") + n, std::string("Run benchmark full group ") + n,
                 {opt("redis_url", K::Text, REDIS_URL), opt("num_workers", K::Size, "10")}, {}});
  t.push_back({"benchmark-register-v2", "Run benchmark register v2",
               {opt("redis_url", K::Text, REDIS_URL), opt("num_users", K::Size, "1")}, {}});
  t.push_back({"generate-token", "Generate JWT access token",
               {required("private_key", K::Text, "PRIVATE_JWT_KEY"), opt("realm_id", K::U64, "0")}, {}});
  t.push_back({"produce-block", "Produce a new block", {rpc_config()}, {}});
  t.push_back({"register-user", "Register a new user", {rpc_config(), required("private_key", K::Text, "", "", 'p')}, {}});
  t.push_back({"random-register-user-batch", "Register random users in batch",
               {rpc_config(), opt("user_per_block", K::U64, "128", "USER_PER_BLOCK"),
                opt("total_user", K::U64, "4096", "TOTAL_USER"), opt("interval", K::U64, "3", "INTERVAL")},
               {}});
  // The kind limits strategy to what fits in a byte, not to the four numbers in the help text, so
  // 9 gets through to the command body.
  t.push_back({"get-user-id-from-registration-id", "Get user ID and realm from registration ID",
               {positional("registration_id", K::U64, "Registration ID to convert"),
                opt("strategy", K::U8, "4", "", "Strategy to use (1, 2, 3, or 4)", 's')},
               {}});
  // config belongs to generate itself and the other options to the nested commands, so
  // read_generate puts each record together from two sets of values.
  t.push_back({"generate",
               "Not part of this build (deployment configurations); fails saying so",
               {opt("config", K::Text, "config-deploy.json", "CONFIG")},
               {{"docker-compose",
                 "Not part of this build (a docker-compose.yml); fails saying so",
                 {opt("output", K::Text, "docker-compose.yml", "", "Output file path"),
                  opt("backend", K::Text, std::nullopt, "", "Backend type (lmdbx or scylla)")},
                 {}},
                {"aws",
                 "Not part of this build (AWS CloudFormation templates); fails saying so",
                 {opt("output_dir", K::Text, "./aws", "", "Output directory for AWS deployment files"),
                  flag("force", "Force overwrite existing files"),
                  opt("optimization_strategy", K::Text, "balanced", "",
                      "Instance optimization strategy: cost-optimized, performance-optimized, or balanced"),
                  flag("auto_instance_types", "Automatically set EC2 instance types based on recommendations")},
                 {}}}});
  t.push_back({"run",
               "Not part of this build (a whole network); fails saying so: see scripts/network/local-network.sh",
               {opt("config", K::Text, "config.json", "CONFIG"),
                opt("backend", K::Text, std::nullopt, "", "Backend type (lmdbx or scylla)"),
                flag("detach", "Run in detached mode"), flag("stop", "Stop all running services")},
               {}});
  // config has no default in this table, unlike that of run, so the record carries an empty
  // optional when the option is not given.
  t.push_back({"launch",
               "Not part of this build (a development network); fails saying so: see scripts/network/local-network.sh",
               {opt("config", K::Text, std::nullopt, "", "Path to config.json file (default: config.json)", 'c'),
                flag("verbose", "Verbose output", 'v')},
               {}});
  t.push_back({"get-job-proof",
               "Get job proof for reward claiming",
               {required("checkpoint_id", K::U64, "", "Checkpoint ID"),
                required("private_key", K::Text, "", "Private key (hex string)"),
                opt("rpc_config", K::Text, "config.json", "", "RPC config file path"),
                opt("job_id", K::Text, std::nullopt, "",
                    "Job ID in hex format (optional, if not provided will get all jobs for checkpoint)"),
                opt("sign_type", K::Sign, "zk", "", "Sign type"),
                flag("verbose", "Enable verbose output showing all sibling details")},
               {}});
  // vhash takes no options of its own. from-values has four separate numbers, hash-many a list of
  // arguments, and many-to-one a single argument that holds its hashes separated by spaces and so
  // needs quoting in a shell.
  t.push_back({"vhash",
               "VHashOut utility commands",
               {},
               {{"from-string", "Create VHashOut from string", {positional("value", K::Text, "String to convert to VHashOut")}, {}},
                {"from-values",
                 "Create VHashOut from 4 u64 values",
                 {positional("a", K::U64, "First u64 value"), positional("b", K::U64, "Second u64 value"),
                  positional("c", K::U64, "Third u64 value"), positional("d", K::U64, "Fourth u64 value")},
                 {}},
                {"hash", "Hash a single VHashOut", {positional("value", K::Text, "VHashOut string to hash")}, {}},
                {"two-to-one",
                 "Hash two VHashOut values together",
                 {positional("left", K::Text, "First VHashOut string"), positional("right", K::Text, "Second VHashOut string")},
                 {}},
                {"hash-many", "Hash many VHashOut values", {positional("values", K::TextList, "VHashOut strings to hash", false)}, {}},
                {"zero-hash", "Get zero hash for given tree height", {positional("height", K::U8, "Tree height")}, {}},
                {"many-to-one",
                 "Apply two_to_one sequentially to space-separated hashes",
                 {positional("hashes", K::Text, "Space-separated VHashOut strings to reduce with two_to_one")},
                 {}}}});
  t.push_back({"stress-test",
               "Not part of this build (a stress test sending transactions); fails saying so",
               {opt("config", K::Text, "config.json", "", "Path to config.json file"),
                opt("task_type", K::Text, "transfer", "", "Task type (transfer, ...future task types)"),
                opt("concurrent_tasks", K::Size, "4", "", "Number of concurrent tasks"),
                opt("max_task", K::U64, std::nullopt, "", "Number of transaction tasks to execute (omit for unlimited)"),
                opt("repeat", K::U64, "1", "", "Number of times to run the stress test"),
                flag("only_user", "Only run user registration"), flag("only_flow", "Only run flow"),
                flag("only_multi_transfer", "Only run multi transfer"),
                flag("only_multi_user_transfer", "Only run multi user transfer"), flag("only_mint", "Only run user mint"),
                flag("only_deploy_contract", "Only deploy contract"),
                opt("contract_path", K::Text, "", "", "Path to contract file")},
               {}});
  // read_command handles job last, without comparing its name, and reads the nested command as
  // decode without a check. A second nested command would need one.
  t.push_back({"job",
               "Job utility commands",
               {},
               {{"decode", "Decode job ID from hex string", {positional("job_id", K::Text, "Job ID in hex format")}, {}}}});
  return t;
}

// The name an option is found by in the parser: its long name, or the value name of a
// positional.
std::string lookup_name(const OptionSpec& o) { return o.positional ? upper(o.field) : long_name(o.field); }

// Checks a value as the option's kind reads it, whether it came from the command line or
// the environment. The parser reads the variables of every command, chosen or not, so only
// the chosen command's values are judged.
CLI::Validator kind_check(ValueKind kind, const CLI::App* owner) {
  // A CLI11 validator answers with an empty string for a good value and with the error text for a
  // bad one. The lambda keeps the owner's address, which stays valid because the owner holds the
  // option this check is attached to.
  return CLI::Validator(
      [kind, owner](std::string& text) -> std::string {
        // With INTERVAL set to "abc", produce-block still runs, because the command that owns the
        // interval option was not the one parsed.
        if (!owner->parsed()) return {};
        switch (kind) {
          case K::U8: {
            auto v = parse_unsigned<uint8_t>(text);
            return v ? std::string() : v.error();
          }
          case K::U64: {
            auto v = parse_unsigned<uint64_t>(text);
            return v ? std::string() : v.error();
          }
          // Checked here as size_t but read back as uint64_t in read_values; the two have the same
          // range on 64-bit platforms.
          case K::Size: {
            auto v = parse_unsigned<size_t>(text);
            return v ? std::string() : v.error();
          }
          case K::Sign:
            return sign_type_from_cli(text)
                       ? std::string()
                       : "invalid value '" + text + "' [possible values: zk, secp256k1, software-defined]";
          case K::Text:
          case K::Flag:
          case K::TextList: return {};
        }
        return {};
      },
      // Shown in help beside the value name.
      kind == K::Sign ? "[possible values: zk, secp256k1, software-defined]" : "");
}

void add_options(CLI::App& app, const std::vector<OptionSpec>& options) {
  for (const auto& o : options) {
    if (o.kind == K::Flag) {
      std::string names = long_name(o.field);
      if (o.short_name != 0) names = std::string("-") + o.short_name + "," + names;
      CLI::Option* f = app.add_flag(names, o.help);
      // Repeating a flag is allowed, and read_values asks just whether it was given at all.
      f->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      continue;
    }
    std::string names = lookup_name(o);
    if (o.short_name != 0) names = std::string("-") + o.short_name + "," + names;
    CLI::Option* opt = app.add_option(names, o.help);
    if (o.kind == K::TextList) {
      // The list takes one value or more when it is present. Leaving it out altogether is governed
      // by the required mark below.
      opt->expected(1, CLI::detail::expected_max_vector_size);
      opt->allow_extra_args(true);
    } else {
      // A positional is shown by its value name already.
      opt->type_name(o.positional ? "" : o.kind == K::Sign ? "SIGN_TYPE" : upper(o.field));
      // Giving a single-valued option twice is an error and not a silent choice of one, so
      // read_values finds at most one result.
      opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    }
    // CLI11 looks at the variable when the option is missing from the command line, so the order
    // is command line, environment, then the table's default.
    if (!o.env.empty()) opt->envname(o.env);
    // This sets just the text shown in help and stores no result; read_values applies the default
    // itself.
    if (o.default_text) opt->default_str(*o.default_text);
    if (o.required) opt->required();
    if (o.kind == K::U8 || o.kind == K::U64 || o.kind == K::Size || o.kind == K::Sign) opt->check(kind_check(o.kind, &app));
  }
}

// Calls itself for nested commands, so the table may be of any depth, though the readers below
// handle one nested level.
void add_command(CLI::App& parent, const CommandSpec& c) {
  CLI::App* sub = parent.add_subcommand(c.name, c.about);
  add_options(*sub, c.options);
  if (!c.subcommands.empty()) {
    // Exactly one nested command must be given. The "help" added below counts as one, so "vhash
    // help" gets through the parser and is answered by the caller.
    sub->require_subcommand(1);
    for (const auto& nested : c.subcommands) add_command(*sub, nested);
    vyn_core::cli::add_help_subcommand(*sub);
  }
}

// Gathers the long names from all levels into one flat list. "--verbose" appears twice, from
// launch and get-job-proof, which does no harm to a search.
void collect_flags(const std::vector<CommandSpec>& cs, std::vector<std::string>& out) {
  for (const auto& c : cs) {
    for (const auto& o : c.options)
      if (o.kind == K::Flag) out.push_back(long_name(o.field));
    collect_flags(c.subcommands, out);
  }
}

// "help" is passed over, so a line that chose just "help" gives null, the same as one with no
// command. The filter makes CLI11 list the defined subcommands, and parsed() then picks out the
// one in use.
const CLI::App* chosen(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (sub->parsed() && sub->get_name() != "help") return sub;
  return nullptr;
}

// The pointer goes into the vector itself, so it is good only while that vector is neither changed
// nor destroyed; the callers pass levels of the static table.
const CommandSpec* spec_named(const std::vector<CommandSpec>& cs, const std::string& name) {
  auto it = std::find_if(cs.begin(), cs.end(), [&](const CommandSpec& c) { return c.name == name; });
  return it == cs.end() ? nullptr : &*it;
}

// The field appears as the table spells it, "private_key" and not "--private-key".
std::string missing(const std::string& field) { return "the following required argument was not provided: " + field; }

using Value = std::variant<std::string, uint64_t, bool, SignType, std::vector<std::string>>;

// One command's values by identifier; an absent optional field has no entry.
class Values {
 public:
  void set(const std::string& field, Value v) { values_[field] = std::move(v); }
  bool has(const std::string& field) const { return values_.contains(field); }
  // Throws when the field has no entry or holds another type. The plain getters therefore suit
  // fields that are required or have a default, and those read_values fills in either case.
  std::string text(const std::string& f) const { return std::get<std::string>(values_.at(f)); }
  // For fields that may have no entry: absence becomes an empty optional here, where text() would
  // throw.
  std::optional<std::string> optional_text(const std::string& f) const {
    return has(f) ? std::optional<std::string>(text(f)) : std::nullopt;
  }
  // All number kinds are stored as uint64_t, so a caller that needs a byte narrows the result
  // itself.
  uint64_t number(const std::string& f) const { return std::get<uint64_t>(values_.at(f)); }
  std::optional<uint64_t> optional_number(const std::string& f) const {
    return has(f) ? std::optional<uint64_t>(number(f)) : std::nullopt;
  }
  bool flag(const std::string& f) const { return std::get<bool>(values_.at(f)); }
  SignType sign_type(const std::string& f) const { return std::get<SignType>(values_.at(f)); }
  std::vector<std::string> list(const std::string& f) const { return std::get<std::vector<std::string>>(values_.at(f)); }

 private:
  std::map<std::string, Value> values_;
};

using ReadResult = std::expected<Values, ConversionError>;

// Field by field in declaration order; the first missing plain field stops it.
ReadResult read_values(const CLI::App& sub, const std::vector<OptionSpec>& options) {
  Values values;
  for (const auto& o : options) {
    // Gives null for an unknown name instead of throwing, and the code below treats that like an
    // option that was not given.
    const CLI::Option* parsed = sub.get_option_no_throw(lookup_name(o));
    if (o.kind == K::Flag) {
      values.set(o.field, parsed != nullptr && parsed->count() > 0);
      continue;
    }
    if (o.kind == K::TextList) {
      values.set(o.field, parsed != nullptr ? parsed->results() : std::vector<std::string>{});
      continue;
    }
    std::optional<std::string> text;
    if (parsed != nullptr && !parsed->results().empty()) text = parsed->results().back();
    // The default is used when neither the command line nor the environment gave a value:
    // benchmark-full-group1 without --num-workers gets "10" here, which is parsed below like typed
    // text.
    if (!text && o.default_text) text = *o.default_text;
    if (!text) {
      if (o.required) return std::unexpected(ConversionError{ConversionErrorKind::MissingRequiredArgument, missing(o.field)});
      // Leaves the field without an entry, which the optional getters turn into an empty optional.
      continue;
    }
    // The parser has checked every value; a refusal here is the reader's own guard.
    const auto bad = [&] { return std::unexpected(ConversionError{ConversionErrorKind::MissingRequiredArgument, missing(o.field)}); };
    switch (o.kind) {
      case K::Text: values.set(o.field, *text); break;
      case K::U8: {
        auto v = parse_unsigned<uint8_t>(*text);
        if (!v) return bad();
        // The conversion names the variant member that number() reads later; the value itself does
        // not change.
        values.set(o.field, uint64_t{*v});
        break;
      }
      case K::U64:
      case K::Size: {
        auto v = parse_unsigned<uint64_t>(*text);
        if (!v) return bad();
        values.set(o.field, *v);
        break;
      }
      case K::Sign: {
        auto s = sign_type_from_cli(*text);
        if (!s) return bad();
        values.set(o.field, *s);
        break;
      }
      // Both kinds were dealt with before the switch; the cases are here so that the switch names
      // each kind.
      case K::Flag:
      case K::TextList: break;
    }
  }
  return values;
}

ConversionError no_subcommand() {
  return {ConversionErrorKind::MissingSubcommand, "a subcommand is required but one was not provided"};
}
ConversionError unknown_subcommand(const std::string& name) {
  return {ConversionErrorKind::InvalidSubcommand, "the subcommand '" + name + "' wasn't recognized"};
}

// The chosen subcommand of `app` under the table level `level`, with its values.
std::expected<std::pair<const CommandSpec*, const CLI::App*>, ConversionError> choose(const CLI::App& app,
                                                                                    const std::vector<CommandSpec>& level) {
  // Finds the command in the parsed app first and then its entry in the table, and returns both
  // because the values are read from the one by the options of the other. The pair holds plain
  // pointers, so the app and the table must outlive it.
  const CLI::App* sub = chosen(app);
  if (sub == nullptr) return std::unexpected(no_subcommand());
  const CommandSpec* spec = spec_named(level, sub->get_name());
  // Not reached while the app is built from the same table; it answers for an app whose commands
  // differ from the level passed in.
  if (spec == nullptr) return std::unexpected(unknown_subcommand(sub->get_name()));
  return std::pair{spec, sub};
}

// v holds the values of generate itself, already read by the caller, while n holds those of the
// nested command.
std::expected<Commands, ConversionError> read_generate(const CLI::App& app, const CommandSpec& spec, Values v) {
  auto c = choose(app, spec.subcommands);
  if (!c) return std::unexpected(c.error());
  auto n = read_values(*c->second, c->first->options);
  if (!n) return std::unexpected(n.error());
  if (c->first->name == "docker-compose")
    return GenerateArgs{v.text("config"), GenerateDockerComposeArgs{n->text("output"), n->optional_text("backend")}};
  // Any name other than docker-compose is read as aws, so a third nested command needs its own
  // test before this line.
  return GenerateArgs{v.text("config"), GenerateAwsArgs{n->text("output_dir"), n->flag("force"),
                                                        n->text("optimization_strategy"), n->flag("auto_instance_types")}};
}

std::expected<Commands, ConversionError> read_vhash(const CLI::App& app, const CommandSpec& spec) {
  auto c = choose(app, spec.subcommands);
  if (!c) return std::unexpected(c.error());
  auto n = read_values(*c->second, c->first->options);
  if (!n) return std::unexpected(n.error());
  const std::string& name = c->first->name;
  if (name == "from-string") return VHashArgs{VHashFromString{n->text("value")}};
  if (name == "from-values") return VHashArgs{VHashFromValues{n->number("a"), n->number("b"), n->number("c"), n->number("d")}};
  if (name == "hash") return VHashArgs{VHashHash{n->text("value")}};
  if (name == "two-to-one") return VHashArgs{VHashTwoToOne{n->text("left"), n->text("right")}};
  if (name == "hash-many") return VHashArgs{VHashHashMany{n->list("values")}};
  // The cast loses nothing, because the table gives height the kind U8 and read_values has already
  // parsed it as a byte.
  if (name == "zero-hash") return VHashArgs{VHashZeroHash{static_cast<uint8_t>(n->number("height"))}};
  // many-to-one is what remains after the tests above. Another nested command placed in the table
  // alone would end here and fail on the lookup of "hashes".
  return VHashArgs{VHashManyToOne{n->text("hashes")}};
}

// Reads the command's own options and picks the record by name. The records are filled by
// position, so the order of the arguments must follow the members, above all where neighbours
// share a type, as redis_url and db_path do.
std::expected<Commands, ConversionError> read_command(const CLI::App& sub, const CommandSpec& spec) {
  auto values = read_values(sub, spec.options);
  if (!values) return std::unexpected(values.error());
  const Values& v = *values;
  const std::string& name = spec.name;
  if (name == "test-full-group1") return TestFullGroup1Args{v.text("redis_url"), v.text("db_path")};
  if (name == "test-register-v2") return TestRegisterV2Args{v.text("redis_url"), v.text("db_path")};
  if (name == "benchmark-full-group1") return BenchmarkFullGroup1Args{v.text("redis_url"), v.number("num_workers")};
  if (name == "benchmark-full-group2") return BenchmarkFullGroup2Args{v.text("redis_url"), v.number("num_workers")};
  if (name == "benchmark-full-group3") return BenchmarkFullGroup3Args{v.text("redis_url"), v.number("num_workers")};
  if (name == "benchmark-register-v2") return BenchmarkRegisterV2Args{v.text("redis_url"), v.number("num_users")};
  if (name == "generate-token") return GenerateTokenArgs{v.text("private_key"), v.number("realm_id")};
  if (name == "produce-block") return ProduceBlockArgs{v.text("rpc_config")};
  if (name == "register-user") return RegisterUserArgs{v.text("rpc_config"), v.text("private_key")};
  if (name == "random-register-user-batch")
    return RandomArgs{v.text("rpc_config"), v.number("user_per_block"), v.number("total_user"), v.number("interval")};
  if (name == "get-user-id-from-registration-id")
    return GetUserIdFromRegistrationIdArgs{v.number("registration_id"), static_cast<uint8_t>(v.number("strategy"))};
  // The nested commands need the parsed app and the table entry once more, so both are passed on
  // with the values read so far.
  if (name == "generate") return read_generate(sub, spec, v);
  if (name == "run") return RunArgs{v.text("config"), v.optional_text("backend"), v.flag("detach"), v.flag("stop")};
  if (name == "launch") return LaunchArgs{v.optional_text("config"), v.flag("verbose")};
  if (name == "get-job-proof")
    return GetJobProofArgs{v.number("checkpoint_id"), v.text("private_key"),   v.text("rpc_config"),
                           v.optional_text("job_id"), v.sign_type("sign_type"), v.flag("verbose")};
  if (name == "vhash") return read_vhash(sub, spec);
  if (name == "stress-test")
    return StressTestArgs{v.text("config"),
                          v.text("task_type"),
                          v.number("concurrent_tasks"),
                          v.optional_number("max_task"),
                          v.number("repeat"),
                          v.flag("only_user"),
                          v.flag("only_flow"),
                          v.flag("only_multi_transfer"),
                          v.flag("only_multi_user_transfer"),
                          v.flag("only_mint"),
                          v.flag("only_deploy_contract"),
                          v.text("contract_path")};
  // job
  auto c = choose(sub, spec.subcommands);
  // Gives the error for job without a nested command, for callers that come here without the
  // parser having insisted on one.
  if (!c) return std::unexpected(c.error());
  auto n = read_values(*c->second, c->first->options);
  if (!n) return std::unexpected(n.error());
  return JobArgs{DecodeArgs{n->text("job_id")}};
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // Built at the first call and kept for the whole run. The specs that choose returns point into
  // it, so it has to stay const and in place.
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

std::unique_ptr<CLI::App> build_definition() {
  auto app = std::make_unique<CLI::App>("", "vyn_dev_cli");
  app->require_subcommand(1);
  // An option of the outer command is not accepted after the nested name: it is "generate --config
  // x aws", not "generate aws --config x".
  app->fallthrough(false);
  // The commands are added in the table's order, and "help" comes after them because it is not
  // part of the table.
  for (const auto& c : command_table()) add_command(*app, c);
  vyn_core::cli::add_help_subcommand(*app);
  return app;
}

// Refuses a value attached to a flag, whichever command is used. The list is shared by all
// commands, so an option that takes a value must not have the same long name as a flag elsewhere,
// or its "--name=value" form would be refused.
std::optional<std::string> flag_value_error(const std::vector<std::string>& args) {
  static const std::vector<std::string> flags = [] {
    std::vector<std::string> out;
    collect_flags(command_table(), out);
    return out;
  }();
  for (const auto& a : args) {
    // After a bare "--" the arguments are positionals, so a later "--force=x" is plain text.
    if (a == "--") break;
    const auto eq = a.find('=');
    if (a.rfind("--", 0) != 0 || eq == std::string::npos) continue;
    // For "--verbose=1" eq is 9, so the name is "--verbose" and the value "1". The short form
    // "-v=1" has no double dash and was skipped above.
    const std::string name = a.substr(0, eq);
    if (std::find(flags.begin(), flags.end(), name) != flags.end())
      return "unexpected value '" + a.substr(eq + 1) + "' for '" + name + "' found; no more were expected";
  }
  return std::nullopt;
}

// The app must have been parsed already. The values are copied into the record, so the result does
// not depend on the app afterwards, and the first error from choosing or reading is returned
// unchanged.
std::expected<Cli, ConversionError> from_parse_result(const CLI::App& app) {
  auto c = choose(app, command_table());
  if (!c) return std::unexpected(c.error());
  auto command = read_command(*c->second, *c->first);
  if (!command) return std::unexpected(command.error());
  return Cli{std::move(*command)};
}

}  // namespace vyn_dev_cli
