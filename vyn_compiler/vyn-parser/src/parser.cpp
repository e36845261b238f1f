/*
 * Loads the crates' module trees from disk into one Program, links the crates in a graph and adds
 * the implicit prelude import. Parser::parse walks the crate graph and calls parse_inner for the
 * entries it reaches. That method works through a stack of ModuleTask: file modules are read,
 * tokenized and parsed, while inline modules are taken from a map their parent filled. child_path
 * turns a declared name into a path and refuses links that leave the package. The standard library
 * is parsed after the crates, and the import pass runs last because it needs every module in
 * place.
 */
#include "vyn_parser/parser.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "vyn_common/internal_error.hpp"
#include "vyn_common/regular_file.hpp"
#include "vyn_parser/std_path.hpp"

namespace vyn_parser {

namespace {

namespace fs = std::filesystem;
using vyn_ast::Identifier;
using vyn_ast::ModuleId;
using vyn_ast::ModuleNode;
using vyn_ast::Visibility;
namespace predeclared = vyn_ast::predeclared;

// One module waiting on the stack of parse_inner. For an inline module, path names no file to
// read: it is the key that finds the parsed node in pending, and it supplies the folder and
// extension for the module's own children.
struct ModuleTask {
  std::optional<ModuleId> parent;
  fs::path path;
  bool is_inline = false;
  Visibility visibility = Visibility::Public;
  std::size_t name_start = 0;
  std::size_t name_end = 0;
  std::vector<vyn_ast::Comment> declaration_comments;
};

// The file stem as text; nothing when there is none or it is not valid UTF-8.
std::optional<std::string> stem_text(const fs::path& path) {
  // Only the last extension is dropped, so a.b.vyn has the stem a.b.
  const fs::path stem = path.stem();
  if (stem.empty() || stem == "." || stem == "..") return std::nullopt;
  std::string text = stem.native();
  if (vyn_ast::display_path(stem) != text) return std::nullopt;
  return text;
}

// The module name of a file: its stem, or for a crate's `main` or `lib` file the name of
// the folder two levels up (pkg/src/main.vyn is pkg).
std::expected<std::string, Error> module_name(const fs::path& path) {
  std::optional<std::string> stem = stem_text(path);
  if (!stem) return std::unexpected(Error::of(ErrorKind::InvalidModuleName));
  if (*stem != "main" && *stem != "lib") return *stem;
  // Both steps up must leave a name: src/main.vyn ends at an empty path, so it fails with
  // InvalidModuleName instead of getting a name.
  const fs::path package = path.parent_path().parent_path();
  std::optional<std::string> name = stem_text(package);
  if (!name) return std::unexpected(Error::of(ErrorKind::InvalidModuleName));
  return *name;
}

// Gives a refused module link its own text inside a std::error_code, so it can travel through the
// same Error::io_error route as a real system error. The value is ignored, since there is one
// message.
class ModuleRefusalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "module file"; }
  std::string message(int) const override {
    return "Invalid module path: It must point to a file inside the package";
  }
};

// Error categories are compared by address, so there has to be a single instance; the static local
// provides it.
const std::error_category& module_refusal() {
  static const ModuleRefusalCategory category;
  return category;
}

// The package a folder belongs to: its nearest ancestor holding a manifest, or the folder
// itself for a file outside any package.
fs::path package_root_of(const fs::path& folder) {
  // Climbs one folder at a time and also tests the root folder before giving up. With a manifest
  // in /a/b, the folder /a/b/src/x gives /a/b. symlink_status does not follow links, so a manifest
  // that is itself a link counts even when its target is absent.
  for (fs::path p = folder;; p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p / "Pelko.toml", ec))) return p;
    if (!p.has_relative_path()) return folder;
  }
}

// Whether the module file at `file`, read from `folder`, is a link that leads out of the
// folder's package: a cloned package's link must not make the compiler read (and show)
// any file the user can read, just as its entry may not. A missing file, a dangling link
// or one to something other than a regular file is the reader's to report.
bool leads_out_of_package(const fs::path& folder, const fs::path& file) {
  struct stat st {};
  // lstat looks at the link itself and stat on the next line at its target, so ordinary files
  // return here before any path is resolved.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(file, ec);
  if (ec) return false;
  // canonical fails on an empty path, which is what parent_path gives for a bare file name, so the
  // current directory stands in for it.
  const fs::path real_folder = fs::canonical(folder.empty() ? fs::path(".") : folder, ec);
  // The target is known to be a regular file by now, so a folder that cannot be resolved counts as
  // leading out: the link is refused, not followed.
  if (ec) return true;
  const fs::path root = package_root_of(real_folder);
  // Compares whole path components, not characters. With root /a/pkg, the target /a/pkg/src/x.vyn
  // uses up the root and is inside, while /a/pkg2/x.vyn stops at pkg against pkg2 and is outside.
  return std::mismatch(root.begin(), root.end(), real.begin(), real.end()).first != root.end();
}

