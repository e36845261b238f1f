// execute and test deploy the compiled functions in the simulated chain, call each one and
// prove the call.
#include <gtest/gtest.h>

#include <regex>

#include "run_pelko.hpp"

using namespace pelko_test;

namespace {

// Runs compiled functions through execute and test and compares what each call prints. The
// fixtures write a small package before each test and start pelko inside it; result_lines then
// reduces the output to its result and proof lines, so the tests can address them by index. A
// successful call gives one result line followed by one public_inputs line, while a refused call
// gives neither, and most counts below rest on that. Calls of one run happen in the order of their
// -m options and share the chain's state, which the storage tests use by writing first and reading
// afterwards.
constexpr const char* kCalc = R"(// description: Adds two numbers
// input: 2, 3
// output: 5
fn add(a: Felt, b: Felt) -> Felt {
    a + b
}

// input: 7
// output: 18446744069414584335
fn double(a: Felt) -> Felt {
    a + a
}

fn square(a: Felt) -> Felt {
    a * a
}
)";

class Execute : public ::testing::Test {
 protected:
  TempDir dir;
  // The source is written afresh for each test, so a test may overwrite main.vyn without affecting
  // the others.
  void SetUp() override {
    write_file(dir / "calc/Pelko.toml", "[package]\nname = \"calc\"\ntype = \"bin\"\n");
    write_file(dir / "calc/src/main.vyn", kCalc);
  }
  Result pelko(const std::vector<std::string>& args) { return run(args, dir / "calc"); }
};

// The result and proof lines of the output, in order.
std::vector<std::string> result_lines(const std::string& out) {
  std::vector<std::string> lines;
  // A public_inputs line counts only with exactly four decimal numbers. In any other shape it is
  // dropped, and the line counts in the tests fail. "result_vm" also matches the "input" and
  // "output" lines of debug mode.
  static const std::regex line(R"((result_vm[^\n]*|public_inputs: \[\d+, \d+, \d+, \d+\]|file:[^\n]*|Function: \w+))");
  // The iterator points into out, so the matches are copied to strings before they are returned.
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) lines.push_back(it->str());
  return lines;
}

}  // namespace

TEST_F(Execute, ParametersAreMatchedToMethodsByPosition) {
  // Three lists for one method: only the first is used.
  auto one = pelko({"execute", "-m", "square", "-p", "4", "-p", "5", "-p", "6"});
  ASSERT_EQ(one.status, 0) << one.err;
  auto lines = result_lines(one.out);
  // One result and one proof line: the lists 5 and 6 caused no further calls.
  ASSERT_EQ(lines.size(), 2u) << one.out;
  EXPECT_EQ(lines[0], "result_vm: [16]");
  EXPECT_EQ(lines[1].rfind("public_inputs: [", 0), 0u);

  // Two methods, one list: the second is called with no input, which square refuses.
  auto two = pelko({"execute", "-m", "add", "-m", "square", "-p", "2,3"});
  EXPECT_EQ(two.status, 1);
  lines = result_lines(two.out);
  // The failure comes after add has been called and proved, so its two lines are already printed.
  // Status 1 does not mean that nothing ran.
  ASSERT_EQ(lines.size(), 2u) << two.out;
  EXPECT_EQ(lines[0], "result_vm: [5]");
  EXPECT_FALSE(two.err.empty());
}

