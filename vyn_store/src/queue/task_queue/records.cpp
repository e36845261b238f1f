/*
 * Names the Redis keys of the task queue and converts its records, TaskId, VJob and VJobStatus,
 * between memory, bytes and text. The binary decoders read fields in exactly the order the
 * encoders write them, stop at the first failure and refuse leftover bytes, so encoder and decoder
 * have to change together. VJob also has a JSON form, whose reader is more lenient about missing
 * fields. The status methods change the object in memory only; storing the result is up to the
 * caller.
 */
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "util/log_text.hpp"
#include "vyn_core/data/verifier_data.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace vyn_store::queue::task_queue {

namespace {

TaskStoreError decode_error(std::string_view context, const util::DecodeError& e) {
  return TaskStoreError::with_cause(TaskStoreErrorKind::Decode, context, e.what());
}

// Wraps text in quotes for debug output. The backslash is escaped along with the quote, so that a
// backslash at the end of the text can't be taken for an escape of the closing quote.
std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Enums are written as their numbers, so renumbering one changes the meaning of JSON already
// written.
vyn_core::record::Json job_id_json(const VProvingJobDataID& id) {
  vyn_core::record::Json j = vyn_core::record::Json::object();
  j["topic"] = static_cast<uint8_t>(id.topic);
  j["goal_id"] = id.goal_id;
  j["circuit_type"] = static_cast<uint8_t>(id.circuit_type);
  j["group_id"] = id.group_id;
  j["sub_group_id"] = id.sub_group_id;
  j["task_index"] = id.task_index;
  j["data_type"] = static_cast<uint8_t>(id.data_type);
  j["data_index"] = id.data_index;
  return j;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- keys and clock -----------------------------------------------------------------------

std::string layers_zset_key() { return std::string(TASKS_PREFIX) + ":layers_zset"; }
// All names here start with TASKS_PREFIX, and nothing stores them elsewhere in this code: they are
// rebuilt on each call from the checkpoint or layer id, and a changed format would leave existing
// entries unreachable.
std::string job_graph_history_key() { return std::string(TASKS_PREFIX) + ":job_graph_history"; }
std::string job_graph_key(uint64_t checkpoint_id) {
  return fmt::format("{}:{}:graph", TASKS_PREFIX, checkpoint_id);
}
std::string layer_queue_name(const TaskId& layer) { return fmt::format("{}:{}:rsmq", TASKS_PREFIX, layer.to_string()); }
QueueId layer_queue_id(const TaskId& layer) { return QueueId::named(layer_queue_name(layer)); }

// Whole seconds and the rest are converted separately, and fractions of a millisecond are cut off:
// 12.3456789 s gives 12 * 1000 + 345678900 / 1000000 = 12345. This is wall-clock time, which can
// be set back, so a later stamp may be smaller than an earlier one and an unsigned difference
// would wrap.
uint64_t current_timestamp_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) std::abort();  // a clock before the epoch breaks every time stamp here
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<uint64_t>(secs.count()) * 1000 + static_cast<uint64_t>(nanos.count()) / 1000000;
}

// ---- TaskId ------------------------------------------------------------------------------------

void encode_task_id(util::ByteWriter& w, const TaskId& id) {
  // The id is written as a byte string with a length in front, although the length is always 16;
  // decode_task_id insists on it.
  w.put_len(16);
  w.put_bytes(id.uuid.bytes);
}

std::array<uint8_t, 24> task_id_bytes(const TaskId& id) {
  // Builds the length prefix by hand: the first byte is 16 and the other seven are zero, which is
  // 16 as a 64-bit number with the lowest byte first. The id follows from byte 8, for 24 bytes in
  // all.
  std::array<uint8_t, 24> out{16};
  std::copy(id.uuid.bytes.begin(), id.uuid.bytes.end(), out.begin() + 8);
  return out;
}

// Leaves the reader just behind the id and doesn't look at what follows, so it can be used in the
// middle of a larger record. Where the id is the whole input, task_id_from_bytes adds the check
// for leftover bytes.
util::DecodeResult<TaskId> decode_task_id(util::ByteReader& r) {
  auto n = r.get_u64();
  if (!n) return std::unexpected(n.error());
  if (*n != 16)
    return std::unexpected(util::DecodeError{util::DecodeErrorKind::InvalidValue,
                                             "TaskId of " + std::to_string(*n) + " bytes, expected 16"});
  auto b = r.get_bytes(16);
  if (!b) return std::unexpected(b.error());
  TaskId id;
  std::copy(b->begin(), b->end(), id.uuid.bytes.begin());
  return id;
}

TaskStoreResult<TaskId> task_id_from_bytes(std::span<const uint8_t> bytes) {
  util::ByteReader r(bytes);
  auto id = decode_task_id(r);
  if (id) {
    // Leftover bytes turn a decoded id into a failure, so both kinds of error leave through the
    // one return below.
    if (auto f = r.finish(); !f) id = std::unexpected(f.error());
  }
  if (!id) return std::unexpected(decode_error("invalid layer id", id.error()));
  return *id;
}

