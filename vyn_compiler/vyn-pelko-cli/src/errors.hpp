#pragma once
// The one error of every pelko command body.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "vyn_package/errors.hpp"

namespace pelko {

// A message with its chain of causes, outermost first.
struct GeneralError {
  std::string message;
  std::vector<std::string> causes;
};

class CliError {
 public:
  enum class Kind {
    Generic,
    ManifestError,
    GeneralError,
    IoError,
    DeserializationError,
    InvalidPackageName,
    DestinationAlreadyExists,
    MissingEntryFile,
    SemanticError,
    CommonError,
  };

  static CliError generic(std::string text) { return {Kind::Generic, std::move(text)}; }
  static CliError manifest(const vyn_package::ManifestError& e) { return {Kind::ManifestError, e.message()}; }
  static CliError general(GeneralError e) {
    CliError c{Kind::GeneralError, std::move(e.message)};
    c.causes_ = std::move(e.causes);
    return c;
  }
  static CliError io(std::error_code ec);
  static CliError deserialization() { return {Kind::DeserializationError, {}}; }
  static CliError invalid_package_name(std::string name) { return {Kind::InvalidPackageName, std::move(name)}; }
  static CliError destination_exists(const std::filesystem::path& p) {
    return {Kind::DestinationAlreadyExists, vyn_package::display_path(p)};
  }
  static CliError missing_entry_file(const std::filesystem::path& toml, const std::filesystem::path& entry);
  static CliError semantic(std::string checker_error) { return {Kind::SemanticError, std::move(checker_error)}; }
  static CliError common(std::string utilities_error) { return {Kind::CommonError, std::move(utilities_error)}; }
  // A budget of the run passed where no pass could locate it.
  static CliError budget(const std::string& refusal) { return generic("error[BudgetExceeded]: " + refusal); }
  // A broken invariant of the toolchain met by the command.
  static CliError internal(const std::string& message) { return generic("error[Internal]: " + message); }

  Kind kind() const { return kind_; }
  // The normal display; the alternate one adds ": cause" for each cause of a general error.
  std::string display() const;
  std::string alternate() const;

 private:
  CliError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
  std::string second_;  // MissingEntryFile: the manifest
  std::vector<std::string> causes_;
};

// An operating-system error as its description and number.
std::string os_error_text(std::error_code ec);

}  // namespace pelko
