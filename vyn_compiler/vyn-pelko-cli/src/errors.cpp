/*
 * Fills in the CliError factories that need operating-system text or two paths, and turns an error
 * into its one-line message, with or without its causes.
 */
#include "errors.hpp"

namespace pelko {

std::string os_error_text(std::error_code ec) {
  // The number is an errno value only in these two categories, as in "No such file or directory
  // (os error 2)"; others get the message alone.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

CliError CliError::io(std::error_code ec) { return {Kind::IoError, os_error_text(ec)}; }

CliError CliError::missing_entry_file(const std::filesystem::path& toml, const std::filesystem::path& entry) {
  // The entry goes into text_ and the manifest into second_, the reverse of the parameter order;
  // display() relies on this.
  CliError e{Kind::MissingEntryFile, vyn_package::display_path(entry)};
  e.second_ = vyn_package::display_path(toml);
  return e;
}

std::string CliError::display() const {
  switch (kind_) {
    case Kind::Generic:
    case Kind::ManifestError:
    case Kind::GeneralError:
    case Kind::IoError: return text_;
    case Kind::DeserializationError: return "Failed to deserialize artifact from JSON";
    case Kind::InvalidPackageName: return "Invalid package name " + text_ + ". Did you mean to use `--name`?";
    case Kind::DestinationAlreadyExists: return "Error: destination " + text_ + " already exists";
    case Kind::MissingEntryFile:
      return "Cannot find file " + text_ + " which was specified as the `entry` field in " + second_;
    case Kind::SemanticError: return "Semantic error: " + text_;
    case Kind::CommonError: return "Common error: " + text_;
  }
  // Reached only by a value outside the enumeration, as the switch names every kind.
  return text_;
}

std::string CliError::alternate() const {
  std::string out = display();
  if (kind_ == Kind::GeneralError) {
    // Message "a" with causes "b" and "c" reads "a: b: c".
    for (const auto& c : causes_) out += ": " + c;
  }
  return out;
}

}  // namespace pelko
