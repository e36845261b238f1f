#include "cli.hpp"

#include <iostream>

#include "vyn_core/cli/entry.hpp"

namespace pelko {

namespace {

constexpr int kUsageStatus = 2;

CLI::Validator crate_name_validator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        auto n = vyn_package::CrateName::parse(value);
        return n ? std::string() : n.error();
      },
      "", "CrateName");
}

CLI::Validator parameter_validator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        auto r = parse_parameter_list(value);
        return r ? std::string() : "invalid value '" + value + "': " + r.error();
      },
      "", "PARAMETERS");
}

}  // namespace

std::expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    const std::uint64_t d = std::uint64_t(c - '0');
    if (v > (UINT64_MAX - d) / 10) overflow = true;
    else v = v * 10 + d;
  }
  if (overflow) return std::unexpected(std::string("number too large to fit in target type"));
  return v;
}

std::expected<std::vector<std::uint64_t>, std::string> parse_parameter_list(std::string_view text) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    auto n = parse_u64(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!n) return std::unexpected(n.error());
    out.push_back(*n);
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

std::unique_ptr<CommandTree> CommandTree::command() { return std::unique_ptr<CommandTree>(new CommandTree()); }

CommandTree::CommandTree() {
  app_.name("pelko");
  app_.require_subcommand(1);
  // Global options are the root's; a subcommand hands options it does not know upwards.
  app_.fallthrough();
  app_.add_option("--program-dir", config_.program_dir)->type_name("PROGRAM_DIR")->group("");
  target_opt_ = app_.add_option("--target-dir", target_dir_, "Override the default target directory")
                    ->type_name("TARGET_DIR")
                    ->group("");

  new_cmd_ = app_.add_subcommand("new", "Create a project in a new directory");
  new_cmd_->add_option("path", new_path_, "The path to save the new project")->type_name("PATH")->required();
  name_opt_ = new_cmd_->add_option("--name", new_name_, "Name of the package [default: package directory name]")
                  ->type_name("NAME")
                  ->check(crate_name_validator());
  auto* lib = new_cmd_->add_flag("--lib", new_.lib, "Use a library template");
  auto* bin = new_cmd_->add_flag("--bin", new_.bin, "Use a binary template [default]");
  auto* contract = new_cmd_->add_flag("--contract", new_.contract, "Use a contract template");
  lib->excludes(bin)->excludes(contract);
  bin->excludes(contract);

  init_cmd_ = app_.add_subcommand("init", "Create a project in the current directory");
  init_name_opt_ = init_cmd_->add_option("--name", init_name_, "Name of the package [default: current directory name]")
                       ->type_name("NAME")
                       ->check(crate_name_validator());
  auto* ilib = init_cmd_->add_flag("--lib", init_.lib, "Use a library template");
  auto* ibin = init_cmd_->add_flag("--bin", init_.bin, "Use a binary template [default]");
  ilib->excludes(ibin);

  auto add_compile_options = [](CLI::App* sub, CompileRaw& raw, CLI::Option** contract_opt, CLI::Option** entry_opt,
                                CLI::Option** methods_opt) {
    *contract_opt = sub->add_option("-c,--contract-name", raw.contract_name)->type_name("CONTRACT_NAME");
    *methods_opt = sub->add_option("-m,--method-names", raw.methods)
                       ->type_name("METHOD_NAMES")
                       ->expected(1, CLI::detail::expected_max_vector_size);
    *entry_opt = sub->add_option("--entry-path", raw.entry_path)->type_name("ENTRY_PATH")->group("");
    sub->add_flag("--debug", raw.debug)->group("");
  };
  compile_cmd_ = app_.add_subcommand("compile", "Compile the program and its secret execution trace");
  add_compile_options(compile_cmd_, compile_, &compile_contract_[0], &compile_entry_[0], &compile_methods_[0]);
  // "build" is compile under another name, left out of the help text.
  build_cmd_ = app_.add_subcommand("build", "Compile the program and its secret execution trace")->group("");
  add_compile_options(build_cmd_, build_, &compile_contract_[1], &compile_entry_[1], &compile_methods_[1]);

  execute_cmd_ = app_.add_subcommand("execute", "Executes a circuit to calculate its return value");
  add_compile_options(execute_cmd_, execute_compile_, &compile_contract_[2], &compile_entry_[2], &compile_methods_[2]);
  execute_cmd_->add_option("-p,--parameters", parameters_)
      ->type_name("PARAMETERS")
      ->expected(0, CLI::detail::expected_max_vector_size)
      ->check(parameter_validator());
  execute_cmd_->add_flag("--doc", doc_)->group("");

  test_cmd_ = app_.add_subcommand("test", "Test the program file");
  test_cmd_->add_option("-f,--file", test_file_)->type_name("FILE")->envname("FILE")->required();

  fmt_cmd_ = app_.add_subcommand("fmt", "");
  fmt_cmd_->add_option("file", fmt_file_, "The file to format")->type_name("FILE")->required();

  complete_cmd_ = app_.add_subcommand("complete", "Generates a shell completion script for your favorite shell");
  complete_cmd_
      ->add_option("shell", shell_,
                   "The shell to generate completions for. possible value: bash, elvish, fish, powershell, zsh")
      ->type_name("SHELL")
      ->required();

  abi_cmd_ = app_.add_subcommand("generate-abi", "Generate ABI (Application Binary Interface) file for the contract");
  abi_cmd_->add_option("-c,--contract-name", abi_.contract_name, "Name of the contract to generate ABI for")
      ->type_name("CONTRACT_NAME")
      ->required();
  abi_entry_opt_ = abi_cmd_->add_option("--entry-path", abi_entry_,
                                        "Path to the entry file (optional, uses package entry by default)")
                       ->type_name("ENTRY_PATH");
  abi_output_opt_ = abi_cmd_->add_option("-o,--output-dir", abi_output_, "Output directory for the generated ABI file")
                        ->type_name("OUTPUT_DIR");
  abi_cmd_->add_flag("--pretty", abi_pretty_flag_, "Pretty print the ABI JSON output");

  help_cmd_ = app_.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help_cmd_->add_option("subcommand", help_names_)->type_name("SUBCOMMAND");
}

