// Reading manifests, the manifest search and the resolution of path dependencies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "temp_dir.hpp"
#include "vyn_package/crate_graph.hpp"
#include "vyn_package/vyn_package.hpp"
#include "vyn_parser/std_path.hpp"

using namespace vyn_package;
using namespace vyn_package_test;

namespace {

class Manifest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv https{"PELKO_STD_GIT_HTTPS", nullptr};
  ScopedEnv ssh{"PELKO_STD_GIT_SSH", nullptr};

  fs::path pkg(const fs::path& rel, const std::string& toml) {
    write_file(dir / rel / "Pelko.toml", toml);
    return dir / rel / "Pelko.toml";
  }
  std::string error_of(const fs::path& manifest) {
    auto w = resolve_workspace_from_toml(manifest);
    return w ? std::string("<resolved>") : w.error().message();
  }
};

const std::string kShape = "Pelko.toml is badly formed, could not parse.\n\n "
                           "data did not match any variant of untagged enum Config";

}  // namespace

TEST_F(Manifest, MinimalPackagesResolve) {
  auto m = pkg("demo", "[package]\nname = \"demo\"\ntype = \"bin\"\n");
  auto w = resolve_workspace_from_toml(m);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->root_dir, dir / "demo");
  EXPECT_EQ(w->target_dir, dir / "demo" / "target");
  EXPECT_EQ(w->package.name.text(), "demo");
  EXPECT_EQ(w->package.package_type, PackageType::Binary);
  EXPECT_FALSE(w->package.version);
  EXPECT_EQ(w->package.entry_path, dir / "demo/src/main.vyn");
  EXPECT_EQ(w->package.entry_canonical_path(), dir / "demo/src/main.vyn");
  EXPECT_TRUE(w->package.dependencies.empty());

  m = pkg("lib", "[package]\nname = \"l\"\npackage_type = \"lib\"\nversion = \"1.2.3-beta\"\n"
                 "description = \"d\"\nauthors = [\"a\"]\nlicense = \"MIT\"\ncompiler_version = 3\n"
                 "[other]\nx = 1\n");
  w = resolve_workspace_from_toml(m);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->package.package_type, PackageType::Library);
  EXPECT_EQ(w->package.entry_path, dir / "lib/src/lib.vyn");
  EXPECT_EQ(w->package.version, "1.2.3-beta");

  m = pkg("entry", "[package]\nname = \"e\"\ntype = \"bin\"\nentry = \"x/y.vyn\"\n");
  EXPECT_EQ(resolve_workspace_from_toml(m)->package.entry_path, dir / "entry/x/y.vyn");
  // The manifest path is normalised before use.
  EXPECT_EQ(resolve_workspace_from_toml(dir / "entry/../entry/./Pelko.toml")->root_dir, dir / "entry");
}

