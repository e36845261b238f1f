/*
 * Turns JSON texts into typed contract calls and worker job lists, and maps signature types to and
 * from their command-line names. The public readers parse the text into a JsonNode tree, then use
 * Reader to pick out record fields and convert each value. The first fault ends the reading and
 * comes back as a message with a line and column. A node stores only an offset, so Reader must be
 * given the same text the tree was parsed from.
 */
#include "vyn_prover/local/args/args.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vyn_core/cli/decimal.hpp"
#include "vyn_core/cli/field_input.hpp"

namespace vyn_prover::local::args {

namespace {

using Kind = JsonNode::Kind;

struct Reader {
  std::string_view text;

  std::string at(const JsonNode& n, const std::string& message) const {
    // The place named is where the node ended, not where it began: for an array or object, just
    // after its closing bracket.
    return message + " at " + position_text(text, n.end);
  }
  std::unexpected<std::string> fail(const JsonNode& n, const std::string& message) const {
    return std::unexpected(at(n, message));
  }
  std::unexpected<std::string> wrong_type(const JsonNode& n, std::string_view expected) const {
    return fail(n, fmt::format("invalid type: {}, expected {}", describe(n), expected));
  }

  // A negative integer is the right type with a wrong value, and anything else is a wrong type. So
  // -1 gives "invalid value" and 1.5 or "1" gives "invalid type".
  std::expected<uint64_t, std::string> u64(const JsonNode& n) const {
    if (n.kind == Kind::Unsigned) return n.unsigned_value;
    if (n.kind == Kind::Negative) return fail(n, fmt::format("invalid value: {}, expected u64", describe(n)));
    return wrong_type(n, "u64");
  }
  std::expected<uint32_t, std::string> u32(const JsonNode& n) const {
    auto v = u64(n);
    if (!v) return std::unexpected(v.error());
    // Without this test the cast would turn 4294967296 into 0.
    if (*v > UINT32_MAX) return fail(n, fmt::format("invalid value: {}, expected u32", describe(n)));
    return static_cast<uint32_t>(*v);
  }
  std::expected<std::string, std::string> string(const JsonNode& n) const {
    if (n.kind != Kind::String) return wrong_type(n, "a string");
    return n.text;
  }
  std::expected<std::vector<uint64_t>, std::string> u64_list(const JsonNode& n) const {
    if (n.kind != Kind::Array) return wrong_type(n, "a sequence");
    std::vector<uint64_t> out;
    out.reserve(n.elements.size());
    for (const auto& e : n.elements) {
      // A bad element is reported at its own position, not at that of the list. An empty list is
      // accepted.
      auto v = u64(e);
      if (!v) return std::unexpected(v.error());
      out.push_back(*v);
    }
    return out;
  }
  std::expected<std::vector<std::string>, std::string> string_list(const JsonNode& n) const {
    if (n.kind != Kind::Array) return wrong_type(n, "a sequence");
    std::vector<std::string> out;
    out.reserve(n.elements.size());
    for (const auto& e : n.elements) {
      auto v = string(e);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
    return out;
  }

  // The named members of a record object, each once; others skipped. Missing ones are
  // reported in field order.
  template <size_t N>
  std::expected<std::array<const JsonNode*, N>, std::string> record(const JsonNode& n,
                                                                    const std::array<std::string_view, N>& fields,
                                                                    std::string_view name) const {
    // Null marks a field not seen yet, which serves both the duplicate and the missing test. The
    // pointers lead into n, so the tree must outlive the result.
    std::array<const JsonNode*, N> found{};
    // A record may also be an array with its values in field order: [7, "mint", [1, 2]] reads as
    // contract_id 7, method_name "mint" and inputs 1 and 2. The length must then match exactly, as
    // no names are there to match.
    if (n.kind == Kind::Array) {
      if (n.elements.size() != N)
        return fail(n, fmt::format("invalid length {}, expected struct {} with {} elements", n.elements.size(), name, N));
      for (size_t i = 0; i < N; ++i) found[i] = &n.elements[i];
      return found;
    }
    if (n.kind != Kind::Object) return wrong_type(n, fmt::format("struct {}", name));
    for (const auto& [key, value] : n.members) {
      for (size_t i = 0; i < N; ++i) {
        if (key != fields[i]) continue;
        if (found[i] != nullptr) return fail(value, fmt::format("duplicate field `{}`", key));
        found[i] = &value;
      }
    }
    for (size_t i = 0; i < N; ++i)
      if (found[i] == nullptr) return fail(n, fmt::format("missing field `{}`", fields[i]));
    return found;
  }

  std::expected<CheckpointJobs, std::string> checkpoint_jobs(const JsonNode& n) const {
    if (n.kind != Kind::Object) return wrong_type(n, "a map");
    CheckpointJobs out;
    for (const auto& [key, value] : n.members) {
      std::string_view digits = key;
      // One leading plus is allowed, so "+5" and "5" name the same checkpoint and the later of the
      // two replaces the earlier.
      if (digits.starts_with('+')) digits.remove_prefix(1);
      auto id = vyn_core::cli::parse_decimal<uint64_t>(digits);
      if (!id) return fail(value, fmt::format("invalid checkpoint id {}: {}", nlohmann::json(key).dump(), id.error()));
      auto jobs = string_list(value);
      if (!jobs) return std::unexpected(jobs.error());
      out[*id] = std::move(*jobs);  // a repeated key: the last one counts
    }
    return out;
  }
};

}  // namespace

// Matching is exact and case-sensitive; an unknown name gives nullopt, and the caller words the
// error.
std::optional<SignType> sign_type_from_cli(std::string_view text) {
  if (text == "zk") return SignType::ZKSign;
  if (text == "secp256k1") return SignType::SECP256K1Sign;
  if (text == "software-defined") return SignType::SoftwareDefinedSign;
  return std::nullopt;
}

std::string_view sign_type_cli_name(SignType type) {
  switch (type) {
    case SignType::ZKSign: return "zk";
    case SignType::SECP256K1Sign: return "secp256k1";
    case SignType::SoftwareDefinedSign: return "software-defined";
  }
  // Reached only if the enum holds a value outside the three cases, each of which
  // sign_type_from_cli maps back.
  return "secp256k1";
}

std::string render_for_log(const WalletSessionArgs& args) {
  nlohmann::ordered_json j;
  j["rpc_config"] = args.rpc_config;
  j["contract_calls"] = args.contract_calls;
  j["sign_type"] = std::string(sign_type_name(args.sign_type));
  j["contract_id"] = args.contract_id;
  j["sign_inputs"] = args.sign_inputs;
  return j.dump(2);
}

// The text is needed for error positions only; the values come from the node. call_index appears
// in messages about inputs that are refused as field elements.
std::expected<ContractCallArgs, std::string> read_contract_call(const JsonNode& node, std::string_view text,
                                                               size_t call_index) {
  const Reader r{text};
  static constexpr std::array<std::string_view, 3> fields = {"contract_id", "method_name", "inputs"};
  auto members = r.record(node, fields, "ContractCallArgs");
  if (!members) return std::unexpected(members.error());
  auto id = r.u64(*(*members)[0]);
  if (!id) return std::unexpected(id.error());
  auto method = r.string(*(*members)[1]);
  if (!method) return std::unexpected(method.error());
  // Kept beside the converted numbers because inputs[i] came from list.elements[i]: the second
  // loop needs the node to say where a refused input stands.
  const JsonNode& list = *(*members)[2];
  auto inputs = r.u64_list(list);
  if (!inputs) return std::unexpected(inputs.error());
  ContractCallArgs call;
  call.contract_id = *id;
  call.method_name = std::move(*method);
  call.inputs.reserve(inputs->size());
  const std::string where = fmt::format("of call {}", call_index);
  for (size_t i = 0; i < inputs->size(); ++i) {
    // Being a valid u64 is not enough for an input; it must also be accepted as a field element.
    auto f = vyn_core::cli::user_field_element((*inputs)[i], "input", where);
    if (!f) return r.fail(list.elements[i], f.error());
    call.inputs.push_back(*f);
  }
  return call;
}

std::expected<std::vector<ContractCallArgs>, std::string> read_contract_calls(std::string_view text) {
  auto root = parse_json_text(text);
  if (!root) return std::unexpected(root.error());
  const Reader r{text};
  if (root->kind != Kind::Array) return r.wrong_type(*root, "a sequence");
  std::vector<ContractCallArgs> calls;
  calls.reserve(root->elements.size());
  for (const auto& e : root->elements) {
    // calls.size() is the number of calls already read, so it serves as the zero-based index of
    // this one.
    auto call = read_contract_call(e, text, calls.size());
    if (!call) return std::unexpected(call.error());
    calls.push_back(std::move(*call));
  }
  return calls;
}

// The coordinator's jobs are read before the realms, so its faults are reported first. Both record
// levels accept the array form too.
std::expected<WorkerJobTracker, std::string> read_worker_job_tracker(std::string_view text) {
  auto root = parse_json_text(text);
  if (!root) return std::unexpected(root.error());
  const Reader r{text};
  static constexpr std::array<std::string_view, 2> tracker_fields = {"coordinator", "realms"};
  static constexpr std::array<std::string_view, 2> realm_fields = {"id", "checkpoints"};
  auto members = r.record(*root, tracker_fields, "WorkerJobTracker");
  if (!members) return std::unexpected(members.error());
  WorkerJobTracker out;
  auto coordinator = r.checkpoint_jobs(*(*members)[0]);
  if (!coordinator) return std::unexpected(coordinator.error());
  out.coordinator = std::move(*coordinator);
  const JsonNode& realms = *(*members)[1];
  if (realms.kind != Kind::Array) return r.wrong_type(realms, "a sequence");
  for (const auto& e : realms.elements) {
    auto realm = r.record(e, realm_fields, "RealmJobData");
    if (!realm) return std::unexpected(realm.error());
    auto id = r.u32(*(*realm)[0]);
    if (!id) return std::unexpected(id.error());
    auto checkpoints = r.checkpoint_jobs(*(*realm)[1]);
    if (!checkpoints) return std::unexpected(checkpoints.error());
    // Realms keep their order in the text, and a repeated id is not merged: it adds a second
    // entry.
    out.realms.push_back(RealmJobData{*id, std::move(*checkpoints)});
  }
  return out;
}

}  // namespace vyn_prover::local::args
