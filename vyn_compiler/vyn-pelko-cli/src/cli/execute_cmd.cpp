// The execute command: compile, deploy in the simulated chain, then call and prove each
// method with the command line's inputs or, with --doc, the inputs in its comments.

#include <iostream>
#include <unordered_map>

#include "commands.hpp"
#include "compile.hpp"
#include "panic.hpp"
#include "simulate.hpp"
#include "vyn_core/cli/field_input.hpp"

namespace pelko::execute_cmd {
namespace {

using field::GoldilocksField;

// A parameter at or past the modulus would be reduced into another number: refused.
std::expected<std::vector<std::vector<GoldilocksField>>, CliError> words(const std::vector<std::vector<uint64_t>>& lists) {
  // The first list that is refused ends the conversion, so the caller gets either one element list
  // per input list or an error.
  std::vector<std::vector<GoldilocksField>> out;
  out.reserve(lists.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    auto w = vyn_core::cli::user_call_inputs(lists[i], i);
    if (!w) return std::unexpected(CliError::generic(std::move(w.error())));
    out.push_back(std::move(*w));
  }
  return out;
}

// This overload cannot refuse a value: to_field_u64 reduces a Big modulo the prime, so the prime
// plus 3 written in a comment is passed on as 3.
std::vector<GoldilocksField> words(const std::vector<doc_cmd::CommentParamValue>& values) {
  std::vector<GoldilocksField> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(GoldilocksField{v.to_field_u64()});
  return out;
}

// None, or Some("text") with quotes and backslashes escaped.
std::string optional_text(const std::optional<std::filesystem::path>& p) {
  if (!p) return "None";
  std::string out = "Some(\"";
  for (char c : p->string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

// Compares canonical values, because a raw Goldilocks word may be at or past the modulus and still
// stand for a smaller element. The length test comes first and keeps b[i] in range.
bool equal_as_elements(const std::vector<GoldilocksField>& a, const std::vector<GoldilocksField>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].to_canonical_u64() != b[i].to_canonical_u64()) return false;
  return true;
}

// Compiles, collects the comments' values by function name, deploys, then calls, compares and
// proves in definition order. The first error ends the run, so later functions are not called.
Outcome run_doc(ExecuteCommand cmd, vyn_package::Workspace workspace) {
  auto compiled = compile_workspace_full(workspace, cmd.compile);
  if (!compiled) return std::unexpected(compiled.error());
  std::unordered_map<std::string, std::vector<GoldilocksField>> inputs, expected;
  if (!compiled->definitions.empty() && !compiled->metadata.empty()) {
    for (const auto& d : compiled->definitions) {
      auto it = compiled->metadata.find(d.name);
      // Without a record the name gets no entry in `inputs`, and the call loop below takes that as
      // the sign to skip the function.
      if (it == compiled->metadata.end()) continue;
      // The entry is made even when the list is empty, so such a function is still called, with no
      // inputs.
      inputs[d.name] = words(it->second.get_input_parameters_from_comments());
      expected[d.name] = words(it->second.get_output_parameters_from_comments());
      if (cmd.compile.debug) {
        std::cout << "Function: " << d.name << "\n";
        auto metadata = it->second.get_all_metadata();
        if (!metadata.empty()) {
          std::cout << "Metadata:\n";
          for (const auto& [k, v] : metadata) std::cout << "  " << k << ": " << v << "\n";
        }
      }
    }
  }
  // Functions without a record are deployed too: the loop uses one index for definitions and
  // circuits, and leaving some out would shift the pairs.
  auto deployment = simulate_deployment(compiled->definitions);
  if (!deployment) return std::unexpected(deployment.error());
  for (size_t i = 0; i < compiled->definitions.size() && i < deployment->circuits.size(); ++i) {
    const auto& d = compiled->definitions[i];
    auto in = inputs.find(d.name);
    if (in == inputs.end()) continue;
    auto call = call_function(*deployment, d, in->second);
    if (!call) return std::unexpected(call.error());
    // An empty expected list means there is nothing to compare: the call goes straight on to the
    // proof.
    if (auto e = expected.find(d.name); e != expected.end() && !e->second.empty() &&
                                        !equal_as_elements(e->second, call->outputs)) {
      // Sends out what is already printed, so that debug lines come before the failure report.
      std::cout.flush();
      panic("assertion `left == right` failed: file:" + optional_text(cmd.compile.entry_path) +
            ", expected output: " + felt_list(e->second) + ", actual output: " + felt_list(call->outputs) +
            "\n  left: " + felt_list(e->second) + "\n right: " + felt_list(call->outputs));
    }
    // Proving comes after the comparison, so a wrong output ends the run before a proof is made.
    auto proof = prove_call(deployment->circuits[i], *call);
    if (!proof) return std::unexpected(proof.error());
    if (cmd.compile.debug) {
      std::cout << "file:" << optional_text(cmd.compile.entry_path) << ", input: " << felt_list(in->second) << "\n"
                << "result_vm input: " << felt_list(call->inputs) << "\n"
                << "result_vm output: " << felt_list(call->outputs) << "\n"
                << "public_inputs: " << felt_list(proof->public_inputs) << "\n";
    }
  }
  return {};
}

}  // namespace

// With --doc the command line's parameters are not read. Otherwise they are converted before
// compiling, so a refused number costs no compilation.
Outcome run(ExecuteCommand cmd, vyn_package::Workspace workspace) {
  if (cmd.doc) return run_doc(std::move(cmd), std::move(workspace));
  // Gives each method name exactly one list: with three names and one list, the second and third
  // methods get empty lists; surplus lists are dropped.
  cmd.parameters.resize(cmd.compile.method_names.size());
  auto inputs = words(cmd.parameters);
  if (!inputs) return std::unexpected(std::move(inputs).error());
  auto compiled = compile_workspace_full(workspace, cmd.compile);
  if (!compiled) return std::unexpected(compiled.error());
  auto deployment = simulate_deployment(compiled->definitions);
  if (!deployment) return std::unexpected(deployment.error());
  // The index is used on the definitions, the input lists and the circuits, so the shortest of
  // them sets the bound.
  const size_t n = std::min({compiled->definitions.size(), cmd.parameters.size(), deployment->circuits.size()});
  for (size_t i = 0; i < n; ++i) {
    // Inputs are matched by position, not by name: list 0 goes to definition 0.
    auto call = call_function(*deployment, compiled->definitions[i], (*inputs)[i]);
    if (!call) return std::unexpected(call.error());
    std::cout << "result_vm: " << felt_list(call->outputs) << "\n";
    auto proof = prove_call(deployment->circuits[i], *call);
    if (!proof) return std::unexpected(proof.error());
    std::cout << "public_inputs: " << felt_list(proof->public_inputs) << "\n";
  }
  return {};
}

}  // namespace pelko::execute_cmd
