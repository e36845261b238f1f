/*
 * Converts proving job ids between their struct, a fixed 24-byte form, JSON and readable text. The
 * byte form is the base for hex, storage and streams: writers go through to_fixed_bytes and
 * readers through try_from_byte_vec, which checks length and enum values. JSON has its own path,
 * with each member checked for width and range by name. ProvingJobDataId puts a checkpoint id in
 * front of the same 24 bytes.
 */
#include "vyn_core/job/id.hpp"

#include <concepts>
#include <nlohmann/json.hpp>
#include <ostream>

#include "vyn_core/data/record_codec.hpp"

namespace vyn_core {

namespace {

// Writes the low width bytes of v, least significant first, and drops any higher ones, so width
// has to fit the field. get_le must be given the same width.
void put_le(uint8_t* out, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get_le(const uint8_t* in, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint64_t(in[i]) << (8 * i);
  return v;
}

// The order is part of the format: from_json uses the index both as the position in the array form
// and to look up the name in the object form.
constexpr const char* FIELD_NAMES[8] = {"topic",      "goal_id",    "circuit_type", "group_id",
                                        "sub_group_id", "task_index", "data_type",   "data_index"};

// A member is an unsigned integer of its width and nothing else: read leniently, -1,
// 2^32 in a 32-bit member or 1.5 would each be another id's number, and one id would
// have many JSON forms.
template <std::unsigned_integral U>
U read_member(const nlohmann::json& v, const char* name) {
  auto r = record::Codec<U>::from_json(record::Json(v));
  if (!r) {
    // Puts the member's name into the error, so the message shows which of the eight values was
    // refused.
    r.error().prepend(name);
    throw nlohmann::json::other_error::create(501, r.error().what(), &v);
  }
  return *r;
}

template <class E>
E read_enum_member(const nlohmann::json& v, const char* name) {
  // Two checks in turn: 256 fails here because it does not fit a byte, while a byte that matches
  // no enum value fails in the conversion below.
  const uint8_t b = read_member<uint8_t>(v, name);
  auto e = enum_from_u8<E>(b);
  if (!e) throw nlohmann::json::other_error::create(501, invalid_enum_value_text<E>(b) + " at " + name, &v);
  return *e;
}

}  // namespace

// The layout is topic at 0, goal_id at 1 to 8, circuit_type at 9, group_id at 10 to 13,
// sub_group_id at 14 to 17, task_index at 18 to 21, data_type at 22 and data_index at 23. Integers
// are little-endian, so sorting these bytes does not sort ids by number.
std::array<uint8_t, 24> VProvingJobDataID::to_fixed_bytes() const {
  std::array<uint8_t, 24> b{};
  b[0] = to_u8(topic);
  put_le(&b[1], goal_id, 8);
  b[9] = to_u8(circuit_type);
  put_le(&b[10], group_id, 4);
  put_le(&b[14], sub_group_id, 4);
  put_le(&b[18], task_index, 4);
  b[22] = to_u8(data_type);
  b[23] = data_index;
  return b;
}

CoreResult<VProvingJobDataID> VProvingJobDataID::try_from_byte_vec(std::span<const uint8_t> b) {
  // An exact length is required before any byte is read. After that only the three enum bytes can
  // fail, since the integer fields accept every value.
  if (b.size() != SIZE)
    return std::unexpected(CoreError{CoreErrorKind::InvalidLength, "invalid byte length for proving job data id"});
  auto topic = enum_from_u8<VJobTopic>(b[0]);
  if (!topic) return std::unexpected(CoreError{CoreErrorKind::InvalidValue, "Invalid VJobTopic value: " + std::to_string(b[0])});
  auto circuit = circuit_type_try_from(b[9]);
  if (!circuit) return std::unexpected(std::move(circuit.error()));
  auto dtype = enum_from_u8<ProvingJobDataType>(b[22]);
  if (!dtype)
    return std::unexpected(CoreError{CoreErrorKind::InvalidValue, "Invalid ProvingJobDataType value: " + std::to_string(b[22])});
  return VProvingJobDataID{*topic,
                           get_le(&b[1], 8),
                           *circuit,
                           static_cast<uint32_t>(get_le(&b[10], 4)),
                           static_cast<uint32_t>(get_le(&b[14], 4)),
                           static_cast<uint32_t>(get_le(&b[18], 4)),
                           *dtype,
                           b[23]};
}

std::string VProvingJobDataID::to_hex_string() const { return kvv::to_hex(to_fixed_bytes()); }

std::string VProvingJobDataID::to_display_string() const {
  return fmt::format(
      "VJob[topic={}(0x{:02X}), goal={} (0x{:016X}), circuit={}(0x{:02X}, gid=0x{:08X}), group=0x{:08X}, "
      "subgroup=0x{:08X}, task=0x{:08X}, dtype={}(0x{:02X}), didx=0x{:02X}]",
      name(topic), to_u8(topic), goal_id, goal_id, name(circuit_type), to_u8(circuit_type),
      uint32_t{0xCF00} | to_u8(circuit_type), group_id, sub_group_id, task_index, name(data_type), to_u8(data_type),
      data_index);
}

std::string VProvingJobDataID::debug_string() const {
  return fmt::format(
      "VProvingJobDataID {{ topic: {}, goal_id: {}, circuit_type: {}, group_id: {}, sub_group_id: {}, task_index: {}, "
      "data_type: {}, data_index: {} }}",
      name(topic), goal_id, name(circuit_type), group_id, sub_group_id, task_index, name(data_type), data_index);
}

// Works out the id of the input for the parent node. Copying first keeps topic, goal_id and
// group_id, while the other fields are set anew. Each step up adds one to sub_group_id and halves
// task_index.
VProvingJobDataID VProvingJobDataID::get_tree_parent_proof_input_id() const {
  VProvingJobDataID p = *this;
  p.circuit_type = tree_parent_circuit_type(circuit_type);
  p.sub_group_id = sub_group_id + 1;
  // Siblings meet in one parent: task indexes 4 and 5 both give 2, and 0 and 1 give 0.
  p.task_index = task_index >> 1;
  p.data_type = ProvingJobDataType::InputWitness;
  p.data_index = 0;
  return p;
}

kvv::KVVResult<kvv::Bytes> VProvingJobDataID::to_bytes() const {
  auto b = to_fixed_bytes();
  return kvv::Bytes(b.begin(), b.end());
}

kvv::KVVResult<VProvingJobDataID> VProvingJobDataID::from_bytes(kvv::BytesView bytes) {
  auto id = try_from_byte_vec(bytes);
  if (!id) return std::unexpected(kvv::KVVError{kvv::KVVErrorKind::Decode, id.error().message});
  return *id;
}

void VProvingJobDataID::encode(util::ByteWriter& w) const {
  auto b = to_fixed_bytes();
  w.put_bytes(b);
}

util::DecodeResult<VProvingJobDataID> VProvingJobDataID::decode(util::ByteReader& r) {
  auto b = r.get_bytes(SIZE);
  // A short read is reported for the struct as a whole, without saying which member was cut off.
  // The length is the constant SIZE, not a number read from the stream.
  if (!b) return std::unexpected(util::DecodeError{util::DecodeErrorKind::UnexpectedEnd, "struct VProvingJobDataID with 8 elements"});
  auto id = try_from_byte_vec(*b);
  if (!id) return std::unexpected(util::DecodeError{util::DecodeErrorKind::InvalidValue, id.error().message});
  return *id;
}

// Enums are written as their numbers, which is what read_enum_member expects. The keys are spelled
// out here and must stay equal to FIELD_NAMES, or from_json will report them missing.
void to_json(nlohmann::json& j, const VProvingJobDataID& id) {
  j = nlohmann::json::object();
  j["topic"] = to_u8(id.topic);
  j["goal_id"] = id.goal_id;
  j["circuit_type"] = to_u8(id.circuit_type);
  j["group_id"] = id.group_id;
  j["sub_group_id"] = id.sub_group_id;
  j["task_index"] = id.task_index;
  j["data_type"] = to_u8(id.data_type);
  j["data_index"] = id.data_index;
}

// Accepts an array of exactly eight values in FIELD_NAMES order, or an object with those names in
// any order. Both forms are first gathered into fields, so the checks below are shared. Additional
// object members are ignored, but an absent one is an error.
void from_json(const nlohmann::json& j, VProvingJobDataID& id) {
  nlohmann::json fields[8];
  if (j.is_array()) {
    if (j.size() != 8)
      throw nlohmann::json::other_error::create(
          501, "invalid length " + std::to_string(j.size()) + ", expected struct VProvingJobDataID with 8 elements", &j);
    for (size_t i = 0; i < 8; ++i) fields[i] = j[i];
  } else if (j.is_object()) {
    for (size_t i = 0; i < 8; ++i) {
      auto it = j.find(FIELD_NAMES[i]);
      if (it == j.end())
        throw nlohmann::json::other_error::create(501, std::string("missing field `") + FIELD_NAMES[i] + "`", &j);
      fields[i] = *it;
    }
  } else {
    throw nlohmann::json::type_error::create(
        302, std::string("invalid type: ") + j.type_name() + ", expected struct VProvingJobDataID", &j);
  }
  // Filled as a local and copied to id at the end, so an exception from any member leaves the
  // caller's id untouched.
  VProvingJobDataID out;
  out.topic = read_enum_member<VJobTopic>(fields[0], FIELD_NAMES[0]);
  out.goal_id = read_member<uint64_t>(fields[1], FIELD_NAMES[1]);
  out.circuit_type = read_enum_member<ProvingJobCircuitType>(fields[2], FIELD_NAMES[2]);
  out.group_id = read_member<uint32_t>(fields[3], FIELD_NAMES[3]);
  out.sub_group_id = read_member<uint32_t>(fields[4], FIELD_NAMES[4]);
  out.task_index = read_member<uint32_t>(fields[5], FIELD_NAMES[5]);
  out.data_type = read_enum_member<ProvingJobDataType>(fields[6], FIELD_NAMES[6]);
  out.data_index = read_member<uint8_t>(fields[7], FIELD_NAMES[7]);
  id = out;
}

std::ostream& operator<<(std::ostream& os, const VProvingJobDataID& id) { return os << id.to_display_string(); }

// The record is 32 bytes: checkpoint_id in the first 8, little-endian, then the 24 bytes of
// job_id.
kvv::KVVResult<kvv::Bytes> ProvingJobDataId::to_bytes() const {
  kvv::Bytes b(32);
  put_le(b.data(), checkpoint_id, 8);
  auto id = job_id.to_fixed_bytes();
  std::copy(id.begin(), id.end(), b.begin() + 8);
  return b;
}

kvv::KVVResult<ProvingJobDataId> ProvingJobDataId::from_bytes(kvv::BytesView bytes) {
  if (bytes.size() != 32)
    return std::unexpected(kvv::KVVError{kvv::KVVErrorKind::Decode, "invalid byte length for proving job data id"});
  // After the check for 32 bytes, 24 remain past the checkpoint id, exactly the length
  // try_from_byte_vec demands. Without that check, subspan(8) on a shorter view would be
  // undefined.
  auto id = VProvingJobDataID::try_from_byte_vec(bytes.subspan(8));
  if (!id) return std::unexpected(kvv::KVVError{kvv::KVVErrorKind::Decode, id.error().message});
  return ProvingJobDataId{get_le(bytes.data(), 8), *id};
}

std::string ProvingJobDataId::debug_string() const {
  return fmt::format("ProvingJobDataId {{ checkpoint_id: {}, job_id: {} }}", checkpoint_id, job_id.debug_string());
}

}  // namespace vyn_core
