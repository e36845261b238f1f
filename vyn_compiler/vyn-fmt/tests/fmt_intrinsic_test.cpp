/*
 * Checks how intrinsic calls print and that the printed name is one the lexer knows. Each table
 * row builds one intrinsic kind, the test prints it and compares the text, then lexes that text
 * and compares the first token's kind, so formatter and lexer cannot drift apart in their spelling
 * unnoticed. A separate test holds the number of rows to the number of kinds. Intrinsic statements
 * have no table; one test prints them together inside a block.
 */
#include <functional>

#include "fmt_fixture.hpp"
#include "vyn_lexer/lexer.hpp"

namespace vyn_test {
namespace {

using I = IntrinsicExprNode;
using vyn_lexer::TokenKind;

// One row per intrinsic expression kind. The expected text ties the row to the formatter and the
// token ties it to the lexer.
struct IntrinsicCase {
  const char* name;
  // Returns only the variant's payload; the test wraps it into an expression node with
  // `b.intrinsic`, so rows need not deal with ids of the call itself.
  std::function<I::Kind(Builder&)> build;
  std::string expected;
  // Compared with the first token of the printed text only; type arguments and operands are
  // covered by the string comparison.
  TokenKind token;
};

// Takes its parameter through `WithParamInterface`, since the fixture already brings the `Test`
// base.
class IntrinsicCases : public FmtFixture, public ::testing::WithParamInterface<IntrinsicCase> {};

// The printed call lexes back to the intrinsic's own token.
TEST_P(IntrinsicCases, PrintsTokenSpellingAndArguments) {
  const IntrinsicCase& c = GetParam();
  // The helper prints at indent 0 and also checks that the formatter leaves the node stack empty.
  const std::string text = expr(b.intrinsic(c.build(b)));
  EXPECT_EQ(text, c.expected);
  vyn_lexer::Lexer lexer(text);
  auto first = lexer.next();
  // The result has two layers and both must hold a value before the double dereference below.
  // `ASSERT_TRUE` leaves the test on failure, where `EXPECT_TRUE` would go on and dereference an
  // empty one.
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->token.kind(), c.token);
}

// Makes an operand that prints as a bare name. Rows give each operand of a call a different name,
// so swapped or dropped operands change the text.
ExprId v(Builder& b, std::string_view name) { return b.path(name); }

// Inside this macro `Kind` is the parameter, not the variant alias: `I::Kind` expands to, for
// example, `I::GetGutasRoot`, and `#Kind` gives the test name. `spelling` must be a string
// literal, because it is joined with "(c)" by literal concatenation: "__ctx_get_gutas_root"
// becomes "__ctx_get_gutas_root(c)".
#define CHECKPOINT_CASE(Kind, spelling, token) \
  {#Kind, [](Builder& b) { return I::Kind{v(b, "c"), {}}; }, spelling "(c)", TokenKind::token}

// A new intrinsic kind needs a row here, or the count test below fails. Type arguments are
// expected in `#<...>` between name and parentheses, and the bit count of `SplitBits` is a plain
// number that prints without a suffix.
const IntrinsicCase kCases[] = {
    {"GetUserId", [](Builder&) { return I::GetUserId{}; }, "__ctx_get_user_id()",
     TokenKind::IntrinsicCtxGetUserId},
    {"GetContractId", [](Builder&) { return I::GetContractId{}; }, "__ctx_get_contract_id()",
     TokenKind::IntrinsicCtxGetContractId},
    {"GetCheckpointId", [](Builder&) { return I::GetCheckpointId{}; },
     "__ctx_get_checkpoint_id()", TokenKind::IntrinsicCtxGetCheckpointId},
    CHECKPOINT_CASE(GetCheckpointStats, "__ctx_get_checkpoint_stats", IntrinsicCtxGetCheckpointStats),
    CHECKPOINT_CASE(GetRegisterUsersRoot, "__ctx_get_register_users_root", IntrinsicCtxGetRegisterUsersRoot),
    CHECKPOINT_CASE(GetGutasRoot, "__ctx_get_gutas_root", IntrinsicCtxGetGutasRoot),
    CHECKPOINT_CASE(GetDeployContractsRoot, "__ctx_get_deploy_contracts_root", IntrinsicCtxGetDeployContractsRoot),
    CHECKPOINT_CASE(GetFeesCollected, "__ctx_get_fees_collected", IntrinsicCtxGetFeesCollected),
    CHECKPOINT_CASE(GetUserOpsProcessed, "__ctx_get_user_ops_processed", IntrinsicCtxGetUserOpsProcessed),
    CHECKPOINT_CASE(GetTotalTransactions, "__ctx_get_total_transactions", IntrinsicCtxGetTotalTransactions),
    CHECKPOINT_CASE(GetSlotsModified, "__ctx_get_slots_modified", IntrinsicCtxGetSlotsModified),
    CHECKPOINT_CASE(GetRegisterUsersCompleted, "__ctx_get_register_users_completed", IntrinsicCtxGetRegisterUsersCompleted),
    CHECKPOINT_CASE(GetGutasCompleted, "__ctx_get_gutas_completed", IntrinsicCtxGetGutasCompleted),
    CHECKPOINT_CASE(GetDeployContractsCompleted, "__ctx_get_deploy_contracts_completed", IntrinsicCtxGetDeployContractsCompleted),
    {"GetLastNonce", [](Builder&) { return I::GetLastNonce{}; }, "__ctx_get_last_nonce()",
     TokenKind::IntrinsicCtxGetLastNonce},
    {"GetUserPublicKeyHash", [](Builder&) { return I::GetUserPublicKeyHash{}; },
     "__ctx_get_user_public_key_hash()", TokenKind::IntrinsicCtxGetUserPublicKeyHash},
    {"GetStateHashAt", [](Builder& b) { return I::GetStateHashAt{v(b, "s"), {}}; },
     "__ctx_get_state_hash_at(s)", TokenKind::IntrinsicCtxGetStateHashAt},
    {"GetOtherContractStateHashAt",
     [](Builder& b) { return I::GetOtherContractStateHashAt{v(b, "h"), v(b, "c"), v(b, "s"), {}}; },
     "__ctx_get_other_contract_state_hash_at(h, c, s)",
     TokenKind::IntrinsicCtxGetOtherContractStateHashAt},
    {"GetOtherUserContractStateHashAt",
     [](Builder& b) {
       // The operands print in the order of the struct's fields, so reordering those fields
       // changes both this initializer and the text.
       return I::GetOtherUserContractStateHashAt{v(b, "h"), v(b, "u"), v(b, "c"), v(b, "s"), {}};
     },
     "__ctx_get_other_user_contract_state_hash_at(h, u, c, s)",
     TokenKind::IntrinsicCtxGetOtherUserContractStateHashAt},
    {"CSetStateHashAt", [](Builder& b) { return I::CSetStateHashAt{v(b, "s"), v(b, "x"), {}}; },
     "__ctx_set_state_hash_at(s, x)", TokenKind::IntrinsicCtxSetStateHashAt},
    {"MemTransmute",
     [](Builder& b) {
       // The target type is not an operand: it prints as a type argument, here with the array form
       // `[Felt; 4]`, and only `d` stands in the parentheses.
       return I::MemTransmute{v(b, "d"), UncheckedType{UncheckedType::Array{b.ty("Felt"), 4, {}}}, {}};
     },
     "__mem_transmute#<[Felt; 4]>(d)", TokenKind::IntrinsicMemTransmute},
    {"MemSizeOf", [](Builder& b) { return I::MemSizeOf{b.ty("S"), {}}; }, "__mem_size_of#<S>()",
     TokenKind::IntrinsicMemSizeOf},
    {"StorageRead",
     [](Builder& b) { return I::StorageRead{v(b, "h"), v(b, "u"), v(b, "c"), v(b, "o"), {}}; },
     "__storage_read(h, u, c, o)", TokenKind::IntrinsicStorageRead},
    {"StorageReadRangeHasFourSeparators",
     [](Builder& b) {
       // Five operands need four separators; this is the longest operand list in the table.
       return I::StorageReadRange{v(b, "h"), v(b, "u"), v(b, "c"), v(b, "o"), v(b, "n"), {}};
     },
     "__storage_read_range(h, u, c, o, n)", TokenKind::IntrinsicStorageReadRange},
    {"StorageWrite", [](Builder& b) { return I::StorageWrite{v(b, "o"), v(b, "x"), {}}; },
     "__storage_write(o, x)", TokenKind::IntrinsicStorageWrite},
    {"StorageWriteRange",
     [](Builder& b) { return I::StorageWriteRange{v(b, "o"), v(b, "xs"), {}}; },
     "__storage_write_range(o, xs)", TokenKind::IntrinsicStorageWriteRange},
    {"Hash", [](Builder& b) { return I::Hash{v(b, "d"), {}}; }, "hash(d)",
     TokenKind::IntrinsicHash},
    {"HashTwoToOne", [](Builder& b) { return I::HashTwoToOne{v(b, "l"), v(b, "r"), {}}; },
     "hash_two_to_one(l, r)", TokenKind::IntrinsicHashTwoToOne},
    {"InvokeSync",
     [](Builder& b) { return I::InvokeSync{v(b, "c"), v(b, "m"), v(b, "i"), b.ty("Felt"), {}}; },
     "__invoke_sync#<Felt>(c, m, i)", TokenKind::IntrinsicInvokeSync},
    {"InvokeDeferred",
     [](Builder& b) { return I::InvokeDeferred{v(b, "c"), v(b, "m"), v(b, "i"), {}}; },
     "__invoke_deferred(c, m, i)", TokenKind::IntrinsicInvokeDeferred},
    {"Secp256k1Verify",
     [](Builder& b) { return I::Secp256k1Verify{v(b, "k"), v(b, "m"), v(b, "s"), {}}; },
     "__secp256k1_verify(k, m, s)", TokenKind::IntrinsicSecp256k1Verify},
    {"SumBits", [](Builder& b) { return I::SumBits{v(b, "bits"), {}}; }, "__sum_bits(bits)",
     TokenKind::IntrinsicSumBits},
    {"SplitBits", [](Builder& b) { return I::SplitBits{v(b, "x"), 32, {}}; },
     "__split_bits(x, 32)", TokenKind::IntrinsicSplitBits},
};
#undef CHECKPOINT_CASE

// Row names become test names, so they must be unique; rows made by the macro use the kind's own
// name.
INSTANTIATE_TEST_SUITE_P(Formatter, IntrinsicCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the totals are compared, so the check relies on each kind having exactly one row; a second
// row for a kind would have to be a separate test.
TEST(IntrinsicCaseTable, CoversEveryKind) {
  EXPECT_EQ(std::size(kCases), kIntrinsicExprKindCount);
}

using IntrinsicStatements = FmtFixture;

// Prints four statements in one block, which also shows that each takes a semicolon and its own
// line without empty lines between them.
TEST_F(IntrinsicStatements, AssertionsKeepOperandOrderAndGainEmptyMessage) {
  using S = IntrinsicStmtNode;
  // The message already holds its backslashes, as in source text. It must come out between the
  // quotes unchanged: escaping it again would double them on each formatting.
  const StmtId a = b.s(StmtNode{S{S::Assert{b.path("ok"), std::string("bad \\\"x\\\""), {}, {}}}});
  // A missing message is printed as an argument all the same, here and in `assert_eq` below.
  const StmtId a_empty = b.s(StmtNode{S{S::Assert{b.path("ok"), std::nullopt, {}, {}}}});
  const StmtId eq = b.s(StmtNode{S{S::AssertEq{b.path("l"), b.path("r"), std::nullopt, {}, {}}}});
  // This statement has no operands, but its comments still print above it, one per line and in
  // order.
  const StmtId clear = b.s(StmtNode{S{S::ClearEntireTree{{b.line("// a"), b.line("/* b */")}, {}}}});
  EXPECT_EQ(expr(b.block({a, a_empty, eq, clear})),
            "{\n    assert(ok, \"bad \\\"x\\\"\");\n    assert(ok, \"\");\n"
            "    assert_eq(l, r, \"\");\n    // a\n    /* b */\n    __ctx_clear_entire_tree();\n}");
}

}  // namespace
}  // namespace vyn_test
