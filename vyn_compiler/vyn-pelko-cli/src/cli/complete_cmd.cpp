// Shell completion scripts generated from the command tree.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>

#include "commands.hpp"

namespace pelko::complete_cmd {

namespace {

struct Opt {
  std::vector<std::string> names;  // "-c", "--contract-name"
  std::string help;
  bool takes_value = false;
};

struct Sub {
  std::string name;
  std::string help;
  std::vector<Opt> options;
};

std::vector<Opt> options_of(const CLI::App& app) {
  std::vector<Opt> out;
  for (const CLI::Option* o : app.get_options()) {
    if (o->get_group().empty() || o->get_positional()) continue;  // hidden and positional
    Opt opt;
    for (const auto& s : o->get_snames()) opt.names.push_back("-" + s);
    for (const auto& l : o->get_lnames()) opt.names.push_back("--" + l);
    if (opt.names.empty()) continue;
    opt.help = o->get_description();
    opt.takes_value = o->get_type_size() != 0;
    out.push_back(std::move(opt));
  }
  return out;
}

std::vector<Sub> subcommands_of(CLI::App& app) {
  std::vector<Sub> out;
  for (const CLI::App* s : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (s->get_group().empty()) continue;  // hidden (build)
    out.push_back({s->get_name(), s->get_description(), options_of(*s)});
  }
  return out;
}

std::string single_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

std::string join_names(const std::vector<Opt>& opts) {
  std::string out;
  for (const auto& o : opts) {
    for (const auto& n : o.names) out += (out.empty() ? "" : " ") + n;
  }
  return out;
}

std::string bash(const std::string& prog, const std::vector<Sub>& subs, const std::vector<Opt>& root) {
  std::ostringstream os;
  std::string names;
  for (const auto& s : subs) names += (names.empty() ? "" : " ") + s.name;
  os << "_" << prog << "() {\n"
     << "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" cmd=\"\" i\n"
     << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
     << "        case \"${COMP_WORDS[i]}\" in\n"
     << "            " << [&] {
          std::string alts;
          for (const auto& s : subs) alts += (alts.empty() ? "" : "|") + s.name;
          return alts + "|build";
        }() << ") cmd=\"${COMP_WORDS[i]}\"; break ;;\n"
     << "        esac\n"
     << "    done\n"
     << "    case \"$cmd\" in\n"
     << "        \"\") COMPREPLY=($(compgen -W " << single_quoted(names + " " + join_names(root)) << " -- \"$cur\")) ;;\n";
  for (const auto& s : subs) {
    os << "        " << s.name << (s.name == "compile" ? "|build" : "") << ") COMPREPLY=($(compgen -W "
       << single_quoted(join_names(s.options)) << " -- \"$cur\")) ;;\n";
  }
  os << "    esac\n"
     << "    if [[ ${#COMPREPLY[@]} -eq 0 && \"$cur\" != -* ]]; then COMPREPLY=($(compgen -f -- \"$cur\")); fi\n"
     << "}\n"
     << "complete -F _" << prog << " -o bashdefault -o default " << prog << "\n";
  return os.str();
}

std::string zsh_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\'' ) out += "'\\''";
    else if (c == '[' || c == ']' || c == ':') { out.push_back('\\'); out.push_back(c); }
    else out.push_back(c);
  }
  return out;
}

std::string zsh(const std::string& prog, const std::vector<Sub>& subs) {
  std::ostringstream os;
  os << "#compdef " << prog << "\n\n"
     << "_" << prog << "() {\n"
     << "    local line state\n"
     << "    _arguments -C '1: :->cmds' '*::arg:->args'\n"
     << "    case $state in\n"
     << "    cmds)\n"
     << "        local -a commands\n"
     << "        commands=(\n";
  for (const auto& s : subs) os << "            '" << s.name << ":" << zsh_escape(s.help) << "'\n";
  os << "        )\n"
     << "        _describe 'command' commands\n"
     << "        ;;\n"
     << "    args)\n"
     << "        case $line[1] in\n";
  for (const auto& s : subs) {
    os << "        " << s.name << (s.name == "compile" ? "|build" : "") << ")\n            _arguments";
    for (const auto& o : s.options) {
      for (const auto& n : o.names) {
        os << " '" << n << "[" << zsh_escape(o.help) << "]" << (o.takes_value ? ": :_files" : "") << "'";
      }
    }
    os << " '*: :_files'\n            ;;\n";
  }
  os << "        esac\n"
     << "        ;;\n"
     << "    esac\n"
     << "}\n\n"
     << "if [ \"$funcstack[1]\" = \"_" << prog << "\" ]; then\n"
     << "    _" << prog << " \"$@\"\n"
     << "else\n"
     << "    compdef _" << prog << " " << prog << "\n"
     << "fi\n";
  return os.str();
}