// Accepts just the 36-character form with dashes, in upper or lower case; braces and other
// spellings give nullopt.
std::optional<TaskId> parse_task_id(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  TaskId id;
  size_t k = 0;
  // The step depends on the character: a dash moves i by 1, a digit pair by 2. The groups before
  // each dash have an even length, so a pair never straddles one, and the last pair starts at 34,
  // which keeps text[i + 1] in range. The 32 digits fill exactly 16 bytes; "3f" becomes 3 * 16 +
  // 15 = 63.
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.uuid.bytes[k++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return id;
}

// ---- VJob ------------------------------------------------------------------------------------

void VJob::encode(util::ByteWriter& w) const {
  job_id.encode(w);
  encode_task_id(w, layer_id);
  if (parent) {
    w.put_u8(1);
    parent->encode(w);
  } else {
    w.put_u8(0);
  }
  w.put_string(msg_id);
}

kvv::Bytes VJob::to_bytes() const {
  util::ByteWriter w;
  // Exact size: 24 for the job id, 24 for the layer id, 1 for the parent tag and 8 for the length
  // of msg_id make 57. A 10-byte msg_id and a parent bring it to 57 + 10 + 24 = 91.
  w.reserve(57 + msg_id.size() + (parent ? 24 : 0));
  encode(w);
  return std::move(w).take();
}

TaskStoreResult<VJob> VJob::from_bytes(std::span<const uint8_t> bytes) {
  constexpr std::string_view ctx = "Failed to decode VJob";
  util::ByteReader r(bytes);
  VJob job;
  auto id = VProvingJobDataID::decode(r);
  if (!id) return std::unexpected(decode_error(ctx, id.error()));
  job.job_id = *id;
  auto layer = decode_task_id(r);
  if (!layer) return std::unexpected(decode_error(ctx, layer.error()));
  job.layer_id = *layer;
  auto tag = r.get_u8();
  if (!tag) return std::unexpected(decode_error(ctx, tag.error()));
  // Only 0 and 1 are valid tags. Taking another value for "no parent" would let a damaged record
  // pass and shift the meaning of the bytes after it.
  if (*tag == 1) {
    auto p = VProvingJobDataID::decode(r);
    if (!p) return std::unexpected(decode_error(ctx, p.error()));
    job.parent = *p;
  } else if (*tag != 0) {
    return std::unexpected(decode_error(
        ctx, util::DecodeError{util::DecodeErrorKind::InvalidValue, "option tag " + std::to_string(*tag)}));
  }
  auto msg = r.get_string();
  if (!msg) return std::unexpected(decode_error(ctx, msg.error()));
  job.msg_id = std::move(*msg);
  if (auto f = r.finish(); !f) return std::unexpected(decode_error(ctx, f.error()));
  return job;
}

vyn_core::record::Json VJob::to_json() const {
  vyn_core::record::Json j = vyn_core::record::Json::object();
  j["job_id"] = job_id_json(job_id);
  j["layer_id"] = layer_id.to_string();
  // A job without a parent gets an explicit null, so the key is present in every record.
  j["parent"] = parent ? job_id_json(*parent) : vyn_core::record::Json(nullptr);
  j["msg_id"] = msg_id;
  return j;
}

std::string VJob::to_json_text() const { return to_json().dump(); }

TaskStoreResult<VJob> VJob::from_json_text(std::string_view text) {
  // The parse refuses repeated keys; the reading works on the plain form.
  auto checked = vyn_core::parse_json_no_duplicate_keys(text);
  if (!checked) return std::unexpected(TaskStoreError{TaskStoreErrorKind::Decode, checked.error().message});
  try {
    return from_json(nlohmann::json::parse(text));
  } catch (const std::exception& e) {
    return std::unexpected(TaskStoreError{TaskStoreErrorKind::Decode, e.what()});
  }
}

// Takes an object or an array in the order of NAMES. job_id and layer_id are required; parent and
// msg_id may be missing, though an array needs at least three elements and so can leave out only
// msg_id. Unknown object keys are ignored. Wrong types inside a job id throw in get and come back
// as Decode errors through the catch.
TaskStoreResult<VJob> VJob::from_json(const nlohmann::json& j) {
  auto fail = [](std::string m) { return std::unexpected(TaskStoreError{TaskStoreErrorKind::Decode, std::move(m)}); };
  try {
    const nlohmann::json* fields[4] = {nullptr, nullptr, nullptr, nullptr};
    static constexpr const char* NAMES[4] = {"job_id", "layer_id", "parent", "msg_id"};
    if (j.is_array()) {
      if (j.size() < 3 || j.size() > 4)
        return fail("invalid length " + std::to_string(j.size()) + ", expected struct VJob with 4 elements");
      for (size_t i = 0; i < j.size(); ++i) fields[i] = &j[i];
    } else if (j.is_object()) {
      for (size_t i = 0; i < 4; ++i)
        if (auto it = j.find(NAMES[i]); it != j.end()) fields[i] = &*it;
      for (size_t i = 0; i < 2; ++i)
        if (!fields[i]) return fail(std::string("missing field `") + NAMES[i] + "`");
    } else {
      return fail(std::string("invalid type: ") + j.type_name() + ", expected struct VJob");
    }
    VJob job;
    job.job_id = fields[0]->get<VProvingJobDataID>();
    if (!fields[1]->is_string()) return fail("invalid type: expected a layer id string");
    auto layer = parse_task_id(fields[1]->get_ref<const std::string&>());
    if (!layer) return fail("invalid layer id " + util::log_text(fields[1]->dump()));
    job.layer_id = *layer;
    // A null parent and a missing one both mean no parent. msg_id is stricter: it may be missing,
    // but a null fails the string test below.
    if (fields[2] && !fields[2]->is_null()) job.parent = fields[2]->get<VProvingJobDataID>();
    if (fields[3]) {
      if (!fields[3]->is_string()) return fail("invalid type: expected a msg_id string");
      job.msg_id = fields[3]->get<std::string>();
    }
    return job;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string VJob::display() const {
  return "Job(" + job_id.debug_string() + " layer:" + layer_id.to_string() + ")";
}

std::string VJob::debug_string() const {
  return fmt::format("VJob {{ job_id: {}, layer_id: {}, parent: {}, msg_id: {} }}", job_id.debug_string(),
                     layer_id.debug_string(), parent ? "Some(" + parent->debug_string() + ")" : std::string("None"),
                     quote_text(msg_id));
}

// ---- VJobStatus ---------------------------------------------------------------------------------

std::string_view status_name(Status s) { return s == Status::Processing ? "Processing" : "Completed"; }

VJobStatus VJobStatus::new_processing(const VProvingJobDataID& id, std::string_view worker_id) {
  return VJobStatus{id, Status::Processing, std::string(worker_id), current_timestamp_millis(), std::nullopt};
}

// Keeps worker_id and start_time, so the record still shows who did the job and since when. A
// second call would move end_time forward to the new time.
void VJobStatus::mark_completed() {
  status = Status::Completed;
  end_time = current_timestamp_millis();
}

// Hands the same job to another worker. The start time begins anew, so the time spent by the
// previous worker doesn't count, and end_time is cleared because a job in Processing has none.
void VJobStatus::reset_for_reclaim(std::string_view new_worker) {
  status = Status::Processing;
  worker_id = std::string(new_worker);
  start_time = current_timestamp_millis();
  end_time.reset();
}

TaskStoreResult<kvv::Bytes> VJobStatus::to_bytes() const {
  util::ByteWriter w;
  // Upper bound: 24 for the id, 4 for the status, 1 + 8 for the worker flag and length, 8 for
  // start_time and 1 + 8 for end_time make 54. Without worker and end time 38 bytes are written.
  w.reserve(54 + (worker_id ? worker_id->size() : 0));
  id.encode(w);
  w.put_u32(static_cast<uint32_t>(status));
  w.put_bool(worker_id.has_value());
  if (worker_id) w.put_string(*worker_id);
  w.put_u64(start_time);
  w.put_bool(end_time.has_value());
  if (end_time) w.put_u64(*end_time);
  return std::move(w).take();
}

TaskStoreResult<VJobStatus> VJobStatus::from_bytes(std::span<const uint8_t> bytes) {
  constexpr std::string_view ctx = "Failed to deserialize VJobStatus";
  util::ByteReader r(bytes);
  VJobStatus s;
  auto id = VProvingJobDataID::decode(r);
  if (!id) return std::unexpected(decode_error(ctx, id.error()));
  s.id = *id;
  auto st = r.get_u32();
  if (!st) return std::unexpected(decode_error(ctx, st.error()));
  // The range test has to precede the cast, since status_name shows every value other than
  // Processing as Completed and would hide a bad one.
  if (*st > 1)
    return std::unexpected(decode_error(ctx, util::DecodeError{util::DecodeErrorKind::InvalidValue,
                                                               "status index " + std::to_string(*st)}));
  s.status = static_cast<Status>(*st);
  auto has_worker = r.get_bool();
  if (!has_worker) return std::unexpected(decode_error(ctx, has_worker.error()));
  if (*has_worker) {
    auto w = r.get_string();
    if (!w) return std::unexpected(decode_error(ctx, w.error()));
    s.worker_id = std::move(*w);
  }
  auto start = r.get_u64();
  if (!start) return std::unexpected(decode_error(ctx, start.error()));
  s.start_time = *start;
  auto has_end = r.get_bool();
  if (!has_end) return std::unexpected(decode_error(ctx, has_end.error()));
  if (*has_end) {
    auto e = r.get_u64();
    if (!e) return std::unexpected(decode_error(ctx, e.error()));
    s.end_time = *e;
  }
  if (auto f = r.finish(); !f) return std::unexpected(decode_error(ctx, f.error()));
  return s;
}

std::string VJobStatus::debug_string() const {
  return fmt::format("VJobStatus {{ id: {}, status: {}, worker_id: {}, start_time: {}, end_time: {} }}",
                     id.debug_string(), status_name(status),
                     worker_id ? "Some(" + quote_text(*worker_id) + ")" : std::string("None"), start_time,
                     end_time ? "Some(" + std::to_string(*end_time) + ")" : std::string("None"));
}

}  // namespace vyn_store::queue::task_queue
