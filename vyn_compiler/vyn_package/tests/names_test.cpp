// Names, package types, versions, path normalisation and the error messages.
#include <gtest/gtest.h>

#include "vyn_package/errors.hpp"
#include "vyn_package/fm.hpp"
#include "vyn_package/package.hpp"
#include "vyn_package/semver.hpp"

using namespace vyn_package;
namespace fs = std::filesystem;

TEST(CrateName, ValidAndInvalidNames) {
  // A name may start with a digit or be a lone underscore, so a valid name need not be a valid
  // identifier in C++ terms.
  for (const char* ok : {"under_score", "a", "Counter2", "_", "9lives"}) {
    auto n = CrateName::parse(ok);
    ASSERT_TRUE(n) << ok;
    EXPECT_EQ(n->text(), ok);
  }
  // The hyphen rule is reported ahead of the character rule: "../x-y" breaks both and still gets
  // the hyphen message.
  for (const char* bad : {"", "-", "my-pkg", "trailing-", "../x-y"}) {
    auto n = CrateName::parse(bad);
    ASSERT_FALSE(n) << bad;
    EXPECT_EQ(n.error(), "Package names must be non-empty and cannot contain hyphens");
  }
  // A name is a file name and a name in source: nothing that a path or TOML could read.
  for (const char* bad : {"../../x", "/home/u/.config/app/settings", "a/b", ".", "..", "dotted.name", "with space",
                          "a\"b", "a\\b", "n\xc3\xa4me", "tab\t", "new\nline"}) {
    // No entry in this list holds a hyphen, since one would bring the other message. The bytes c3
    // a4 are a UTF-8 letter, refused because only ASCII letters count.
    auto n = CrateName::parse(bad);
    ASSERT_FALSE(n) << bad;
    EXPECT_EQ(n.error(), "Package names may hold only ASCII letters, digits and underscores");
  }
  auto a = *CrateName::parse("abc");
  CrateName copy = a;
  EXPECT_EQ(copy, a);
  // Names order by their text and not by length: "ab" is longer than "b" yet sorts first.
  EXPECT_LT(*CrateName::parse("ab"), *CrateName::parse("b"));
  EXPECT_EQ(a.debug(), "CrateName(\"abc\")");
  EXPECT_EQ(display(PackageType::Binary), "bin");
  EXPECT_EQ(display(PackageType::Library), "lib");
  EXPECT_EQ(debug(PackageType::Binary), "Binary");
}

TEST(Semver, ValidAndInvalidVersions) {
  // 18446744073709551615 is 2^64 - 1, the largest value an unsigned 64-bit number holds. The list
  // below has the next number up, which must be refused and not wrap round to 0.
  for (const char* ok : {"1.2.3", "0.0.0", "1.2.3-alpha.1", "1.2.3+build.5", "1.2.3-beta+exp.sha.5114f85",
                         "18446744073709551615.0.0"}) {
    EXPECT_TRUE(parse_semver_compatible_version(ok)) << ok;
  }
  for (const char* bad : {"v1.2.3", "1.2", "01.2.3", "", "1.2.3.4", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "1.2.3-a..b", "1..3", "1.2.x", "18446744073709551616.0.0", "1.2.3-a_b"}) {
    auto v = parse_semver_compatible_version(bad);
    EXPECT_FALSE(v) << bad;
    // EXPECT_FALSE lets the loop go on after a failure, so the guard keeps error() from being
    // called on a result that holds a version.
    if (!v) EXPECT_FALSE(v.error().empty());
  }
  auto v = parse_semver_compatible_version("1.2.3-beta+b7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, "");  // dropped
  EXPECT_EQ(v->build, "b7");
  // parse_version keeps the pre-release part that the compatible form above discards.
  EXPECT_EQ(parse_version("1.2.3-beta")->pre, "beta");
}

TEST(ResolveComponents, Lexical) {
  EXPECT_EQ(resolve_components("/a/./b/../c"), fs::path("/a/c"));
  EXPECT_EQ(resolve_components("/.."), fs::path("/"));
  // A ".." with nothing before it to remove is dropped, so a relative path loses its climb. In the
  // next case two of the three ".." remove b and a, and the third has no effect.
  EXPECT_EQ(resolve_components("../lib"), fs::path("lib"));
  EXPECT_EQ(resolve_components("a/b/../../.."), fs::path(""));
  EXPECT_EQ(resolve_components("/x/y/"), fs::path("/x/y"));
  EXPECT_TRUE(starts_with("/a/b/c", "/a/b"));
  EXPECT_TRUE(starts_with("/a/b", "/a/b"));
  // The prefix is matched by whole components: "/a/b" begins the text "/a/bc", but bc is not b.
  EXPECT_FALSE(starts_with("/a/bc", "/a/b"));
  EXPECT_FALSE(starts_with("/a", "/a/b"));
}

TEST(ManifestError, Messages) {
  const fs::path t = "/w/Pelko.toml";
  struct Case {
    ManifestError e;
    std::string text;
  };
  // An empty name selects its own wording in place of empty backquotes. In the last case the byte
  // ff is not valid UTF-8 and comes out as ef bf bd, the replacement character U+FFFD, so the
  // message stays valid text.
  const Case cases[] = {
      {ManifestError::missing_file("rel/dir"), "cannot find a Pelko.toml for rel/dir"},
      {ManifestError::read_failed(t), "Cannot read file /w/Pelko.toml - does it exist?"},
      {ManifestError::missing_parent(), "Pelko.toml is missing a parent directory"},
      {ManifestError::missing_package_type(t), "Missing `type` field in /w/Pelko.toml"},
      {ManifestError::invalid_package_type(t, "Bin"), "Cannot use `Bin` for `type` field in /w/Pelko.toml"},
      {ManifestError::malformed_file("why"), "Pelko.toml is badly formed, could not parse.\n\n why"},
      {ManifestError::invalid_package_name(t, "my-pkg"), "Invalid package name `my-pkg` found in /w/Pelko.toml"},
      {ManifestError::invalid_package_name(t, ""), "Empty package name found in /w/Pelko.toml"},
      {ManifestError::invalid_dependency_name(t, "a-b"), "Invalid dependency name `a-b` found in /w/Pelko.toml"},
      {ManifestError::invalid_dependency_name(t, ""), "Empty dependency name found in /w/Pelko.toml"},
      {ManifestError::invalid_directory(t, "../x"),
       "Invalid directory path ../x in /w/Pelko.toml: It must point to a subdirectory"},
      {ManifestError::git_error("plain"), "plain"},
      {ManifestError::missing_name_field(t), "Missing `name` field in /w/Pelko.toml"},
      {ManifestError::semver_error({"demo", "bad"}),
       "Could not parse the package version for package demo in Pelko.toml. Error: bad"},
      {ManifestError::cyclic_dependency("a referencing b"),
       "Cyclic package dependency found when processing a referencing b"},
      {ManifestError::missing_file(fs::path("bad\xff")), "cannot find a Pelko.toml for bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.text);
}
