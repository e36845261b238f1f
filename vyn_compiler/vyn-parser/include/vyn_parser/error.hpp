#pragma once
// The parser's one error type, and the failures of the parse machine and of grammar
// actions that convert into it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "vyn_ast/ident.hpp"
#include "vyn_common/error.hpp"
#include "vyn_lexer/error.hpp"
#include "vyn_lexer/lexer.hpp"

namespace vyn_parser {

using vyn_ast::Location;
using vyn_common::FileId;

// What a grammar action may fail with. The grammar raises only the last two.
enum class ActionErrorKind : std::uint8_t {
  LexicalError,
  CommonError,
  IoError,
  FileUnresolved,
  InvalidModuleName,
  ExternFnNotInStd,
  FunctionBodyMissing,
  InvalidSelfParameter,
};

struct ActionError {
  ActionErrorKind kind = ActionErrorKind::FunctionBodyMissing;
  vyn_lexer::Error lexical = vyn_lexer::Error::invalid_token();  // LexicalError only
  std::error_code io;                                            // IoError only
};

enum class MachineErrorKind : std::uint8_t {
  InvalidToken,
  UnrecognizedEof,
  UnrecognizedToken,
  ExtraToken,
  User,
  NestingTooDeep,
  RepeatTooLarge,
  TooManyNodes,
};

// A failed run of the parse machine over one file; offsets are bytes into its text.
struct MachineError {
  MachineErrorKind kind = MachineErrorKind::InvalidToken;
  std::size_t location = 0;  // InvalidToken, UnrecognizedEof, NestingTooDeep, RepeatTooLarge
  // InvalidToken: end of the offending text. Literals too large for their field span the
  // whole literal; otherwise one byte.
  std::optional<std::size_t> end;
  std::optional<vyn_lexer::Spanned> token;  // UnrecognizedToken, ExtraToken
  std::vector<std::string> expected;        // UnrecognizedEof, UnrecognizedToken
  ActionError user;                         // User
  std::uint64_t bound = 0;                  // NestingTooDeep, RepeatTooLarge, TooManyNodes: the limit passed
};

enum class ErrorKind : std::uint8_t {
  LexicalError,
  CommonError,
  IoError,
  FileUnresolved,
  FileParsedMultipleTimes,
  NoEntryModule,
  InvalidModuleName,
  ExternFnNotInStd,
  FunctionBodyMissing,
  InvalidSelfParameter,
  InvalidToken,
  UnrecognizedEof,
  UnrecognizedToken,
  ExtraToken,
  StdNotFound,
  // A source file that is not a regular file, or larger than the resolver's bound.
  SourceFileRefused,
  // Limits of the parse (ParseLimits), located at the construct that passes them.
  NestingTooDeep,
  RepeatTooLarge,
  // The syntax nodes of the program's files together passed ParseLimits::max_nodes.
  TooManyNodes,
};

// The message of StdNotFound.
inline constexpr std::string_view kStdNotFoundMessage =
    "Cannot find vyn-std/std.vyn. Please set PELKO_STD_PATH environment variable or ensure "
    "vyn-std is in the expected location relative to vyn-parser.";

class Error {
 public:
  ErrorKind kind = ErrorKind::FileUnresolved;
  vyn_lexer::Error lexical = vyn_lexer::Error::invalid_token();  // LexicalError
  vyn_common::Error common;                                      // CommonError
  std::error_code io;                                            // IoError, SourceFileRefused
  std::filesystem::path path;           // FileParsedMultipleTimes, NoEntryModule, SourceFileRefused
  std::uint64_t bound = 0;              // SourceFileRefused, NestingTooDeep, RepeatTooLarge: the limit
  std::string token;                    // UnrecognizedToken, ExtraToken: display text
  std::vector<std::string> expected;    // UnrecognizedEof, UnrecognizedToken
  Location location{};                  // the located variants

  static Error of(ErrorKind kind) {
    Error e;
    e.kind = kind;
    return e;
  }
  static Error lexer(vyn_lexer::Error error);
  static Error common_error(vyn_common::Error error);
  static Error io_error(std::error_code code);
  static Error with_path(ErrorKind kind, std::filesystem::path path);
  static Error located(ErrorKind kind, Location location);
  // A refusal of the file resolver (vyn_common::FileRefusal) for the file at `path`.
  static Error source_file_refused(std::filesystem::path path, std::error_code refusal, std::uint64_t bound);

  // Every syntax error carries the file's id; action failures carry no location.
  static Error from_machine_error(const MachineError& error, FileId file_id);
  static Error from_action_error(const ActionError& error);

  // The display text ("unrecognized token", "File parsed multiple times: src/a.vyn", ...).
  std::string what() const;
  // The variant name with its payload, e.g.
  // UnrecognizedEof { expected: ["IDENT"], location: Location { ... } }.
  std::string debug() const;

  // The wrapped error of LexicalError, CommonError and IoError.
  using Source = std::variant<vyn_lexer::Error, vyn_common::Error, std::error_code>;
  std::optional<Source> source() const;

  bool has_location() const {
    return kind == ErrorKind::InvalidToken || kind == ErrorKind::UnrecognizedEof ||
           kind == ErrorKind::UnrecognizedToken || kind == ErrorKind::ExtraToken ||
           kind == ErrorKind::NestingTooDeep || kind == ErrorKind::RepeatTooLarge || kind == ErrorKind::TooManyNodes;
  }
};

std::string_view variant_name(ErrorKind kind);

}  // namespace vyn_parser