std::expected<PelkoCli, int> CommandTree::parse(int argc, const char* const* argv) {
  if (argc <= 1) {
    std::cerr << app_.help();
    return std::unexpected(kUsageStatus);
  }
  try {
    app_.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A misspelt command is named, as the other tools do, not reported as a missing one.
    if (const auto unknown = vyn_core::cli::unrecognized_subcommand(app_, argc, argv)) {
      std::cerr << "error: unrecognized subcommand '" << *unknown << "'\nRun with --help for more information.\n";
      return std::unexpected(kUsageStatus);
    }
    const int rc = app_.exit(e);
    return std::unexpected(rc == 0 ? 0 : kUsageStatus);
  }
  if (help_cmd_->parsed()) {
    CLI::App* target = &app_;
    for (const auto& name : help_names_) {
      CLI::App* sub = nullptr;
      try {
        sub = target->get_subcommand(name);
      } catch (const CLI::OptionNotFound&) {
      }
      if (sub == nullptr || sub == help_cmd_) {
        std::cerr << "error: unrecognized subcommand '" << name << "'\n";
        return std::unexpected(kUsageStatus);
      }
      target = sub;
    }
    std::cout << target->help();
    return std::unexpected(0);
  }
  return finish();
}

PelkoCli CommandTree::finish() {
  if (target_opt_->count() > 0) config_.target_dir = target_dir_;
  auto compile_of = [&](const CompileRaw& raw, int i) {
    CompileOptions o;
    if (compile_contract_[i]->count() > 0) o.contract_name = raw.contract_name;
    o.method_names = compile_methods_[i]->count() > 0 ? raw.methods : std::vector<std::string>{"main"};
    if (compile_entry_[i]->count() > 0) o.entry_path = raw.entry_path;
    o.debug = raw.debug;
    return o;
  };
  PelkoCommand command = FmtCommand{};
  if (new_cmd_->parsed()) {
    new_.path = new_path_;
    if (name_opt_->count() > 0) new_.name = *vyn_package::CrateName::parse(new_name_);
    command = new_;
  } else if (init_cmd_->parsed()) {
    if (init_name_opt_->count() > 0) init_.name = *vyn_package::CrateName::parse(init_name_);
    command = init_;
  } else if (compile_cmd_->parsed()) {
    command = compile_of(compile_, 0);
  } else if (build_cmd_->parsed()) {
    command = compile_of(build_, 1);
  } else if (execute_cmd_->parsed()) {
    ExecuteCommand e{compile_of(execute_compile_, 2), {}, doc_};
    for (const auto& value : parameters_) {
      if (value.empty()) continue;  // an occurrence without values
      e.parameters.push_back(*parse_parameter_list(value));
    }
    command = std::move(e);
  } else if (test_cmd_->parsed()) {
    command = TestCommand{test_file_};
  } else if (fmt_cmd_->parsed()) {
    command = FmtCommand{fmt_file_};
  } else if (complete_cmd_->parsed()) {
    command = CompleteCommand{shell_};
  } else if (abi_cmd_->parsed()) {
    GenerateAbiCommand g = abi_;
    if (abi_entry_opt_->count() > 0) g.entry_path = abi_entry_;
    if (abi_output_opt_->count() > 0) g.output_dir = abi_output_;
    g.pretty = true;  // the flag's default is true: the document is compact either way
    command = std::move(g);
  }
  return PelkoCli{std::move(command), config_};
}

}  // namespace pelko
