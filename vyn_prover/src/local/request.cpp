/*
 * Turns values into JSON-RPC text and JSON-RPC replies back into values, reporting bad input as
 * returned errors. The codecs in the first namespace convert proofs, circuit inputs, signatures
 * and hex strings, mostly by handing over to each type's own serializer and changing its failure
 * into a read error. In the second, `envelope_text` builds a request, `parse_reply_object` splits
 * a reply body into id and payload, and `read_rpc_error` decodes that payload when it is the error
 * case. Debug texts are kept apart from the wire format: they shorten large values and replace
 * bytes that JSON cannot carry.
 */
#include "vyn_prover/local/request.hpp"

#include <fmt/format.h>

#include "hex.hpp"
#include "util/log_text.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"
#include "vyn_rollup_utils/rpc/reply.hpp"

#include <algorithm>
#include <vector>

namespace vyn_core::record {

std::string hex_text(std::span<const uint8_t> bytes) { return vyn_prover::detail::hex_encode(bytes); }

// `length` counts decoded bytes, not characters of the string, and is compared only after decoding
// succeeds. Without it, a decoded value of whatever size is accepted.
ReadResult<std::vector<uint8_t>> hex_bytes_from_json(const Json& j, std::optional<size_t> length) {
  if (!j.is_string()) return read_error("invalid type: " + json_type_text(j) + ", expected a hex string");
  auto b = vyn_prover::detail::hex_decode(j.get_ref<const std::string&>());
  if (!b) return read_error(b.error());
  if (length && b->size() != *length)
    return read_error("invalid length " + std::to_string(b->size()) + ", expected " + std::to_string(*length) + " bytes");
  return std::move(*b);
}

void Codec<varnak2::ProofWithPublicInputs>::to_json(Json& j, const varnak2::ProofWithPublicInputs& v) {
  // The proof's serializer writes into the plain `nlohmann::json` type, whose objects are kept
  // sorted by key. Converting afterwards therefore gives `j` its members in key order, not in the
  // order the serializer set them.
  nlohmann::json plain;
  varnak2::to_json(plain, v);
  j = Json(plain);
}

ReadResult<varnak2::ProofWithPublicInputs> Codec<varnak2::ProofWithPublicInputs>::from_json(const Json& j) {
  // The library's reader reports faults by throwing. They are caught here so that callers see a
  // `ReadResult` like that of the other codecs, and a half-filled proof is dropped with the scope.
  try {
    varnak2::ProofWithPublicInputs p;
    varnak2::from_json(nlohmann::json(j), p);
    return p;
  } catch (const std::exception& e) {
    return read_error(std::string("invalid proof: ") + e.what());
  }
}

void Codec<varnak2::ProofWithPublicInputs>::debug(std::string& out, const varnak2::ProofWithPublicInputs& v) {
  out += fmt::format("ProofWithPublicInputs {{ public_inputs: {} elements, .. }}", v.public_inputs.size());
}

void Codec<vyn_exec::vm::ZorvikContractFunctionCircuitInput>::to_json(Json& j,
                                                                     const vyn_exec::vm::ZorvikContractFunctionCircuitInput& v) {
  j = vyn_exec::vm::to_json(v);
}

ReadResult<vyn_exec::vm::ZorvikContractFunctionCircuitInput> Codec<vyn_exec::vm::ZorvikContractFunctionCircuitInput>::from_json(
    const Json& j) {
  auto v = vyn_exec::vm::contract_call_input_from_json(j);
  if (!v) return read_error(std::move(v.error().message));
  return std::move(*v);
}

void Codec<vyn_exec::vm::ZorvikContractFunctionCircuitInput>::debug(std::string& out,
                                                                   const vyn_exec::vm::ZorvikContractFunctionCircuitInput& v) {
  out += fmt::format("ZorvikContractFunctionCircuitInput {{ inputs: {} elements, outputs: {} elements, cmd_witnesses: {} commands, .. }}",
                     v.inputs.size(), v.outputs.size(), v.cmd_witnesses.size());
}

void Codec<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature>::to_json(
    Json& j, const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& v) {
  vyn_crypto::signature::secp256k1::to_json(j, v);
}

ReadResult<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature>
Codec<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature>::from_json(const Json& j) {
  auto s = vyn_crypto::signature::secp256k1::compressed_signature_from_json(j);
  if (!s) return read_error(s.error().what());
  return *s;
}

void Codec<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature>::debug(
    std::string& out, const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& v) {
  out += vyn_crypto::signature::secp256k1::to_json_string(v);
}

}  // namespace vyn_core::record

