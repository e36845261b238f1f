#pragma once
// The command line of pelko: records, the command tree and parsing.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vyn_package/package.hpp"

namespace pelko {

struct PelkoConfig {
  std::filesystem::path program_dir = "./";
  std::optional<std::filesystem::path> target_dir;
};

struct NewCommand {
  std::filesystem::path path;
  std::optional<vyn_package::CrateName> name;
  bool lib = false, bin = false, contract = false;
};

struct InitCommand {
  std::optional<vyn_package::CrateName> name;
  bool lib = false, bin = false;
};

struct CompileOptions {
  std::optional<std::string> contract_name;
  std::vector<std::string> method_names;
  std::optional<std::filesystem::path> entry_path;
  bool debug = false;
};

struct ExecuteCommand {
  CompileOptions compile;
  std::vector<std::vector<std::uint64_t>> parameters;
  bool doc = false;
};

struct TestCommand {
  std::filesystem::path file;
};
struct FmtCommand {
  std::filesystem::path file;
};
struct CompleteCommand {
  std::string shell;
};
struct GenerateAbiCommand {
  std::string contract_name;
  std::optional<std::filesystem::path> entry_path;
  std::optional<std::filesystem::path> output_dir;
  bool pretty = true;
};

using PelkoCommand = std::variant<NewCommand, InitCommand, CompileOptions, ExecuteCommand, TestCommand,
                                  FmtCommand, CompleteCommand, GenerateAbiCommand>;

struct PelkoCli {
  PelkoCommand command;
  PelkoConfig config;
};

// A u64 as the number parser reads it: optional '+', decimal digits, nothing else.
std::expected<std::uint64_t, std::string> parse_u64(std::string_view text);
// One value of --parameters: a comma-separated list.
std::expected<std::vector<std::uint64_t>, std::string> parse_parameter_list(std::string_view text);

// The command tree with the storage its options write into. Each call builds a new one.
class CommandTree {
 public:
  static std::unique_ptr<CommandTree> command();

  CLI::App& app() { return app_; }
  // Parses the arguments; on a usage error or a help request, the text is printed and the
  // exit status returned instead.
  std::expected<PelkoCli, int> parse(int argc, const char* const* argv);

 private:
  CommandTree();
  PelkoCli finish();

  CLI::App app_{"", "pelko"};
  PelkoConfig config_;
  std::string target_dir_;
  NewCommand new_;
  std::string new_path_, new_name_, init_name_;
  InitCommand init_;
  struct CompileRaw {
    std::string contract_name;
    std::vector<std::string> methods;
    std::string entry_path;
    bool debug = false;
  } compile_, build_, execute_compile_;
  std::vector<std::string> parameters_;
  bool doc_ = false;
  std::string test_file_, fmt_file_, shell_;
  GenerateAbiCommand abi_;
  std::string abi_entry_, abi_output_;
  bool abi_pretty_flag_ = false;
  std::vector<std::string> help_names_;
  CLI::App *new_cmd_, *init_cmd_, *compile_cmd_, *build_cmd_, *execute_cmd_, *test_cmd_, *fmt_cmd_,
      *complete_cmd_, *abi_cmd_, *help_cmd_;
  CLI::Option *target_opt_, *name_opt_, *init_name_opt_, *abi_entry_opt_, *abi_output_opt_;
  CLI::Option *compile_contract_[3], *compile_entry_[3], *compile_methods_[3];
};

}  // namespace pelko