// Submodule files lie beside the file that declares them; `std` is the standard library.
// `read` is false for an inline module, whose path only names it.
std::expected<fs::path, Error> child_path(const Program& program, const fs::path& parent,
                                          const Identifier& name, bool read = true) {
  if (name.id == predeclared::STD) return std_path();
  // The child takes over the parent's extension: name foo declared in pkg/src/main.vyn gives
  // pkg/src/foo.vyn. A parent without an extension therefore cannot have file or inline children.
  const fs::path ext = parent.extension();
  if (ext.empty()) return std::unexpected(Error::of(ErrorKind::InvalidModuleName));
  fs::path child = parent.parent_path() / (program.interner[name.id].str() + ext.native());
  if (read && leads_out_of_package(parent.parent_path(), child)) {
    // The value has to be nonzero, because a std::error_code of 0 tests as no error.
    return std::unexpected(Error::io_error(std::error_code(1, module_refusal())));
  }
  return child;
}

}  // namespace

// Parses one crate, or the standard library, from its entry file and returns the id of its root
// module. Modules are added to program as they are finished, so after an error the ones already
// added stay there. The done set belongs to this call, so a repeated file is detected within one
// crate and not across crates.
std::expected<ModuleId, Error> Parser::parse_inner(Program& program, const void* exec_context,
                                                   const fs::path& entry, const ParseLimits& limits) {
  program.file_resolver.set_max_file_bytes(limits.max_source_bytes);
  std::vector<ModuleTask> stack;
  stack.push_back(ModuleTask{std::nullopt, entry, false, Visibility::Public, 0, 0, {}});
  std::unordered_set<fs::path, vyn_common::PathHash> done;
  std::unordered_map<fs::path, ModuleNode, vyn_common::PathHash> pending;
  std::optional<ModuleId> root;

  while (!stack.empty()) {
    ModuleTask task = std::move(stack.back());
    stack.pop_back();
    // Children sit in the folder of the file that declares them, however deep the nesting. Two
    // modules that both declare util from files in the same folder thus reach the same path, and
    // the second one ends here. This check also stops a file that declares itself, directly or
    // through others.
    if (done.contains(task.path)) {
      return std::unexpected(Error::with_path(ErrorKind::FileParsedMultipleTimes, task.path));
    }
    // This is the index the module will get from add at the end of this pass. Nothing else may add
    // a module in between, or the parent ids given to the children below would point to the wrong
    // node.
    const ModuleId id = ModuleId::from_index(program.modules.size());

    std::optional<ModuleNode> parsed;
    if (task.is_inline) {
      auto it = pending.find(task.path);
      PELKO_CHECK(it != pending.end(), "Inline module not found");
      parsed = std::move(it->second);
      // Erased once taken, so the moved-out node cannot be found again under the same path.
      pending.erase(it);
    } else {
      auto name = module_name(task.path);
      if (!name) return std::unexpected(std::move(name.error()));
      const vyn_ast::IdentId name_id = program.interner.intern_ident(*name);
      auto file_id = program.file_resolver.resolve_file(task.path);
      if (!file_id) {
        // Refusals by the file reader get an error of their own that carries the size limit; other
        // failures are passed on as plain I/O errors.
        if (file_id.error().category() == vyn_common::file_refusal_category()) {
          return std::unexpected(Error::source_file_refused(task.path, file_id.error(),
                                                            program.file_resolver.max_file_bytes()));
        }
        return std::unexpected(Error::io_error(file_id.error()));
      }
      if (!program.file_resolver.path(*file_id)) {
        return std::unexpected(Error::of(ErrorKind::FileUnresolved));
      }
      const std::string_view text = program.file_resolver.text(*file_id);
      auto tokens = tokenize(text);
      if (!tokens) return std::unexpected(std::move(tokens.error()));
      const Identifier header{name_id, vyn_ast::Location{*file_id, task.name_start, task.name_end}};
      auto module =
          run_machine(program, text, *tokens, *file_id, header, task.visibility, exec_context, limits);
      if (!module) return std::unexpected(Error::from_machine_error(module.error(), *file_id));
      parsed = std::move(*module);
    }
    ModuleNode& module = *parsed;
    // Inline tasks carry an empty comment list, so moving it in without this test would wipe the
    // comments the inline node already holds.
    if (!task.is_inline) module.declaration_comments = std::move(task.declaration_comments);

    // Pushed in reverse, so inline modules come off the stack first, each group in order.
    for (std::size_t i = module.module_declarations.size(); i-- > 0;) {
      const vyn_ast::ModuleDeclaration& d = module.module_declarations[i];
      auto child = child_path(program, task.path, d.name);
      if (!child) return std::unexpected(std::move(child.error()));
      stack.push_back(ModuleTask{id, std::move(*child), false, d.visibility,
                                 d.name.location.start, d.name.location.end, d.comments});
    }
    for (std::size_t i = module.inline_modules.size(); i-- > 0;) {
      const ModuleNode& sub = module.inline_modules[i];
      auto child = child_path(program, task.path, sub.name, false);
      if (!child) return std::unexpected(std::move(child.error()));
      stack.push_back(ModuleTask{id, *child, true, sub.visibility, sub.name.location.start,
                                 sub.name.location.end, {}});
      // The path was copied into the task above and is moved only here, so both hold the same key.
      // The node is copied as well, because the parent keeps its own inline_modules list when it
      // is added to the program.
      pending.insert_or_assign(std::move(*child), sub);
    }

    // Moves the node out, so the two loops above, which read its declarations and inline modules,
    // have to come first. The children are still on the stack, so a parent is added before them.
    program.modules.add(std::move(module), task.parent);
    done.insert(std::move(task.path));
    // The entry is the first task popped, so the first id is the crate's root.
    if (!root) root = id;
  }
  if (!root) return std::unexpected(Error::with_path(ErrorKind::NoEntryModule, entry));
  return *root;
}