std::string fish(const std::string& prog, const std::vector<Sub>& subs) {
  std::ostringstream os;
  std::string names;
  for (const auto& s : subs) names += (names.empty() ? "" : " ") + s.name;
  for (const auto& s : subs) {
    os << "complete -c " << prog << " -n \"not __fish_seen_subcommand_from " << names << "\" -f -a " << s.name;
    if (!s.help.empty()) os << " -d " << single_quoted(s.help);
    os << "\n";
  }
  for (const auto& s : subs) {
    for (const auto& o : s.options) {
      os << "complete -c " << prog << " -n \"__fish_seen_subcommand_from " << s.name << "\"";
      for (const auto& n : o.names) os << (n.starts_with("--") ? " -l " + n.substr(2) : " -s " + n.substr(1));
      if (o.takes_value) os << " -r";
      if (!o.help.empty()) os << " -d " << single_quoted(o.help);
      os << "\n";
    }
  }
  return os.str();
}

std::string elvish(const std::string& prog, const std::vector<Sub>& subs) {
  std::ostringstream os;
  os << "set edit:completion:arg-completer[" << prog << "] = {|@words|\n"
     << "    var n = (count $words)\n"
     << "    if (== $n 2) {\n";
  for (const auto& s : subs) os << "        put " << s.name << "\n";
  os << "        return\n    }\n"
     << "    var cmd = $words[1]\n";
  for (const auto& s : subs) {
    os << "    if (eq $cmd " << s.name << ") {\n";
    for (const auto& o : s.options) {
      for (const auto& n : o.names) os << "        put " << n << "\n";
    }
    os << "    }\n";
  }
  os << "}\n";
  return os.str();
}

std::string powershell(const std::string& prog, const std::vector<Sub>& subs) {
  std::ostringstream os;
  os << "Register-ArgumentCompleter -Native -CommandName '" << prog << "' -ScriptBlock {\n"
     << "    param($wordToComplete, $commandAst, $cursorPosition)\n"
     << "    $words = @($commandAst.CommandElements | ForEach-Object { $_.ToString() })\n"
     << "    $candidates = @()\n"
     << "    if ($words.Count -le 1 -or ($words.Count -eq 2 -and $wordToComplete -ne '')) {\n"
     << "        $candidates = @(";
  for (std::size_t i = 0; i < subs.size(); ++i) os << (i ? ", " : "") << "'" << subs[i].name << "'";
  os << ")\n    } else {\n        switch ($words[1]) {\n";
  for (const auto& s : subs) {
    os << "            '" << s.name << "' { $candidates = @(";
    bool first = true;
    for (const auto& o : s.options) {
      for (const auto& n : o.names) {
        os << (first ? "" : ", ") << "'" << n << "'";
        first = false;
      }
    }
    os << ") }\n";
  }
  os << "        }\n    }\n"
     << "    $candidates | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n"
     << "        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)\n"
     << "    }\n}\n";
  return os.str();
}

}  // namespace

std::string script(CLI::App& app, const std::string& shell) {
  const std::string prog = app.get_name();
  const auto subs = subcommands_of(app);
  if (shell == "bash") return bash(prog, subs, options_of(app));
  if (shell == "zsh") return zsh(prog, subs);
  if (shell == "fish") return fish(prog, subs);
  if (shell == "elvish") return elvish(prog, subs);
  return powershell(prog, subs);
}

Outcome run(CompleteCommand cmd) {
  std::string shell = cmd.shell;
  std::transform(shell.begin(), shell.end(), shell.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  static const char* kShells[] = {"bash", "elvish", "fish", "powershell", "zsh"};
  if (std::find(std::begin(kShells), std::end(kShells), shell) == std::end(kShells)) {
    return std::unexpected(CliError::generic("Invalid shell. Supported shells are: bash, elvish, fish, powershell, zsh"));
  }
  auto tree = CommandTree::command();
  tree->app().name("pelko");
  std::cout << script(tree->app(), shell);
  return {};
}

}  // namespace pelko::complete_cmd