namespace vyn_prover::local {

// Lossy on purpose of grouping: the five codes reserved by JSON-RPC get a kind each, and other
// numbers, -32000 and 1 alike, become `ServerError`. Code that must tell those apart has to read
// `code` itself.
ErrorCodeKind ErrorCode::kind() const {
  switch (code) {
    case -32700: return ErrorCodeKind::ParseError;
    case -32600: return ErrorCodeKind::InvalidRequest;
    case -32601: return ErrorCodeKind::MethodNotFound;
    case -32602: return ErrorCodeKind::InvalidParams;
    case -32603: return ErrorCodeKind::InternalError;
    default: return ErrorCodeKind::ServerError;
  }
}

std::string ErrorCode::debug_string() const {
  switch (kind()) {
    case ErrorCodeKind::ParseError: return "ParseError";
    case ErrorCodeKind::InvalidRequest: return "InvalidRequest";
    case ErrorCodeKind::MethodNotFound: return "MethodNotFound";
    case ErrorCodeKind::InvalidParams: return "InvalidParams";
    case ErrorCodeKind::InternalError: return "InternalError";
    case ErrorCodeKind::ServerError: break;
  }
  // Only the catch-all kind prints its number, since the name alone would lose it: code 1 gives
  // `ServerError(1)`.
  return fmt::format("ServerError({})", code);
}

std::string RpcError::debug_string() const {
  // A peer's words: cut, as any text a log may hold.
  std::string out = "RpcError { code: " + code.debug_string() + ", message: \"";
  // Escaping comes after `log_text`, so a cut cannot fall between a backslash and the character it
  // escapes. The message `a"b` is written as `a\"b`.
  for (const char c : util::log_text(message)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\", data: ";
  // With the `replace` handler, invalid UTF-8 is substituted, where the default handler would
  // throw while an error is being described. Indent -1 keeps the text on one line.
  out += data ? "Some(" + util::log_text(data->dump(-1, ' ', false, Json::error_handler_t::replace)) + ")" : std::string("None");
  out += " }";
  return out;
}

// The id keeps its JSON type: the integer 7 is written as `7`, the string "7" with its quotes.
// Strings go through `dump` so that quotes and control characters inside them are escaped.
std::string id_json_text(const Id& id) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::same_as<V, std::string>) return Json(v).dump(-1, ' ', false, Json::error_handler_t::replace);
        else if constexpr (std::same_as<V, int64_t>) return std::to_string(v);
        else return "null";
      },
      id.value);
}

