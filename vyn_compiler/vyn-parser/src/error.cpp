#include "vyn_parser/error.hpp"

#include <array>

#include "vyn_common/internal_error.hpp"
#include "vyn_common/meter.hpp"
#include "vyn_ast/program.hpp"
#include "vyn_common/regular_file.hpp"

namespace vyn_parser {

namespace {

constexpr std::array<std::string_view, 19> kVariantNames = {
    "LexicalError",        "CommonError",         "IoError",
    "FileUnresolved",      "FileParsedMultipleTimes", "NoEntryModule",
    "InvalidModuleName",   "ExternFnNotInStd",    "FunctionBodyMissing",
    "InvalidSelfParameter", "InvalidToken",       "UnrecognizedEof",
    "UnrecognizedToken",   "ExtraToken",          "StdNotFound",
    "SourceFileRefused",   "NestingTooDeep",      "RepeatTooLarge",
    "TooManyNodes",
};

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::string_view variant_name(ErrorKind kind) {
  return kVariantNames[static_cast<std::size_t>(kind)];
}

Error Error::lexer(vyn_lexer::Error error) {
  Error e = of(ErrorKind::LexicalError);
  e.lexical = error;
  return e;
}

Error Error::common_error(vyn_common::Error error) {
  Error e = of(ErrorKind::CommonError);
  e.common = error;
  return e;
}

Error Error::io_error(std::error_code code) {
  Error e = of(ErrorKind::IoError);
  e.io = code;
  return e;
}

Error Error::with_path(ErrorKind kind, std::filesystem::path path) {
  Error e = of(kind);
  e.path = std::move(path);
  return e;
}

Error Error::located(ErrorKind kind, Location location) {
  Error e = of(kind);
  e.location = location;
  return e;
}

Error Error::source_file_refused(std::filesystem::path path, std::error_code refusal, std::uint64_t bound) {
  Error e = with_path(ErrorKind::SourceFileRefused, std::move(path));
  e.io = refusal;
  e.bound = bound;
  return e;
}

Error Error::from_action_error(const ActionError& error) {
  switch (error.kind) {
    case ActionErrorKind::LexicalError:
      return lexer(error.lexical);
    case ActionErrorKind::CommonError:
      return common_error(vyn_common::Error::cycle_graph());
    case ActionErrorKind::IoError:
      return io_error(error.io);
    case ActionErrorKind::FileUnresolved:
      return of(ErrorKind::FileUnresolved);
    case ActionErrorKind::InvalidModuleName:
      return of(ErrorKind::InvalidModuleName);
    case ActionErrorKind::ExternFnNotInStd:
      return of(ErrorKind::ExternFnNotInStd);
    case ActionErrorKind::FunctionBodyMissing:
      return of(ErrorKind::FunctionBodyMissing);
    case ActionErrorKind::InvalidSelfParameter:
      return of(ErrorKind::InvalidSelfParameter);
  }
  vyn_common::internal_error("unknown action error");
}

Error Error::from_machine_error(const MachineError& error, FileId file_id) {
  switch (error.kind) {
    case MachineErrorKind::InvalidToken:
      return located(ErrorKind::InvalidToken,
                     Location{file_id, error.location, error.end.value_or(error.location + 1)});
    case MachineErrorKind::UnrecognizedEof: {
      Error e = located(ErrorKind::UnrecognizedEof,
                        Location{file_id, error.location, error.location + 1});
      e.expected = error.expected;
      return e;
    }
    case MachineErrorKind::UnrecognizedToken:
    case MachineErrorKind::ExtraToken: {
      PELKO_CHECK(error.token.has_value(), "machine error without its token");
      const vyn_lexer::Spanned& t = *error.token;
      const bool extra = error.kind == MachineErrorKind::ExtraToken;
      Error e = located(extra ? ErrorKind::ExtraToken : ErrorKind::UnrecognizedToken,
                        Location{file_id, t.start, t.end});
      e.token = vyn_lexer::to_string(t.token);
      if (!extra) e.expected = error.expected;
      return e;
    }
    case MachineErrorKind::User:
      return from_action_error(error.user);
    case MachineErrorKind::NestingTooDeep:
    case MachineErrorKind::RepeatTooLarge:
    case MachineErrorKind::TooManyNodes: {
      const ErrorKind kind = error.kind == MachineErrorKind::NestingTooDeep ? ErrorKind::NestingTooDeep
                             : error.kind == MachineErrorKind::RepeatTooLarge ? ErrorKind::RepeatTooLarge
                                                                              : ErrorKind::TooManyNodes;
      Error e = located(kind, Location{file_id, error.location, error.end.value_or(error.location + 1)});
      e.bound = error.bound;
      return e;
    }
  }
  vyn_common::internal_error("unknown machine error");
}

std::string Error::what() const {
  switch (kind) {
    case ErrorKind::LexicalError:
      return lexical.what();
    case ErrorKind::CommonError:
      return std::string(common.what());
    case ErrorKind::IoError:
      return io.message();
    case ErrorKind::FileUnresolved:
      return "File could not be resolved";
    case ErrorKind::FileParsedMultipleTimes:
      return "File parsed multiple times: " + vyn_ast::display_path(path);
    case ErrorKind::NoEntryModule:
      return "No entry module found in " + vyn_ast::display_path(path);
    case ErrorKind::InvalidModuleName:
      return "Invalid module name";
    case ErrorKind::ExternFnNotInStd:
      return "Extern function can only be defined in std";
    case ErrorKind::FunctionBodyMissing:
      return "Missing function body";
    case ErrorKind::InvalidSelfParameter:
      return "Invalid self parameter";
    case ErrorKind::InvalidToken:
      return "invalid token";
    case ErrorKind::UnrecognizedEof:
      return "unrecognized eof";
    case ErrorKind::UnrecognizedToken:
      return "unrecognized token";
    case ErrorKind::ExtraToken:
      return "extra token";
    case ErrorKind::StdNotFound:
      return std::string(kStdNotFoundMessage);
    case ErrorKind::SourceFileRefused:
      if (io == vyn_common::FileRefusal::TooLarge) {
        return "Source file " + vyn_ast::display_path(path) + " is larger than " + std::to_string(bound) + " bytes";
      }
      return "Source file " + vyn_ast::display_path(path) + " is not a regular file";
    case ErrorKind::NestingTooDeep:
      return "nesting deeper than " + std::to_string(bound) + " levels";
    case ErrorKind::RepeatTooLarge:
      return "array repeats exceed " + std::to_string(bound) + " elements";
    case ErrorKind::TooManyNodes:
      return "the program makes more than " + std::to_string(bound) + " syntax nodes (a budget set by " +
             vyn_common::Meter::setting(vyn_common::Resource::Nodes) + ")";
  }
  return {};
}

std::string Error::debug() const {
  std::string out(variant_name(kind));
  switch (kind) {
    case ErrorKind::LexicalError:
      return out + "(" + lexical.debug() + ")";
    case ErrorKind::CommonError:
      return out + "(" + std::string(common.debug()) + ")";
    case ErrorKind::IoError:
      return out + "(" + quote_text(io.message()) + ")";
    case ErrorKind::FileParsedMultipleTimes:
    case ErrorKind::NoEntryModule:
      return out + "(" + quote_text(vyn_ast::display_path(path)) + ")";
    case ErrorKind::SourceFileRefused:
      return out + " { path: " + quote_text(vyn_ast::display_path(path)) + ", reason: " + quote_text(io.message()) +
             " }";
    case ErrorKind::NestingTooDeep:
    case ErrorKind::RepeatTooLarge:
    case ErrorKind::TooManyNodes:
      return out + " { bound: " + std::to_string(bound) + ", location: " + vyn_ast::debug_string(location) + " }";
    case ErrorKind::InvalidToken:
    case ErrorKind::UnrecognizedEof:
    case ErrorKind::UnrecognizedToken:
    case ErrorKind::ExtraToken: {
      out += " { ";
      if (kind == ErrorKind::UnrecognizedToken || kind == ErrorKind::ExtraToken) {
        out += "token: " + quote_text(token) + ", ";
      }
      if (kind == ErrorKind::UnrecognizedEof || kind == ErrorKind::UnrecognizedToken) {
        out += "expected: [";
        for (std::size_t i = 0; i < expected.size(); ++i) {
          out += (i ? ", " : "") + quote_text(expected[i]);
        }
        out += "], ";
      }
      return out + "location: " + vyn_ast::debug_string(location) + " }";
    }
    default:
      return out;
  }
}

std::optional<Error::Source> Error::source() const {
  switch (kind) {
    case ErrorKind::LexicalError:
      return Source{lexical};
    case ErrorKind::CommonError:
      return Source{common};
    case ErrorKind::IoError:
      return Source{io};
    default:
      return std::nullopt;
  }
}

}  // namespace vyn_parser
