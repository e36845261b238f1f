#include "vyn_core/cli/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace vyn_core::cli {
namespace {

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '.'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  DotenvOutcome run() {
    DotenvOutcome out;
    while (i_ < t_.size()) {
      skip_blanks();
      if (at_end_of_line()) {
        next_line();
        continue;
      }
      if (t_[i_] == '#') {
        skip_to_line_end();
        next_line();
        continue;
      }
      std::string name, value;
      if (!assignment(name, value)) {
        out.stopped = true;
        return out;
      }
      ::setenv(name.c_str(), value.c_str(), 0);
      ++out.assigned;
      next_line();
    }
    return out;
  }

 private:
  std::string_view t_;
  std::size_t i_ = 0;

  void skip_blanks() {
    while (i_ < t_.size() && blank(t_[i_])) ++i_;
  }
  bool at_end_of_line() const { return i_ >= t_.size() || t_[i_] == '\n' || t_[i_] == '\r'; }
  void skip_to_line_end() {
    while (!at_end_of_line()) ++i_;
  }
  void next_line() {
    if (i_ < t_.size() && t_[i_] == '\r') ++i_;
    if (i_ < t_.size() && t_[i_] == '\n') ++i_;
  }

  std::string read_name() {
    std::size_t b = i_;
    if (i_ < t_.size() && name_start(t_[i_]))
      while (i_ < t_.size() && name_char(t_[i_])) ++i_;
    return std::string(t_.substr(b, i_ - b));
  }

  bool assignment(std::string& name, std::string& value) {
    name = read_name();
    if (name.empty()) return false;
    if (name == "export" && i_ < t_.size() && blank(t_[i_])) {
      skip_blanks();
      name = read_name();
      if (name.empty()) return false;
    }
    skip_blanks();
    if (i_ >= t_.size() || t_[i_] != '=') return false;
    ++i_;
    skip_blanks();
    if (i_ < t_.size() && t_[i_] == '\'') {
      if (!single_quoted(value)) return false;
    } else if (i_ < t_.size() && t_[i_] == '"') {
      if (!double_quoted(value)) return false;
    } else {
      return bare(value);
    }
    // After a closing quote only blanks or a comment.
    skip_blanks();
    if (i_ < t_.size() && t_[i_] == '#') skip_to_line_end();
    return at_end_of_line();
  }

  bool single_quoted(std::string& value) {
    ++i_;
    std::size_t end = t_.find('\'', i_);
    if (end == std::string_view::npos) return false;
    value.assign(t_.substr(i_, end - i_));
    i_ = end + 1;
    return true;
  }

  // ${NAME} or $NAME at t_[i_] == '$'; false for "${" without its brace.
  bool substitute(std::string& value) {
    ++i_;
    std::string name;
    if (i_ < t_.size() && t_[i_] == '{') {
      std::size_t end = t_.find('}', i_);
      if (end == std::string_view::npos) return false;
      name.assign(t_.substr(i_ + 1, end - i_ - 1));
      i_ = end + 1;
    } else if (i_ < t_.size() && name_start(t_[i_])) {
      name = read_name();
    } else {
      value += '$';
      return true;
    }
    if (const char* v = std::getenv(name.c_str())) value += v;
    return true;
  }

  bool double_quoted(std::string& value) {
    ++i_;
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\' && i_ + 1 < t_.size()) {
        char e = t_[i_ + 1];
        i_ += 2;
        switch (e) {
          case 'n': value += '\n'; break;
          case 'r': value += '\r'; break;
          case 't': value += '\t'; break;
          default: value += e; break;
        }
        continue;
      }
      if (c == '$') {
        if (!substitute(value)) return false;
        continue;
      }
      value += c;
      ++i_;
    }
    return false;
  }

  bool bare(std::string& value) {
    while (!at_end_of_line()) {
      char c = t_[i_];
      if (c == '#' && (value.empty() || blank(value.back()))) {
        skip_to_line_end();
        break;
      }
      if (c == '\'' || c == '"') return false;
      if (c == '$') {
        if (!substitute(value)) return false;
        continue;
      }
      value += c;
      ++i_;
    }
    while (!value.empty() && blank(value.back())) value.pop_back();
    return true;
  }
};

}  // namespace

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(start, ec);
  if (ec) return std::nullopt;
  while (true) {
    auto candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

DotenvOutcome apply_dotenv(std::string_view text) { return Reader(text).run(); }

void load_dotenv() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return;
  auto path = find_dotenv(cwd);
  if (!path) return;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return;
  apply_dotenv(text.str());
}

}  // namespace vyn_core::cli
