// The state queries: one read (two for a user leaf by key) through the network client,
// the result printed as pretty JSON.

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "subcommand/bodies.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_prover/local/provider.hpp"

namespace vyn_user_cli::subcommand::query {
namespace {

using vyn_core::cli::ErrorReport;
using vyn_prover::local::RpcProvider;

// Writes by length, so the text needs no terminator and a percent sign in it is plain output. The
// flush puts the result out before anything a reader later writes to stderr, such as the note of
// get-l2-block-state.
void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Accepts any error type with a `message` member, so a failed provider setup and a failed read
// become the same kind of report. Only the message is carried over; the report's second field
// stays empty.
template <class E>
ErrorReport report(const E& e) {
  return ErrorReport{e.message, {}};
}

// A result as pretty JSON, or the reader's error.
template <class T>
vyn_core::record::Json json_of(const T& v) {
  vyn_core::record::Json j;
  // The codec is picked by the static type of the result, so a read returning another record type
  // needs no change here as long as `Codec` handles that type.
  vyn_core::record::Codec<T>::to_json(j, v);
  return j;
}

// Takes an expected-like result: tested as a bool, then either dereferenced or asked for its
// error. An empty Outcome means success and a filled one carries the error report, so on failure
// nothing reaches stdout.
template <class R>
Outcome print_result(const R& r) {
  if (!r) return report(r.error());
  // `dump(2)` indents by two spaces and ends without a newline, so one is added.
  print(json_of(*r).dump(2) + "\n");
  return std::nullopt;
}

using Reader = std::function<Outcome(const RpcProvider&, const Values&)>;

// Maps each command name to the reader that runs it. The strings passed to `number` and `hash`
// must be the option identifiers, with underscores, and the option must hold that kind of value:
// these accessors throw on an absent field or on another variant type. A field that may be absent
// has to be tested with `has` first, as get-user-leaf does.
const std::map<std::string, Reader>& readers() {
  using V = const Values&;
  using P = const RpcProvider&;
  // `Values` keeps every integer as uint64_t, while some provider calls take narrower ids. The
  // cast keeps only the low 32 bits, 4294967297 becoming 1, so the range has to be enforced before
  // the value is stored.
  const auto u32 = [](V v, const char* f) { return static_cast<uint32_t>(v.number(f)); };
  // The same narrowing to 8 bits, for heights and levels: 256 would become 0.
  const auto u8 = [](V v, const char* f) { return static_cast<uint8_t>(v.number(f)); };
  // Built on the first call and kept for the life of the process. It outlives the two helpers
  // above, which is why the readers capture them by copy; a reference capture would dangle once
  // this function returns.
  static const std::map<std::string, Reader> table = {
      {"get-user-contract-state-tree-root",
       [=](P p, V v) {
         // The ids are plain integers, so the compiler does not notice two of them swapped. The
         // order here is checkpoint, user, contract.
         return print_result(p.get_user_contract_state_tree_root(v.number("checkpoint_id"), v.number("user_id"), u32(v, "contract_id")));
       }},
      {"get-user-contract-state-tree-leaf-hash",
       [=](P p, V v) {
         // The height is passed on as the user gave it; it is not looked up from the contract
         // first.
         return print_result(p.get_user_contract_state_tree_leaf_hash(v.number("checkpoint_id"), v.number("user_id"),
                                                                      u32(v, "contract_id"), u8(v, "height"), v.number("leaf_id")));
       }},
      {"get-user-contract-state-tree-merkle-proof",
       [=](P p, V v) {
         return print_result(p.get_user_contract_state_tree_merkle_proof(
             v.number("checkpoint_id"), v.number("user_id"), u32(v, "contract_id"), u8(v, "height"), v.number("leaf_id")));
       }},
      {"get-user-contract-tree-root",
       [=](P p, V v) { return print_result(p.get_user_contract_tree_root(v.number("checkpoint_id"), v.number("user_id"))); }},
      {"get-user-contract-tree-leaf-hash",
       [=](P p, V v) {
         return print_result(p.get_user_contract_tree_leaf_hash(v.number("checkpoint_id"), v.number("user_id"), u32(v, "contract_id")));
       }},
      {"get-user-contract-tree-merkle-proof",
       [=](P p, V v) {
         return print_result(
             p.get_user_contract_tree_merkle_proof(v.number("checkpoint_id"), v.number("user_id"), u32(v, "contract_id")));
       }},
      {"get-user-registration-tree-root",
       [=](P p, V v) { return print_result(p.get_user_registration_tree_root(v.number("checkpoint_id"))); }},
      {"get-user-registration-tree-leaf-hash",
       [=](P p, V v) {
         return print_result(p.get_user_registration_tree_leaf_hash(v.number("checkpoint_id"), v.number("leaf_index")));
       }},
      {"get-user-registration-tree-merkle-proof",
       [=](P p, V v) {
         return print_result(p.get_user_registration_tree_merkle_proof(v.number("checkpoint_id"), v.number("leaf_index")));
       }},
      {"get-user-tree-root", [=](P p, V v) { return print_result(p.get_user_tree_root(v.number("checkpoint_id"))); }},
      {"get-user-tree-leaf-hash",
       [=](P p, V v) { return print_result(p.get_user_tree_leaf_hash(v.number("checkpoint_id"), v.number("user_id"))); }},
      {"get-user-tree-merkle-proof",
       [=](P p, V v) { return print_result(p.get_user_tree_merkle_proof(v.number("checkpoint_id"), v.number("user_id"))); }},
      {"get-user-sub-tree-merkle-proof",
       [=](P p, V v) {
         return print_result(p.get_user_sub_tree_merkle_proof(v.number("checkpoint_id"), u8(v, "root_level"),
                                                              u8(v, "leaf_level"), v.number("leaf_index")));
       }},
      {"get-contract-function-tree-root",
       [=](P p, V v) { return print_result(p.get_contract_function_tree_root(v.number("checkpoint_id"), u32(v, "contract_id"))); }},
      {"get-contract-function-tree-leaf-hash",
       [=](P p, V v) {
         return print_result(
             p.get_contract_function_tree_leaf_hash(v.number("checkpoint_id"), u32(v, "contract_id"), u32(v, "function_id")));
       }},
      {"get-contract-function-tree-merkle-proof",
       [=](P p, V v) {
         return print_result(
             p.get_contract_function_tree_merkle_proof(v.number("checkpoint_id"), u32(v, "contract_id"), u32(v, "function_id")));
       }},
      {"get-contract-tree-root", [=](P p, V v) { return print_result(p.get_contract_tree_root(v.number("checkpoint_id"))); }},
      {"get-contract-tree-leaf-hash",
       [=](P p, V v) { return print_result(p.get_contract_tree_leaf_hash(v.number("checkpoint_id"), u32(v, "contract_id"))); }},
      {"get-contract-tree-merkle-proof",
       [=](P p, V v) { return print_result(p.get_contract_tree_merkle_proof(v.number("checkpoint_id"), u32(v, "contract_id"))); }},
      {"get-deposit-tree-root", [=](P p, V v) { return print_result(p.get_deposit_tree_root(v.number("checkpoint_id"))); }},
      {"get-deposit-tree-leaf-hash",
       [=](P p, V v) { return print_result(p.get_deposit_tree_leaf_hash(v.number("checkpoint_id"), u32(v, "deposit_id"))); }},
      {"get-deposit-tree-merkle-proof",
       [=](P p, V v) { return print_result(p.get_deposit_tree_merkle_proof(v.number("checkpoint_id"), u32(v, "deposit_id"))); }},
      {"get-withdrawal-tree-root", [=](P p, V v) { return print_result(p.get_withdrawal_tree_root(v.number("checkpoint_id"))); }},
      {"get-withdrawal-tree-leaf-hash",
       [=](P p, V v) { return print_result(p.get_withdrawal_tree_leaf_hash(v.number("checkpoint_id"), u32(v, "withdrawal_id"))); }},
      {"get-withdrawal-tree-merkle-proof",
       [=](P p, V v) {
         return print_result(p.get_withdrawal_tree_merkle_proof(v.number("checkpoint_id"), u32(v, "withdrawal_id")));
       }},
      {"get-latest-checkpoint-tree-root", [=](P p, V) { return print_result(p.get_latest_checkpoint_tree_root()); }},
      {"get-checkpoint-tree-root", [=](P p, V v) { return print_result(p.get_checkpoint_tree_root(v.number("checkpoint_id"))); }},
      {"get-checkpoint-tree-leaf-hash",
       [=](P p, V v) {
         // Both arguments are checkpoint numbers: first the checkpoint the query is made at, then
         // the one whose leaf is wanted. Swapping them would still compile.
         return print_result(p.get_checkpoint_tree_leaf_hash(v.number("checkpoint_id"), v.number("leaf_checkpoint_id")));
       }},
      {"get-checkpoint-tree-merkle-proof",
       [=](P p, V v) {
         return print_result(p.get_checkpoint_tree_merkle_proof(v.number("checkpoint_id"), v.number("leaf_checkpoint_id")));
       }},
      {"get-contract-leaf-data", [=](P p, V v) { return print_result(p.get_contract_leaf_data(v.number("contract_id"))); }},
      {"get-checkpoint-leaf-data", [=](P p, V v) { return print_result(p.get_checkpoint_leaf_data(v.number("checkpoint_id"))); }},
      {"get-contract-code-definition",
       [=](P p, V v) { return print_result(p.get_contract_code_definition(v.number("contract_id"))); }},
      {"get-latest-l2-block-state", [=](P p, V) { return print_result(p.get_latest_l2_block_state()); }},
      // Realm 0 answers it, whatever the checkpoint: the provider's own user is user 0.
      {"get-l2-block-state",
       [=](P p, V v) -> Outcome {
         const uint64_t asked = v.number("checkpoint_id");
         auto state = p.get_l2_block_state(asked);
         // A filled Outcome means the read failed, so returning it here is what makes the
         // dereferences of `state` below valid.
         if (auto r = print_result(state)) return r;
         // A checkpoint past the newest is answered with the newest at or before it; the
         // answer names which, and the user is told beside the output scripts read.
         if (state->checkpoint_id != asked) {
           // For example, when 120 is asked for and the newest is 100, stdout holds the state of
           // 100 and this note names both numbers.
           const std::string note = "note: checkpoint " + std::to_string(asked) + " is past the newest; this is the state at " +
                                    "checkpoint " + std::to_string(state->checkpoint_id) + ", the newest at or before it\n";
           std::fwrite(note.data(), 1, note.size(), stderr);
         }
         // `print_result` gives an Outcome and this line a nullopt, so the lambda has to spell out
         // its return type; deduction would fail on the two.
         return std::nullopt;
       }},
      {"get-user-id",
       [](P p, V v) -> Outcome {
         auto id = p.get_user_id(v.hash("pub_key"));
         if (!id) return report(id.error());
         // A labelled line, not JSON: user 7 prints as "user_id: 7".
         print("user_id: " + std::to_string(*id) + "\n");
         return std::nullopt;
       }},
      {"get-user-leaf",
       [](P p, V v) -> Outcome {
         std::string method;
         uint64_t user_id = 0;
         // The key is tested first, so if both fields are present the key decides and `user_id` is
         // not looked at.
         if (v.has("pub_key")) {
           // The first of two reads. The lookup takes no checkpoint; only the leaf read below is
           // tied to `checkpoint_id`.
           auto id = p.get_user_id(v.hash("pub_key"));
           if (!id) return report(id.error());
           method = "public_key";
           user_id = *id;
         } else if (v.has("user_id")) {
           method = "user_id";
           user_id = v.number("user_id");
         } else {
           // Either field may be absent on its own, so the case of neither is caught here, before
           // any read is made.
           return ErrorReport{"Must specify either --pub-key or --user-id", {}};
         }
         auto leaf = p.get_user_leaf_data(v.number("checkpoint_id"), user_id);
         if (!leaf) return report(leaf.error());
         // Printed only after both steps have succeeded, so a failed leaf read leaves no partial
         // output.
         print("Query method: " + method + "\nResolved user_id: " + std::to_string(user_id) + "\n");
         // The hash is computed here from the leaf received, not requested separately. With its
         // labels the whole output is not one JSON document; only the part after "user_leaf_data:
         // " is.
         print("user_leaf_data: " + json_of(*leaf).dump(2) + "\nuser_leaf_hash: " + leaf->vfhash().to_string() +
               "\n");
         return std::nullopt;
       }},
  };
  return table;
}

}  // namespace

// Runs one query: finds the reader by name, sets up the provider from the config path, and returns
// the reader's Outcome as its own.
Outcome run(QueryArgs args) {
  const auto& table = readers();
  auto it = table.find(args.command);
  // Looked up before the provider is created, so an unknown name fails without the config being
  // touched. A command the parser accepts but the table lacks also ends here.
  if (it == table.end()) return ErrorReport{"the subcommand '" + args.command + "' wasn't recognized", {}};
  auto provider = RpcProvider::new_with_config_path(args.values.text("rpc_config"), vyn_prover::local::RpcClientSettings::for_command());
  if (!provider) return report(provider.error());
  // The provider lives only for this call and is passed by reference, so a reader must finish with
  // it before returning.
  return it->second(*provider, args.values);
}

}  // namespace vyn_user_cli::subcommand::query