TEST_F(Manifest, RejectedManifests) {
  const std::string at = " found in " + (dir / "p/Pelko.toml").string();
  const std::string in = " in " + (dir / "p/Pelko.toml").string();
  struct Case {
    std::string toml;
    std::string error;
  };
  const Case cases[] = {
      {"[package]\nname = \"my-pkg\"\ntype = \"bin\"\n", "Invalid package name `my-pkg`" + at},
      {"[package]\nname = \"\"\ntype = \"bin\"\n", "Empty package name" + at},
      {"[package]\ntype = \"bin\"\n", "Missing `name` field" + in},
      {"[package]\nname = \"p\"\n", "Missing `type` field" + in},
      {"[package]\nname = \"p\"\ntype = \"Bin\"\n", "Cannot use `Bin` for `type` field" + in},
      {"[package]\nname = \"p\"\ntype = \"bin\"\nversion = \"1.2\"\n",
       "Could not parse the package version for package p in Pelko.toml. Error: "
       "unexpected end of input while parsing patch version number"},
      {"[package]\nname = \"p\"\ntype = \"bin\"\nversion = 1\n", kShape},
      {"[dependencies]\n", kShape},
      {"package = 3\n", kShape},
      {"[package]\nname = \"p\"\ntype = \"bin\"\npackage_type = \"bin\"\n", kShape},
      {"[package]\nname = \"p\"\ntype = \"bin\"\nauthors = [1]\n", kShape},
      {"[package]\nname = \"p\"\ntype = \"bin\"\n[dependencies]\na = { git = \"x\" }\n", kShape},
      {"[package]\nname = \"p\"\ntype = \"bin\"\n[dependencies]\na = 3\n", kShape},
      {"[package]\nname = \"p\"\ntype = \"bin\"\n[dependencies]\na-b = { path = \"x\" }\n",
       "Invalid dependency name `a-b`" + at},
      {"[package]\nname = \"p\"\ntype = \"bin\"\n[dependencies]\n\"\" = { path = \"x\" }\n",
       "Empty dependency name" + at},
  };
  for (const auto& c : cases) {
    auto m = pkg("p", c.toml);
    EXPECT_EQ(error_of(m), c.error) << c.toml;
  }
  // Syntax errors carry the reader's own text.
  auto m = pkg("p", "[package\nname = 1");
  const std::string e = error_of(m);
  EXPECT_TRUE(e.starts_with("Pelko.toml is badly formed, could not parse.\n\n TOML parse error at line 1")) << e;
  m = pkg("p", "[package]\nname = \"a\"\nname = \"b\"\n");
  EXPECT_NE(error_of(m).find("TOML parse error"), std::string::npos);
  // Not UTF-8, missing, or a directory.
  m = pkg("p", "[package]\nname = \"\xff\"\ntype = \"bin\"\n");
  EXPECT_EQ(error_of(m), "Cannot read file " + m.string() + " - does it exist?");
  EXPECT_EQ(error_of(dir / "none/Pelko.toml"), "Cannot read file " + (dir / "none/Pelko.toml").string() + " - does it exist?");
}