namespace detail {

// `params_text` is spliced in unchanged, so it must already be one complete JSON value; when
// absent the member is left out altogether. Method `ping` without parameters and with id 7 gives
// `{"jsonrpc":"2.0","method":"ping","id":7}`.
std::string envelope_text(std::string_view method, const std::optional<std::string>& params_text, const Id& id) {
  std::string out;
  // Just a size hint: the fixed pieces and the method's quotes take 45 characters. A longer id or
  // an escaped name makes the string grow.
  out.reserve(48 + method.size() + (params_text ? params_text->size() : 0));
  out += R"({"jsonrpc":"2.0","method":)";
  out += Json(method).dump();
  if (params_text) {
    out += R"(,"params":)";
    out += *params_text;
  }
  out += R"(,"id":)";
  out += id_json_text(id);
  out += '}';
  return out;
}

namespace {

ProviderResult<Id> read_id(const Json& j) {
  if (j.is_string()) return Id{j.get<std::string>()};
  // The parser stores non-negative integers as unsigned, so the upper bound is tested before
  // converting: 9223372036854775807 is accepted, while one more would not fit `int64_t` and is
  // refused. A float such as 1.0 is no integer and is refused too.
  if (j.is_number_integer() && (!j.is_number_unsigned() || j.get<uint64_t>() <= uint64_t(INT64_MAX)))
    return Id{j.get<int64_t>()};
  if (j.is_null()) return Id{nullptr};
  return std::unexpected(ProviderError::json("data did not match any variant of untagged enum Id at id"));
}

}  // namespace

// `payload` and `is_error` are written only on success, but `id` is set as soon as it is read, so
// it may be filled although an error is returned. A reply without an id is not refused here; `id`
// then keeps the caller's value.
ProviderResult<void> parse_reply_object(std::string_view body, const vyn_rollup_utils::rpc::JsonBounds& bounds,
                                        std::optional<Id>& id, Json& payload, bool& is_error) {
  auto parsed = vyn_rollup_utils::rpc::read_reply_ordered_json(body, bounds);
  if (!parsed) return std::unexpected(ProviderError::json(parsed.error()));
  Json& j = *parsed;
  if (!j.is_object())
    return std::unexpected(ProviderError::json("invalid type: " + vyn_core::record::json_type_text(j) + ", expected struct RpcResponse"));
  // The members by name, as the readers have always met them (and named the first
  // unknown one); the admission bounds how many there are.
  auto& members = j.get_ref<Json::object_t&>();
  std::vector<Json::object_t::value_type*> by_name;
  by_name.reserve(members.size());
  for (auto& m : members) by_name.push_back(&m);
  // Sorting pointers leaves the members in place and fixes the visiting order: `error`, `id`,
  // `jsonrpc`, `result`. A reply holding both outcomes thus takes `error` first and then reports
  // `result` as the unknown field, wherever the peer put them.
  std::sort(by_name.begin(), by_name.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  Json* version = nullptr;
  Json* result = nullptr;
  Json* error = nullptr;
  for (auto* m : by_name) {
    const std::string& k = m->first;
    if (k == "jsonrpc") version = &m->second;
    else if (k == "id") {
      auto v = read_id(m->second);
      if (!v) return std::unexpected(std::move(v.error()));
      id = std::move(*v);
    } else if (k == "result" && !error) result = &m->second;
    else if (k == "error" && !result) error = &m->second;
    else
      return std::unexpected(ProviderError::json("unknown field `" + k + "`, expected one of `jsonrpc`, `id`, " +
                                                 (result ? std::string("`result`") : error ? std::string("`error`")
                                                                                           : std::string("`result`, `error`"))));
  }
  if (!version) return std::unexpected(ProviderError::json("missing field `jsonrpc`"));
  if (!version->is_string())
    return std::unexpected(ProviderError::json("invalid type: " + vyn_core::record::json_type_text(*version) +
                                               ", expected the string \"2.0\" at jsonrpc"));
  if (version->get_ref<const std::string&>() != Version::text)
    return std::unexpected(ProviderError::json("unknown variant `" + version->get<std::string>() + "`, expected `2.0` at jsonrpc"));
  if (!result && !error)
    return std::unexpected(ProviderError::json("no case of ResponseResult found: expected `result` or `error`"));
  is_error = error != nullptr;
  // The pointers lead into `parsed`, which ends with this function, so the chosen value is moved
  // out.
  payload = std::move(is_error ? *error : *result);
  return {};
}

ProviderError result_decode_error(const vyn_core::record::ReadError& e) {
  // `prepend` changes the error, hence the copy of the const argument. The added step makes the
  // reported path start at the reply's `result` member.
  vyn_core::record::ReadError copy = e;
  copy.prepend("result");
  return ProviderError::json(copy.what());
}

// Unlike the envelope, the error object may carry further members, which are ignored. `code` and
// `message` are required, and the first fault found is returned with the suffix ` at error`.
ProviderResult<RpcError> read_rpc_error(const Json& j) {
  auto bad = [](std::string m) { return std::unexpected(ProviderError::json(std::move(m) + " at error")); };
  if (!j.is_object()) return bad("invalid type: " + vyn_core::record::json_type_text(j) + ", expected struct RpcError");
  RpcError out;
  auto code = j.find("code");
  if (code == j.end()) return bad("missing field `code`");
  if (!code->is_number_integer() || (code->is_number_unsigned() && code->get<uint64_t>() > uint64_t(INT64_MAX)))
    return bad("invalid type: " + vyn_core::record::json_type_text(*code) + ", expected i64 at code");
  out.code.code = code->get<int64_t>();
  auto message = j.find("message");
  if (message == j.end()) return bad("missing field `message`");
  if (!message->is_string()) return bad("invalid type: " + vyn_core::record::json_type_text(*message) + ", expected a string at message");
  out.message = message->get<std::string>();
  auto data = j.find("data");
  // A `data` of null counts as absent, so `debug_string` prints `None` for both.
  if (data != j.end() && !data->is_null()) out.data = *data;
  return out;
}

}  // namespace detail

}  // namespace vyn_prover::local
