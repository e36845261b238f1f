// Metadata and sample values in the comments before a function.
#include <gtest/gtest.h>

#include "cli/doc_cmd.hpp"

using namespace pelko::doc_cmd;

namespace {

// Checks how the comments before a function become metadata and sample values. The small builders
// make comments and expected values; the tests feed them to the value parser, then to the parsers
// for a single comment, and then to a FunctionNode that gathers results over its whole comment
// list. The last test goes through a real source file, type checked and then turned into records
// by function name.
vyn_ast::Comment line(std::string text) { return vyn_ast::Comment{vyn_ast::CommentKind::Line, std::move(text), {}}; }
CommentParamValue u32(std::uint32_t v) { return {CommentParamValue::U32{v}}; }
// mpz_class picks the base from the prefix when none is given, so a literal with a leading 0 would
// be read as octal. Pass plain decimals.
CommentParamValue big(const char* v) { return {CommentParamValue::Big{mpz_class(v)}}; }
CommentParamValue boolean(bool v) { return {CommentParamValue::Bool{v}}; }

}  // namespace

TEST(DocComments, Values) {
  struct Case {
    const char* text;
    CommentParamValue value;
  };
  // Plain decimals up to 4294967295 become U32, and one more becomes Big. Hex and digits with
  // underscores are Big even when small, so "0x10" is Big 16 and not U32 16. An underscore must
  // follow a digit: "0x1_f" is 31, but "0x_1" gives 0. Text that cannot be read, "-1" included,
  // gives Big 0 and no error.
  const Case cases[] = {
      {"16", u32(16)},         {"+7", u32(7)},       {"4294967295", u32(4294967295u)},
      {"00000000001", u32(1)}, {"4294967296", big("4294967296")},
      {"0x10", big("16")},     {"0X1f", big("31")},  {"0x_1", big("0")},
      {"0x1_f", big("31")},    {"1_000", big("1000")}, {"TRUE", boolean(true)},
      {"False", boolean(false)}, {"-1", big("0")},   {"abc", big("0")},
      {"0x", big("0")},        {"_1", big("0")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_value(c.text), c.value) << c.text;
  // A value past the modulus is kept whole by the parser and reduced only by this conversion.
  EXPECT_EQ(parse_value("18446744069414584322").to_field_u64(), 1u);  // p + 1
  EXPECT_EQ(parse_value("true").to_field_u64(), 1u);

  // Blank items are skipped here, unlike in the command line's parameter lists, where they are
  // errors.
  EXPECT_EQ(parse_input_values(line("// input: 1, , 2,")), (std::vector<CommentParamValue>{u32(1), u32(2)}));
  EXPECT_TRUE(parse_input_values(line("// input:")).empty());
  EXPECT_TRUE(parse_input_values(line("// input 1, 2")).empty());
  // The builder marks this comment as a Line, so it is the text's own opening that rules it out.
  EXPECT_TRUE(parse_input_values(line("/* input: 1 */")).empty());
  EXPECT_EQ(parse_output_values(line("  output: 0x10  ")), std::vector<CommentParamValue>{big("16")});
  // Values from several input comments are joined in source order, and the output comment between
  // them does not interrupt the list.
  FunctionNode f{{line("// input: 1"), line("// output: 3"), line("// input: true, 2")}, {}, {}};
  EXPECT_EQ(f.get_input_parameters_from_comments(), (std::vector<CommentParamValue>{u32(1), boolean(true), u32(2)}));
  EXPECT_EQ(f.get_output_parameters_from_comments(), std::vector<CommentParamValue>{u32(3)});
}

TEST(DocComments, Metadata) {
  EXPECT_EQ(normalised("  //  author: Ana \n"), "author: Ana");
  // Just two slashes are removed. The third stays in the key, which is why the "/// author" lookup
  // below finds nothing.
  EXPECT_EQ(normalised("/// author: Ana"), "/ author: Ana");
  EXPECT_EQ(parse_metadata_content(line("// author: Ana"), "author"), "Ana");
  EXPECT_EQ(parse_metadata_content(line("author: Ana"), "author"), "Ana");
  EXPECT_FALSE(parse_metadata_content(line("/// author: Ana"), "author"));
  // The colon must follow the key directly, with no space between.
  EXPECT_FALSE(parse_metadata_content(line("// author : Ana"), "author"));
  // A key with nothing after its colon is present with an empty value, which differs from the
  // missing results above.
  EXPECT_EQ(parse_metadata_content(line("// author:"), "author"), "");

  FunctionNode example{{line("// description: Adds two numbers"), line("// author: Ana"), line("// input: 2, 3"),
                        line("// output: 5"), line("// note: reviewed twice")},
                       {},
                       {}};
  // input and output are left out of the metadata. They are reached through their own getters.
  EXPECT_EQ(example.get_all_metadata(), (std::unordered_map<std::string, std::string>{
                                            {"description", "Adds two numbers"}, {"author", "Ana"}, {"note", "reviewed twice"}}));
  EXPECT_EQ(example.get_input_parameters_from_comments(), (std::vector<CommentParamValue>{u32(2), u32(3)}));

  // Repeated keys differ: the first author is kept, but the last note wins. Keys are case
  // sensitive, a key with a space inside is dropped, and an empty key is stored under "".
  FunctionNode keys{{line("// author: first"), line("// author: second"), line("// note: a"), line("// note: b"),
                     line("// Author: Big"), line("// bad key: x"), line("// : empty"), line("// tags: math, demo"),
                     line("no colon here")},
                    {},
                    {}};
  const auto m = keys.get_all_metadata();
  EXPECT_EQ(m.at("author"), "first");
  EXPECT_EQ(m.at("note"), "b");
  EXPECT_EQ(m.at("Author"), "Big");
  EXPECT_EQ(m.at(""), "empty");
  EXPECT_EQ(m.at("tags"), "math, demo");
  EXPECT_FALSE(m.contains("bad key"));
  // author, note, Author, the empty key and tags make five, so neither "bad key" nor the line
  // without a colon left an entry.
  EXPECT_EQ(m.size(), 5u);
}

#include <cstdlib>

#include "check.hpp"
#include "run_pelko.hpp"

TEST(DocComments, RecordsOfCompiledFunctionsWithInputs) {
  ::setenv("VYN_PARSER_MANIFEST_DIR", VYN_PARSER_SOURCE_DIR, 1);
  pelko_test::TempDir dir;
  pelko_test::write_file(dir / "main.vyn",
                         "// description: Adds\n// input: 2, 3\n// output: 5\nfn add(a: Felt, b: Felt) -> Felt {\n"
                         "    a + b\n}\n\n// description: no values\nfn plain() {}\n");
  // Keeps anything the type checker prints out of the test output. The capture is ended before the
  // assertion, because a failed ASSERT returns at once and would leave it open.
  testing::internal::CaptureStdout();
  auto checked = pelko::typecheck_single(dir / "main.vyn");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(checked) << checked.error().display();
  // plain has a description but no input comment, and not_a_function does not exist. Both are left
  // out without an error.
  auto records = extract_function_metadata_from_context(*checked->ctx, {"add", "plain", "not_a_function"});
  ASSERT_EQ(records.size(), 1u);
  // An ASSERT, because at() below would throw if the record were missing.
  ASSERT_TRUE(records.contains("add"));
  EXPECT_EQ(records.at("add").get_output_parameters_from_comments(), std::vector<CommentParamValue>{u32(5)});
  EXPECT_EQ(records.at("add").get_all_metadata().at("description"), "Adds");
  EXPECT_EQ(records.at("add").parameters.size(), 2u);
}
