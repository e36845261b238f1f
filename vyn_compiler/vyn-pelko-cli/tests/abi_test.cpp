// generate-abi writes the ABI document of a package's structs.
#include <gtest/gtest.h>

#include "run_pelko.hpp"

using namespace pelko_test;

namespace {

// The array field and the method without a return type are here for their forms in the document
// below: an object as the type, and an empty "return" list.
const std::string kCounter =
    "#[contract]\npub struct Counter { pub value: Felt, pub history: [u32; 4] }\n"
    "impl Counter {\n    pub fn increment(by: u32) {}\n}\n\nfn main() {}\n";
const std::string kDoc =
    R"({"version":"1.0.0","structs":[{"name":"Counter","is_contract":true,"fields":[{"name":"value","type":"Felt"},)"
    R"({"name":"history","type":{"type":"Array","inner_type":"u32","length":4}}],"functions":[{"name":"increment",)"
    R"("params":[{"name":"by","type":"u32"}],"return":[]}]}]})";

// The package sits one level below the temporary directory, which leaves that directory itself
// without a manifest for the error test.
class Abi : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    write_file(dir / "counter/Pelko.toml", "[package]\nname = \"counter\"\ntype = \"bin\"\n");
    write_file(dir / "counter/src/main.vyn", kCounter);
  }
  Result pelko(const std::vector<std::string>& args) { return run(args, dir / "counter"); }
};

}  // namespace

TEST_F(Abi, WritesTheDocumentWhereAsked) {
  auto r = pelko({"generate-abi", "-c", "Counter"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("formatted:\n"));
  EXPECT_TRUE(r.out.ends_with("\nGenerate ABI file successfully\n")) << r.out;
  EXPECT_EQ(read_file(dir / "counter/target/Counter.abi.json"), kDoc);

  // The flag is accepted and the bytes stay the same as without it.
  ASSERT_EQ(pelko({"generate-abi", "-c", "Counter", "--pretty"}).status, 0);
  EXPECT_EQ(read_file(dir / "counter/target/Counter.abi.json"), kDoc);

  // A name that matches no contract still writes the file, with a warning naming it.
  auto unknown = pelko({"--target-dir", "t/u", "generate-abi", "-c", "counter"});
  // Names match by case, so "counter" is not Counter. The file takes the name as asked, while its
  // content still describes the package's structs.
  ASSERT_EQ(unknown.status, 0);
  EXPECT_EQ(unknown.err, "warning: no contract named counter in the package\n");
  EXPECT_EQ(read_file(dir / "counter/t/u/counter.abi.json"), kDoc);
  // The output directory given with -o wins over --target-dir, so nothing by this name may appear
  // under t.
  ASSERT_EQ(pelko({"--target-dir", "t", "generate-abi", "-c", "Counter", "-o", "out"}).status, 0);
  EXPECT_EQ(read_file(dir / "counter/out/Counter.abi.json"), kDoc);
  EXPECT_FALSE(fs::exists(dir / "counter/t/Counter.abi.json"));

  // From a directory below the package, with another entry file.
  write_file(dir / "counter/src/other.vyn", "pub struct Other { pub x: Felt }\n");
  // The manifest is found from src upwards, and both the entry path and the target directory are
  // taken from the package root, not from src. Other is no contract, so its entry has no
  // "functions" key.
  auto other = run({"generate-abi", "-c", "O", "--entry-path", "src/other.vyn"}, dir / "counter/src");
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(read_file(dir / "counter/target/O.abi.json"),
            R"({"version":"1.0.0","structs":[{"name":"Other","is_contract":false,"fields":[{"name":"x","type":"Felt"}]}]})");
}

TEST_F(Abi, ErrorsWriteNothing) {
  // The body yields 1 where bool is declared, so compilation fails before any output; not even the
  // target directory may be left behind.
  write_file(dir / "counter/src/main.vyn", "fn main() -> bool { 1 }\n");
  auto r = pelko({"generate-abi", "-c", "Counter"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
  EXPECT_FALSE(fs::exists(dir / "counter/target"));
  EXPECT_EQ(r.out.find("Generate ABI file successfully"), std::string::npos);

  // The search does not descend: counter/Pelko.toml lies just below this directory and is still
  // not found.
  auto none = run({"generate-abi", "-c", "C"}, dir.path());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "cannot find a Pelko.toml for ./\n");
}

// Stands apart from the fixture because `new` has to create the package itself.
TEST(AbiNewUser, TemplatePackage) {
  TempDir dir;
  ASSERT_EQ(run({"new", "foo"}, dir.path()).status, 0);
  auto r = run({"generate-abi", "-c", "Foo"}, dir / "foo");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Generate ABI file successfully\n"));
  // The new package declares no structs, so the list is empty, and asking for Foo still succeeds.
  EXPECT_EQ(read_file(dir / "foo/target/Foo.abi.json"), R"({"version":"1.0.0","structs":[]})");
  // fmt on the template: canonical text without the final newlines.
  auto f = run({"fmt", "src/main.vyn"}, dir / "foo");
  ASSERT_EQ(f.status, 0) << f.err;
  // The formatted text is read from the source file, not from what fmt prints.
  const std::string text = read_file(dir / "foo/src/main.vyn");
  EXPECT_TRUE(text.starts_with("fn main(x: Felt, y: Felt) {\n    assert(x == y, \"x != y\");\n}")) << text;
  EXPECT_FALSE(text.ends_with("\n"));
}