// double is documented with output 18446744069414584335, which is the modulus 18446744069414584321
// plus 14. double(7) returns 14, so the check passes only if both sides are compared as field
// elements.
TEST_F(Execute, DocumentationModeChecksOutputsAsFieldElements) {
  // square has no input comment: deployed, never called; nothing printed without --debug.
  auto doc = pelko({"execute", "--doc", "-m", "add", "-m", "double", "-m", "square"});
  ASSERT_EQ(doc.status, 0) << doc.err;
  EXPECT_TRUE(result_lines(doc.out).empty()) << doc.out;

  auto debug = pelko({"execute", "--doc", "--debug", "-m", "add", "-m", "double"});
  ASSERT_EQ(debug.status, 0) << debug.err;
  auto lines = result_lines(debug.out);
  // Two Function lines come first, then four lines for each call: file, input, output and proof.
  // That makes 2 + 2 * 4 = 10, with add at 2 to 5 and double at 6 to 9.
  ASSERT_EQ(lines.size(), 10u) << debug.out;
  EXPECT_EQ(lines[0], "Function: add");
  EXPECT_EQ(lines[1], "Function: double");
  EXPECT_EQ(lines[2], "file:None, input: [2, 3]");
  EXPECT_EQ(lines[3], "result_vm input: [2, 3]");
  EXPECT_EQ(lines[4], "result_vm output: [5]");
  EXPECT_EQ(lines[7], "result_vm input: [7]");
  EXPECT_EQ(lines[8], "result_vm output: [14]");
  EXPECT_NE(debug.out.find("  description: Adds two numbers"), std::string::npos);

  // A wrong expectation is the program's crash, naming both lists.
  write_file(dir / "calc/src/main.vyn", std::regex_replace(kCalc, std::regex("output: 5"), "output: 6"));
  auto wrong = pelko({"execute", "--doc", "-m", "add"});
  // A mismatch ends with 101, distinct from the 1 of a call that is refused.
  EXPECT_EQ(wrong.status, 101);
  EXPECT_NE(wrong.err.find("file:None, expected output: [6], actual output: [5]"), std::string::npos) << wrong.err;
}