// Runs in a fixed order: user crates, crate graph, standard library, cycle check, prelude imports,
// child lists. The first error ends the run, and program_ then keeps whatever was added up to that
// point.
std::expected<void, Error> Parser::parse() {
  std::unordered_map<fs::path, ModuleId, vyn_common::PathHash> roots;
  const CrateGraph walk = crate_graph_;
  auto walked = walk.bfs([&](const fs::path& entry) -> std::expected<void, Error> {
    auto root = parse_inner(program_, exec_context_, entry, limits_);
    if (!root) return std::unexpected(std::move(root.error()));
    roots.insert_or_assign(entry, *root);
    return {};
  });
  if (!walked) return walked;
  // Crates that no walk reaches sit on a cycle.
  if (roots.size() != crate_graph_.node_count()) {
    return std::unexpected(Error::common_error(vyn_common::Error::cycle_graph()));
  }

  vyn_common::Graph<vyn_ast::CrateId> crates;
  for (const auto& [entry, deps] : crate_graph_.nodes()) {
    // The size check above guarantees a root for each entry here, so this lookup cannot throw.
    const ModuleId from = roots.at(entry);
    crates.add_node(from);
    for (const fs::path& dep : deps) crates.add_edge(from, roots.at(dep));
  }

  auto std_file = std_path();
  if (!std_file) return std::unexpected(std::move(std_file.error()));
  auto std_root = parse_inner(program_, exec_context_, *std_file, limits_);
  if (!std_root) return std::unexpected(std::move(std_root.error()));
  std::vector<ModuleId> nodes;
  // The nodes are listed before the standard library joins the graph, so the loop below gives it
  // no edge to itself.
  for (const auto& [node, deps] : crates.nodes()) nodes.push_back(node);
  crates.add_node(*std_root);
  for (ModuleId node : nodes) crates.add_edge(node, *std_root);

  program_.crate_graph = std::move(crates);
  // The visitor does nothing; the sort is run for its error, which reports a graph that cannot be
  // ordered.
  auto sorted = program_.crate_graph.ts(
      [](const vyn_ast::CrateId&) -> std::expected<void, vyn_common::Error> { return {}; });
  if (!sorted) return std::unexpected(Error::common_error(sorted.error()));

  // Every module outside the standard library imports the prelude.
  for (std::size_t i = 0; i < program_.modules.size(); ++i) {
    const ModuleId id = ModuleId::from_index(i);
    bool in_std = false;
    // Follows the parents up to the root, starting with the module itself, so a module nested at
    // any depth below std is recognised as well.
    for (std::optional<ModuleId> cur = id; cur; cur = program_.modules[*cur].parent) {
      if (program_.module(*cur).name.id == predeclared::STD) {
        in_std = true;
        break;
      }
    }
    if (in_std) continue;
    ModuleNode& module = program_.module(id);
    const vyn_ast::Location at{module.file_id, 0, 0};
    vyn_ast::UseNode use;
    use.first_segment = Identifier{predeclared::STD, at};
    use.path = {Identifier{predeclared::PRELUDE, at}};
    // No item means a glob import: this node stands for std::prelude::* in the module.
    use.item = std::nullopt;
    use.visibility = Visibility::Private;
    use.location = at;
    use.is_implicit = true;
    const vyn_ast::DefId def = program_.definitions.alloc_item(vyn_ast::DefinitionNode{use});
    // Put at the front first, so that the stable partition below leaves it ahead of the written
    // imports. A module with fn f, use a, struct S, use b ends up as prelude, use a, use b, fn f,
    // struct S.
    module.definitions.insert(module.definitions.begin(), def);
    std::stable_partition(module.definitions.begin(), module.definitions.end(),
                          [&](vyn_ast::DefId d) {
                            return program_.definitions[d].get_if<vyn_ast::UseNode>() != nullptr;
                          });
  }

  for (std::size_t i = 0; i < program_.modules.size(); ++i) {
    std::vector<ModuleId>& children = program_.modules[ModuleId::from_index(i)].children;
    std::sort(children.begin(), children.end());
    // std::unique removes only neighbouring duplicates, so the sort has to come before it.
    // Children end up in ascending id order.
    children.erase(std::unique(children.begin(), children.end()), children.end());
  }
  return {};
}

}  // namespace vyn_parser