// The TOML reader recurses once per level and its destructors too: a dotted key of a
// million segments took the stack. Size and nesting are refused before it reads.
TEST_F(Manifest, SizeAndNestingAreBoundedBeforeReading) {
  const std::string package = "[package]\nname = \"p\"\ntype = \"bin\"\n";
  const std::string bad = "Pelko.toml is badly formed, could not parse.\n\n ";
  const auto too_deep = [&](int line) {
    return bad + "keys, tables and arrays nest deeper than 64 levels at line " + std::to_string(line);
  };
  const auto dotted = [](std::size_t segments) {
    std::string key = "a";
    for (std::size_t i = 1; i < segments; ++i) key += ".a";
    return key;
  };
  const auto nested = [](std::string_view open, std::string_view close, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += open;
    out += "1";
    for (std::size_t i = 0; i < n; ++i) out += close;
    return out;
  };
  struct Case {
    std::string name;
    std::string toml;
    std::string error;  // empty: resolves
  };
  // [x] is two levels, so a key of 62 segments in it reaches 64: the last accepted.
  const Case cases[] = {
      {"a million segments", package + "[x]\n" + dotted(1'000'000) + " = 1\n",
       bad + "the manifest is larger than 1048576 bytes"},
      {"a long key within the size", package + "[x]\n" + dotted(400'000) + " = 1\n", too_deep(5)},
      {"a key at the bound", package + "[x]\n" + dotted(62) + " = 1\n", ""},
      {"a key past it", package + "[x]\n" + dotted(63) + " = 1\n", too_deep(5)},
      {"a quoted first segment counts", package + "[x]\n\"q\"." + dotted(62) + " = 1\n", too_deep(5)},
      {"a long header", package + "[" + dotted(40) + "]\nk = 1\n", too_deep(4)},
      {"arrays of tables", package + "[[" + dotted(32) + "]]\n", ""},
      {"a header and its keys add up", package + "[" + dotted(20) + "]\n" + dotted(30) + " = 1\n", too_deep(5)},
      {"nested inline tables", package + "x = " + nested("{a = ", "}", 70) + "\n", too_deep(4)},
      {"dotted keys inside inline tables", package + "x = {" + dotted(40) + " = {" + dotted(30) + " = 1}}\n",
       too_deep(4)},
      {"nested arrays", package + "x = " + nested("[", "]", 70) + "\n", too_deep(4)},
      {"arrays over several lines", package + "x = [\n" + nested("[\n", "]\n", 70) + "]\n", too_deep(65)},
      // Siblings are not nesting, nor is text in strings and comments.
      {"wide inline tables",
       package + "x = {" + dotted(30) + " = 1, b." + dotted(30) + " = 2, c = [" + nested("[", "]", 30) + ", [1]]}\n",
       ""},
      {"dots and brackets in strings",
       package + "\"" + std::string(500, '.') + "\" = \"" + std::string(500, '[') + "\"\nd = '''\n" +
           std::string(100, '{') + "'''\ne = \"\\\"[[[[\"\nf = \"\"\"\n\\\"\"\"[[[[\"\"\"\n",
       ""},
      {"dots and brackets in comments", package + "# " + dotted(500) + std::string(100, '[') + "\n[x] # [[[[[.\n", ""},
      // A multi-line string may end in one or two quotes of its own: the header after it is
      // still read as one, so the key under it stands at the bound, not 60 levels deeper.
      {"a multi-line basic string ending in a quote",
       package + "[" + dotted(30) + "]\nd = \"\"\"q\"\"\"\"\n[y]\n" + dotted(62) + " = 1\n", ""},
      {"a multi-line literal string ending in two quotes",
       package + "[" + dotted(30) + "]\nd = '''q'''''\n[y]\n" + dotted(62) + " = 1\n", ""},
      {"a string of quotes only", package + "[" + dotted(30) + "]\nd = \"\"\"\"\"\"\n[y]\n" + dotted(62) + " = 1\n", ""},
      // Line feeds inside strings count, escaped ones too.
      {"lines in strings", package + "d = \"\"\"a\\\nb\\\\\"\"\"\ne = '''\n'''\n[x]\n" + dotted(63) + " = 1\n",
       too_deep(9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = pkg("p", c.toml);
    EXPECT_EQ(error_of(m), c.error.empty() ? "<resolved>" : c.error);
    EXPECT_EQ(parse_manifest_text(c.toml).has_value(), c.error.empty());
  }
}

TEST_F(Manifest, FindManifestRoot) {
  pkg("root", "[package]\nname = \"r\"\ntype = \"bin\"\n");
  fs::create_directories(dir / "root/a/b/c");
  auto found = find_file_manifest_root(dir / "root/a/b/c");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / "root");
  EXPECT_EQ(*find_file_manifest_root(dir / "root/a/b/c/"), dir / "root");
  EXPECT_EQ(*find_file_manifest_root(dir / "root/Pelko.toml"), dir / "root");  // a file: its directory
  EXPECT_EQ(*get_package_manifest(dir / "root"), dir / "root/Pelko.toml");
  EXPECT_EQ(get_package_manifest(dir / "root/a").error().message(),
            "cannot find a Pelko.toml for " + (dir / "root/a").string());

  fs::create_directories(dir / "bare/x");
  auto missing = find_file_manifest_root(dir / "bare/x");
  // Something above the temporary directory could hold a manifest; only check the text when not.
  if (!missing) EXPECT_EQ(missing.error().message(), "cannot find a Pelko.toml for " + (dir / "bare/x").string());

  // A relative start is searched from its absolute form and named as typed.
  const fs::path old = fs::current_path();
  fs::current_path(dir / "root/a/b");
  auto rel = find_file_manifest_root("./c");
  auto here = find_file_manifest_root("./");
  fs::current_path(dir / "bare");
  auto none = find_file_manifest_root("x");
  fs::current_path(old);
  ASSERT_TRUE(rel);
  EXPECT_EQ(*rel, dir / "root");
  EXPECT_EQ(*here, dir / "root");
  if (!none) EXPECT_EQ(none.error().message(), "cannot find a Pelko.toml for x");
}

TEST_F(Manifest, PathDependenciesDiamondAndGraph) {
  auto root = pkg("w/app", "[package]\nname = \"app\"\ntype = \"bin\"\n[dependencies]\n"
                           "zed = { path = \"../zed\" }\nalpha = { path = \"../alpha\" }\n");
  pkg("w/alpha", "[package]\nname = \"alpha\"\ntype = \"lib\"\n[dependencies]\nshared = { path = \"../shared\" }\n");
  pkg("w/zed", "[package]\nname = \"zed\"\ntype = \"lib\"\n[dependencies]\nshared = { path = \"../shared\" }\n");
  pkg("w/shared", "[package]\nname = \"shared\"\ntype = \"lib\"\n");
  auto w = resolve_workspace_from_toml(root);
  ASSERT_TRUE(w) << w.error().message();
  const auto& deps = w->package.dependencies;
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(deps.begin()->first.text(), "alpha");  // name order
  const auto& alpha = *deps.begin()->second.package;
  EXPECT_EQ(deps.begin()->second.kind, Dependency::Kind::Local);
  EXPECT_EQ(alpha.root_dir, dir / "w/alpha");  // each manifest path is normalised
  // The shared package is resolved once per dependent.
  EXPECT_EQ(alpha.dependencies.begin()->second.package->name.text(), "shared");
  EXPECT_EQ(deps.rbegin()->second.package->dependencies.size(), 1u);

  auto g = resolve_crate_path_graph(*w);
  const fs::path app = dir / "w/app/src/main.vyn";
  const fs::path a = dir / "w/alpha/src/lib.vyn";
  const fs::path z = dir / "w/zed/src/lib.vyn";
  const fs::path s = dir / "w/shared/src/lib.vyn";
  ASSERT_NE(g.successors(app), nullptr);
  std::vector<fs::path> succ(g.successors(app)->begin(), g.successors(app)->end());
  EXPECT_EQ(succ, (std::vector<fs::path>{a, z}));
  EXPECT_EQ(std::vector<fs::path>(g.successors(a)->begin(), g.successors(a)->end()), std::vector<fs::path>{s});
  EXPECT_EQ(std::vector<fs::path>(g.successors(z)->begin(), g.successors(z)->end()), std::vector<fs::path>{s});
  EXPECT_EQ(g.node_count(), 4u);

  // Overrides of the root entry: absolute as given, relative read from the root directory.
  auto abs = resolve_crate_path_graph(*w, fs::path("/elsewhere/x.vyn"));
  EXPECT_TRUE(abs.contains("/elsewhere/x.vyn"));
  auto rel = resolve_crate_path_graph(*w, fs::path("other.vyn"));
  EXPECT_TRUE(rel.contains(dir / "w/app/other.vyn"));
  EXPECT_FALSE(rel.contains(app));
}

TEST_F(Manifest, SharedEntryVisitedOnceAndSingleNode) {
  auto single = pkg("one", "[package]\nname = \"one\"\ntype = \"bin\"\n");
  auto g = resolve_crate_path_graph(*resolve_workspace_from_toml(single));
  EXPECT_EQ(g.node_count(), 1u);
  EXPECT_TRUE(g.successors(dir / "one/src/main.vyn")->empty());

  // Two packages sharing one entry file are one node; the walk still ends. An entry stays
  // inside its package, so the packages nest: c lies inside b, whose entry is c's.
  const fs::path shared = dir / "d/app/b/c/src/lib.vyn";
  auto root = pkg("d/app", "[package]\nname = \"app\"\ntype = \"bin\"\n[dependencies]\n"
                           "b = { path = \"b\" }\nc = { path = \"b/c\" }\n");
  pkg("d/app/b", "[package]\nname = \"b\"\ntype = \"lib\"\nentry = \"c/src/lib.vyn\"\n");
  pkg("d/app/b/c", "[package]\nname = \"c\"\ntype = \"lib\"\n[dependencies]\nb = { path = \"..\" }\n");
  auto w = resolve_workspace_from_toml(root);
  ASSERT_TRUE(w) << w.error().message();
  auto g2 = resolve_crate_path_graph(*w);
  EXPECT_EQ(g2.node_count(), 2u);
  EXPECT_EQ(g2.successors(dir / "d/app/src/main.vyn")->size(), 1u);
  EXPECT_TRUE(g2.successors(shared)->empty());
}

// A package's entry stays inside it, as written and through links; manifests and path
// dependencies are read only from regular files.
TEST_F(Manifest, EntriesAndManifestsStayInTheirPackage) {
  write_file(dir / "outside.vyn", "fn main() {}\n");
  write_file(dir / "away/secret.vyn", "fn main() {}\n");
  fs::create_directories(dir / "away/sub");
  struct Case {
    std::string entry;  // empty: the default entry
    std::string written;
  };
  for (const Case& c : std::vector<Case>{{"/dev/zero", "/dev/zero"},
                                         {"../outside.vyn", "../outside.vyn"},
                                         {"src/../../outside.vyn", "src/../../outside.vyn"},
                                         {"link.vyn", "link.vyn"},
                                         // ".." after a link leaves the link's target.
                                         {"src/l/../secret.vyn", "src/l/../secret.vyn"},
                                         {"", "src/main.vyn"}}) {
    SCOPED_TRACE(c.written);
    TempDir fresh;
    const std::string entry = c.entry.empty() ? "" : "entry = \"" + c.entry + "\"\n";
    write_file(fresh / "app/Pelko.toml", "[package]\nname = \"app\"\ntype = \"bin\"\n" + entry);
    fs::create_directories(fresh / "app/src");
    fs::create_symlink(dir / "outside.vyn", fresh / "app/link.vyn");
    fs::create_symlink(dir / "outside.vyn", fresh / "app/src/main.vyn");
    fs::create_directory_symlink(dir / "away/sub", fresh / "app/src/l");
    write_file(fresh / "app/src/secret.vyn", "fn main() {}\n");
    auto w = resolve_workspace_from_toml(fresh / "app/Pelko.toml");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "Invalid entry path " + c.written + " in " + (fresh / "app/Pelko.toml").string() +
                                       ": It must point to a file inside the package");
  }
  // Inside, also through a link that stays inside, and not yet written: all accepted.
  auto ok = pkg("in", "[package]\nname = \"in\"\ntype = \"bin\"\nentry = \"./src/../src/alias.vyn\"\n");
  write_file(dir / "in/src/real.vyn", "fn main() {}\n");
  fs::create_symlink("real.vyn", dir / "in/src/alias.vyn");
  EXPECT_EQ(error_of(ok), "<resolved>");
  EXPECT_EQ(error_of(pkg("later", "[package]\nname = \"later\"\ntype = \"bin\"\n")), "<resolved>");

  // A manifest that is a device, a pipe or a directory is refused at once.
  const fs::path zero = dir / "zero/Pelko.toml";
  fs::create_directories(zero.parent_path());
  fs::create_symlink("/dev/zero", zero);
  const fs::path pipe = dir / "pipe/Pelko.toml";
  fs::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directories(dir / "folder/Pelko.toml");
  for (const fs::path& m : {zero, pipe, dir / "folder/Pelko.toml"}) {
    EXPECT_EQ(error_of(m), "Cannot read file " + m.string() + " - does it exist?");
  }
  // A path dependency names a folder with a manifest of its own.
  auto root_dep = pkg("r", "[package]\nname = \"r\"\ntype = \"bin\"\n[dependencies]\nz = { path = \"/\" }\nzz = { path = \"../zero\" }\n");
  EXPECT_EQ(error_of(root_dep), "Cannot read file /Pelko.toml - does it exist?");
}

// A package that many dependents reach is resolved once and shared: a ladder of thirty
// packages, each naming the next twice, once meant 2^30 resolutions.
TEST_F(Manifest, SharedDependenciesAreResolvedOnce) {
  const int n = 30;
  for (int i = 0; i < n; ++i) {
    std::string toml = "[package]\nname = \"p" + std::to_string(i) + "\"\ntype = \"" + (i == 0 ? "bin" : "lib") + "\"\n";
    if (i + 1 < n) {
      const std::string next = "../p" + std::to_string(i + 1);
      toml += "[dependencies]\na = { path = \"" + next + "\" }\nb = { path = \"./" + next + "\" }\n";
    }
    pkg("p" + std::to_string(i), toml);
  }
  auto w = resolve_workspace_from_toml(dir / "p0/Pelko.toml");
  ASSERT_TRUE(w) << w.error().message();
  const Package* p = &w->package;
  for (int i = 0; i + 1 < n; ++i) {
    ASSERT_EQ(p->dependencies.size(), 2u);
    const auto& a = p->dependencies.at(*CrateName::parse("a"));
    const auto& b = p->dependencies.at(*CrateName::parse("b"));
    EXPECT_EQ(a.package, b.package) << i;
    EXPECT_EQ(a.package->name.text(), "p" + std::to_string(i + 1));
    p = a.package.get();
  }
  auto g = resolve_crate_path_graph(*w);
  EXPECT_EQ(g.node_count(), std::size_t(n));
  EXPECT_EQ(g.successors(dir / "p0/src/main.vyn")->size(), 1u);
  // Copies share what they reach, so copying the workspace copies no tree.
  const Workspace copy = *w;
  EXPECT_EQ(copy.package.dependencies.begin()->second.package, w->package.dependencies.begin()->second.package);
}

// Links to one folder under many names are one package: a ladder whose every step names
// the next through two links once meant 2^k resolutions, a path for each.
TEST_F(Manifest, LinkedDependenciesAreResolvedOnce) {
  const int n = 12;
  for (int i = 0; i < n; ++i) {
    const std::string name = "p" + std::to_string(i);
    std::string toml = "[package]\nname = \"" + name + "\"\ntype = \"" + (i == 0 ? "bin" : "lib") + "\"\n";
    if (i + 1 < n) {
      toml += "[dependencies]\na = { path = \"la\" }\nb = { path = \"lb\" }\n";
      fs::create_directories(dir / name);
      fs::create_directory_symlink("../p" + std::to_string(i + 1), dir / name / "la");
      fs::create_directory_symlink("../p" + std::to_string(i + 1), dir / name / "lb");
    }
    pkg(name, toml);
  }
  auto w = resolve_workspace_from_toml(dir / "p0/Pelko.toml");
  ASSERT_TRUE(w) << w.error().message();
  const Package* p = &w->package;
  for (int i = 0; i + 1 < n; ++i) {
    const auto& a = p->dependencies.at(*CrateName::parse("a"));
    ASSERT_EQ(a.package.get(), p->dependencies.at(*CrateName::parse("b")).package.get()) << i;
    EXPECT_EQ(a.package->name.text(), "p" + std::to_string(i + 1));
    p = a.package.get();
  }
  EXPECT_EQ(resolve_crate_path_graph(*w).node_count(), std::size_t(n));

  // A link back to a package still being resolved is a cycle, named as written.
  pkg("c/a", "[package]\nname = \"a\"\ntype = \"bin\"\n[dependencies]\nb = { path = \"../b\" }\n");
  pkg("c/b", "[package]\nname = \"b\"\ntype = \"lib\"\n[dependencies]\nb = { path = \"self\" }\n");
  fs::create_directory_symlink(".", dir / "c/b/self");
  const std::string c = dir.path().string() + "/c";
  EXPECT_EQ(error_of(dir / "c/a/Pelko.toml"), "Cyclic package dependency found when processing " + c +
                                                  "/a/../b/Pelko.toml referencing " + c + "/b/self/Pelko.toml");
}

TEST_F(Manifest, CyclesAreReported) {
  auto a = pkg("w/a", "[package]\nname = \"a\"\ntype = \"bin\"\n[dependencies]\nb = { path = \"../b\" }\n");
  pkg("w/b", "[package]\nname = \"b\"\ntype = \"lib\"\n[dependencies]\na = { path = \"../a\" }\n");
  const std::string w = dir.path().string() + "/w";
  EXPECT_EQ(error_of(a), "Cyclic package dependency found when processing " + w + "/a/../b/Pelko.toml referencing " +
                             w + "/b/../a/Pelko.toml referencing " + w + "/a/../b/Pelko.toml");
  // A missing dependency manifest names the path it was looked for at.
  auto m = pkg("w/c", "[package]\nname = \"c\"\ntype = \"bin\"\n[dependencies]\nz = { path = \"nope\" }\n");
  EXPECT_EQ(error_of(m), "Cannot read file " + w + "/c/nope/Pelko.toml - does it exist?");
}

TEST_F(Manifest, StdPathSettingIsProcessWide) {
  // With no repository configured the shipped library is left to the parser: no checkout.
  auto m = pkg("s", "[package]\nname = \"s\"\ntype = \"bin\"\n");
  ScopedEnv unset("PELKO_STD_PATH", nullptr);
  ASSERT_TRUE(resolve_workspace_from_toml(m));
  EXPECT_FALSE(std_path_setting());
  set_std_path_setting("/x/std.vyn");
  EXPECT_EQ(std_path_setting(), fs::path("/x/std.vyn"));
  // The parser's search reads the same setting, before the environment.
  ScopedEnv other("PELKO_STD_PATH", "/env/std.vyn");
  EXPECT_EQ(vyn_parser::std_path(), fs::path("/x/std.vyn"));
}
