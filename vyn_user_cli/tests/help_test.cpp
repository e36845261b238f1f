// The built program's help pages: every command and every option of the tool's own table
// is listed with a description.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "run_cli.hpp"
#include "subcommand/cli.hpp"

namespace {

using namespace user_cli_test;

// The entries of one section of a help page ("Options:" or "Subcommands:"), by their
// first word: an entry is its line and the lines indented to the description column.
std::map<std::string, std::string> section(const std::string& page, const std::string& title) {
  std::map<std::string, std::string> out;
  std::istringstream in(page);
  std::string line, key;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == title) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.empty() || line[0] != ' ') {
      // A blank line leaves the state alone, so a gap after the title or between entries does not
      // end the section. An unindented line of text, such as the next heading, does.
      inside = line.empty() ? inside : false;
      continue;
    }
    // Tested before the two-space case, which would also match a deeper indent and take a wrapped
    // description line for a new entry.
    if (line.rfind("   ", 0) == 0 && !key.empty()) {
      out[key] += "\n" + line;
    } else if (line.rfind("  ", 0) == 0) {
      // The key runs from the third character to the next space: "  -o,--out TEXT" gives
      // "-o,--out". With no later space the count is huge and substr stops at the line's end.
      key = line.substr(2, line.find(' ', 2) - 2);
      out[key] = line;
    }
  }
  return out;
}

// What an entry says besides the parser's own parts: the names, the placeholder, the
// default, the variable, the conflicts and the required mark.
std::string description_of(const std::string& entry, const std::string& placeholder) {
  std::istringstream in(entry);
  std::string word, said;
  bool first = true, excludes = false;
  while (in >> word) {
    if (first) {
      first = false;
      continue;
    }
    if (word == "Excludes:") {
      excludes = true;
      continue;
    }
    // Option names after "Excludes:" are dropped until the first word without a leading dash,
    // which counts as description again.
    if (excludes && word.rfind("-", 0) == 0) continue;
    excludes = false;
    // The placeholder goes with or without a default attached: for COUNT, both "COUNT" and
    // "COUNT=5" are skipped.
    if (!placeholder.empty() && (word == placeholder || word.rfind(placeholder + "=", 0) == 0)) continue;
    if (word == "REQUIRED" || word.rfind("(Env:", 0) == 0) continue;
    said += (said.empty() ? "" : " ") + word;
  }
  return said;
}

std::string upper(std::string s) {
  // The cast matters: toupper is undefined for a negative char other than EOF.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Builds the key as section() reads it off the page: field "listen_addr" with short name 'l' and
// no long name gives "-l,--listen-addr".
std::string entry_key(const vyn_user_cli::OptionSpec& o) {
  std::string name = o.long_name;
  if (name.empty()) {
    name = "--" + o.field;
    for (char& c : name) c = c == '_' ? '-' : c;
  }
  return o.short_name != 0 ? std::string("-") + o.short_name + "," + name : name;
}

void expect_options_described(const std::vector<std::string>& command, const std::vector<vyn_user_cli::OptionSpec>& options,
                              const fs::path& cwd) {
  std::vector<std::string> args = command;
  args.push_back("--help");
  const Result r = run(args, cwd);
  // A failed ASSERT here returns from this helper only; the calling test goes on to the next
  // command.
  ASSERT_EQ(r.status, 0) << command.back() << ": " << r.err;
  const auto entries = section(r.out, "Options:");
  for (const auto& o : options) {
    const auto it = entries.find(entry_key(o));
    ASSERT_NE(it, entries.end()) << command.back() << " " << entry_key(o) << " is not listed:\n" << r.out;
    const std::string placeholder = o.kind == vyn_user_cli::ValueKind::Sign ? "SIGN_TYPE" : upper(o.field);
    EXPECT_NE(description_of(it->second, placeholder), "") << command.back() << " " << entry_key(o) << " has no description:\n"
                                                         << it->second;
  }
}

TEST(UserCliHelp, EveryCommandAndOptionHasADescription) {
  TempDir dir;
  const Result root = run({"--help"}, dir.path());
  ASSERT_EQ(root.status, 0) << root.err;
  const auto commands = section(root.out, "Subcommands:");
  const auto& table = vyn_user_cli::command_table();
  // Pins the table's size, so an empty or shortened table cannot pass by giving the loop less to
  // check. Adding or removing a command means changing this number.
  ASSERT_EQ(table.size(), 46u);
  for (const auto& c : table) {
    const auto it = commands.find(c.name);
    ASSERT_NE(it, commands.end()) << c.name << " is not listed:\n" << root.out;
    // Commands have no placeholder, and the empty string turns that filter off.
    EXPECT_NE(description_of(it->second, ""), "") << c.name << " has no description: " << it->second;
    expect_options_described({c.name}, c.options, dir.path());
  }
  // The exit status is not looked at here; a page without the section gives an empty map, and the
  // first nested lookup then fails.
  const auto wallet = section(run({"wallet", "--help"}, dir.path()).out, "Subcommands:");
  for (const auto& [nested, about] : vyn_user_cli::wallet_commands()) {
    const auto it = wallet.find(nested.name);
    ASSERT_NE(it, wallet.end()) << "wallet " << nested.name;
    EXPECT_NE(description_of(it->second, ""), "") << "wallet " << nested.name;
    expect_options_described({"wallet", nested.name}, nested.options, dir.path());
  }
}

}  // namespace