TEST_F(Execute, TestCommandCallsAndProvesEachPassingTest) {
  write_file(dir / "t.vyn",
             "fn f(x: Felt) -> Felt {\n    x * 3\n}\n\n#[test]\nfn first() {\n    assert(f(2) == 6, \"f\");\n}\n\n"
             "#[test]\nfn second() {\n    assert(f(1) == 3, \"g\");\n}\n");
  // Started directly, because the fixture's helper would run inside the calc package and t.vyn
  // lies beside it.
  auto r = run({"test", "-f", "t.vyn"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = result_lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // A test function returns nothing, so its result is an empty list. The two results look alike,
  // and only the proof lines can tell the calls apart.
  EXPECT_EQ(lines[0], "result_vm: []");
  EXPECT_EQ(lines[1].rfind("public_inputs: ", 0), 0u);
  EXPECT_EQ(lines[2], "result_vm: []");
  EXPECT_NE(lines[1], lines[3]) << "each call is its own transaction";
}

TEST(ExecuteNewUser, TheBinTemplateRunsAndRefusesUnequalInputs) {
  TempDir dir;
  ASSERT_EQ(run({"new", "foo"}, dir.path()).status, 0);
  // No -m is given, so main from the fresh template is called with both inputs.
  auto ok = run({"execute", "-p", "1,1"}, dir / "foo");
  ASSERT_EQ(ok.status, 0) << ok.err;
  auto lines = result_lines(ok.out);
  ASSERT_EQ(lines.size(), 2u) << ok.out;
  EXPECT_EQ(lines[0], "result_vm: []");
  EXPECT_EQ(lines[1].rfind("public_inputs: [", 0), 0u);
  auto bad = run({"execute", "-p", "1,2"}, dir / "foo");
  EXPECT_EQ(bad.status, 1);
  // "x != y" is the assertion's message, shown when the inputs differ. It is not the condition
  // being checked.
  EXPECT_NE(bad.err.find("assertion failed: x != y"), std::string::npos) << bad.err;
  EXPECT_TRUE(result_lines(bad.out).empty());
}

namespace {

// State written by `put`, read back through every reader of a declared type.
constexpr const char* kDeclared = R"(#[storage]
struct S { a: u32, b: bool, c: [u32; 2], d: [bool; 2] }

fn load<T: Storage>(offset: Felt) -> T {
    T::read(32, __ctx_get_user_id(), __ctx_get_contract_id(), offset)
}

fn put(a: Felt, b: Felt, c: Felt, d: Felt, e: Felt, f: Felt) {
    __storage_write_range(0, [a, b, c, d, e, f]);
}

fn get_a(x: Felt) -> u32 { S::get_a(32, __ctx_get_user_id(), __ctx_get_contract_id()) }
fn get_b(x: Felt) -> bool { S::get_b(32, __ctx_get_user_id(), __ctx_get_contract_id()) }
fn get_c(x: Felt) -> [u32; 2] { S::get_c(32, __ctx_get_user_id(), __ctx_get_contract_id()) }
fn get_d(x: Felt) -> [bool; 2] { S::get_d(32, __ctx_get_user_id(), __ctx_get_contract_id()) }
fn read_u32(x: Felt) -> u32 { u32::read(32, __ctx_get_user_id(), __ctx_get_contract_id(), 0) }
fn read_bool(x: Felt) -> bool { bool::read(32, __ctx_get_user_id(), __ctx_get_contract_id(), 1) }
fn read_u32s(x: Felt) -> [u32; 2] { load#<[u32; 2]>(2) }
fn read_bools(x: Felt) -> [bool; 2] { load#<[bool; 2]>(4) }
fn transmute(x: Felt) -> u32 { __mem_transmute#<u32>([x]) }

fn sum_bools(x: Felt) -> Felt {
    let bits: [bool; 4] = __split_bits(x, 4);
    __sum_bits(bits)
}
fn sum_u32s(x: Felt) -> Felt {
    let bits: [u32; 4] = __split_bits(x, 4);
    __sum_bits(bits)
}
fn fees(x: Felt) -> Felt {
    let id: u32 = __split_bits(x, 1)[0];
    __ctx_get_fees_collected(id)
}
fn defer(x: Felt) -> Felt {
    let inputs: [u32; 2] = __split_bits(x, 2);
    __invoke_deferred(1, 2, inputs);
    x
}
fn split(x: Felt) -> [Felt; 4] {
    let v: u32 = __split_bits(x, 1)[0];
    __split_bits(v, 4)
}
)";

class ExecuteDeclared : public ::testing::Test {
 protected:
  TempDir dir;
  // Same layout as the other fixture, with the package named d and the storage program as its
  // source.
  void SetUp() override {
    write_file(dir / "d/Pelko.toml", "[package]\nname = \"d\"\ntype = \"bin\"\n");
    write_file(dir / "d/src/main.vyn", kDeclared);
  }
  Result pelko(const std::vector<std::string>& args) { return run(args, dir / "d"); }
};

}  // namespace

TEST_F(ExecuteDeclared, EveryReaderOfTheStateCastsToTheDeclaredKind) {
  struct Reader {
    const char* method;
    const char* output;  // of the fitting state 5, 1, 7, 8, 0, 1
    // put writes its six arguments to slots 0 to 5: a is slot 0, b is 1, c is 2 and 3, d is 4 and
    // 5. The slot chosen must be one that the row's method reads.
    std::size_t slot;    // the slot a misfit is put in
    const char* refusal;
  };
  // The array rows spoil different elements: get_c the second and read_u32s the first, get_d the
  // first and read_bools the second. Together they show that each element is checked.
  const std::vector<Reader> readers = {
      {"get_a", "[5]", 0, "Invalid u32 value"},       {"get_b", "[1]", 1, "Invalid bool value"},
      {"get_c", "[7, 8]", 3, "Invalid u32 value"},    {"get_d", "[0, 1]", 4, "Invalid bool value"},
      {"read_u32", "[5]", 0, "Invalid u32 value"},    {"read_bool", "[1]", 1, "Invalid bool value"},
      {"read_u32s", "[7, 8]", 2, "Invalid u32 value"}, {"read_bools", "[0, 1]", 5, "Invalid bool value"},
  };
  std::vector<std::string> args = {"execute", "-m", "put", "-p", "5,1,7,8,0,1"};
  // Each -m gets its own -p, because lists are matched by position. Without the "0" for the unused
  // x, a reader would be called with no input.
  for (const Reader& r : readers) args.insert(args.end(), {"-m", r.method, "-p", "0"});
  auto fits = pelko(args);
  ASSERT_EQ(fits.status, 0) << fits.err;
  auto lines = result_lines(fits.out);
  // Eight readers and put give nine calls, so 18 lines.
  ASSERT_EQ(lines.size(), 2 * (readers.size() + 1)) << fits.out;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    EXPECT_EQ(lines[2 * (i + 1)], std::string("result_vm: ") + readers[i].output) << readers[i].method;
    EXPECT_EQ(lines[2 * (i + 1) + 1].rfind("public_inputs: [", 0), 0u) << readers[i].method;
  }
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.method);
    std::vector<std::string> state = {"5", "1", "7", "8", "0", "1"};
    // 1099511627776 is 2^40, too wide for a u32, and 7 is neither 0 nor 1. Wrapping one side in
    // std::string compares the text and not the pointers.
    state[r.slot] = r.refusal == std::string("Invalid u32 value") ? "1099511627776" : "7";
    std::string put;
    // For get_b this builds "5,7,7,8,0,1". put takes field elements, so it stores the misfit
    // without complaint.
    for (const auto& s : state) put += (put.empty() ? "" : ",") + s;
    auto misfit = pelko({"execute", "-m", "put", "-p", put, "-m", r.method, "-p", "0"});
    EXPECT_EQ(misfit.status, 1);
    EXPECT_NE(misfit.err.find(r.refusal), std::string::npos) << misfit.err;
    // The two lines are put's own. The refusal therefore comes from the read, and the reader
    // prints no result.
    EXPECT_EQ(result_lines(misfit.out).size(), 2u) << misfit.out;
  }
  // The same check without storage: the wide value reaches the cast straight from the input.
  auto wide = pelko({"execute", "-m", "transmute", "-p", "1099511627776"});
  EXPECT_EQ(wide.status, 1);
  EXPECT_NE(wide.err.find("Invalid u32 value"), std::string::npos) << wide.err;
  EXPECT_TRUE(result_lines(wide.out).empty()) << wide.out;
}

TEST_F(ExecuteDeclared, OperandsReadAsFieldElementsTakeDeclaredBoolsAndU32s) {
  // The six lists follow the order of the six methods. Splitting 5 or 13 into four bits and
  // summing them gives the number back, whether the bits are declared bool or u32.
  auto r = pelko({"execute", "-m", "sum_bools", "-m", "sum_u32s", "-m", "fees", "-m", "defer", "-m", "split", "-m",
                  "transmute", "-p", "5", "-p", "13", "-p", "1", "-p", "2", "-p", "1", "-p", "4294967295"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = result_lines(r.out);
  ASSERT_EQ(lines.size(), 12u) << r.out;
  EXPECT_EQ(lines[0], "result_vm: [5]");
  EXPECT_EQ(lines[2], "result_vm: [13]");
  EXPECT_EQ(lines[4], "result_vm: [0]");
  EXPECT_EQ(lines[6], "result_vm: [2]");
  // Bits come lowest first: x = 1 gives v = 1, which splits into 1, 0, 0, 0.
  EXPECT_EQ(lines[8], "result_vm: [1, 0, 0, 0]");
  // 4294967295 is the largest u32, so the cast accepts its upper bound.
  EXPECT_EQ(lines[10], "result_vm: [4294967295]");
  for (std::size_t i = 1; i < lines.size(); i += 2) EXPECT_EQ(lines[i].rfind("public_inputs: [", 0), 0u) << lines[i];
}

TEST_F(Execute, ParametersAtOrPastTheModulusAreRefused) {
  // The modulus itself, one past it, and the largest 64-bit value. All three fit the parser's
  // 64-bit range, so they are refused with status 1 and not as usage errors.
  for (const char* p : {"18446744069414584321", "18446744069414584322", "18446744073709551615"}) {
    auto r = pelko({"execute", "-m", "square", "-p", p});
    EXPECT_EQ(r.status, 1) << p;
    EXPECT_NE(r.err.find(std::string("input ") + p + " of call 0 is not below the field's modulus 18446744069414584321"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(result_lines(r.out).empty()) << r.out;
  }
  auto last = pelko({"execute", "-m", "square", "-p", "18446744069414584320"});
  ASSERT_EQ(last.status, 0) << last.err;
  // The largest accepted input is the modulus minus one, which is -1 in the field, so its square
  // is 1.
  EXPECT_EQ(result_lines(last.out)[0], "result_vm: [1]");
}
