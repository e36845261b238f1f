/*
 * Turns telemetry records and job ids into JSON, reads them back with errors that name the
 * offending member, and renders them as debug text. Each reader follows one path: record_members
 * lines up an object or a positional array with a list of names, then required or optional_member
 * runs a value reader per slot, and TRY_ASSIGN returns the first error. Errors start with an empty
 * path and gain a member name or list index at each level on the way out. Enum texts come from
 * three constant tables shared by the writers, readers and debug forms. The order of a name list
 * is also the order of the positional form, so it is part of the wire format.
 */
#include "vyn_api_services/models/models.hpp"

#include <array>

#include <fmt/format.h>

namespace vyn_api_services::models {

namespace {

// The position in both arrays is the numeric value of the enumerator, since lookups index with
// size_t(v) and from_text casts the index back with E(i). Reordering an enum without its table
// would silently swap texts. E is not used by any member; it ties a table to its enum so that
// from_text can deduce the return type.
template <class E, size_t N>
struct EnumTable {
  // Wire texts, as written to JSON and matched on reading.
  std::array<std::string_view, N> texts;
  // Names used in debug output, for example Guta where the wire text is GUTA.
  std::array<std::string_view, N> names;
  std::string_view type_name;
};

constexpr EnumTable<WorkerEventStatus, 4> STATUS{{"PENDING", "PROCESSING", "COMPLETED", "FAILED"},
                                                 {"Pending", "Processing", "Completed", "Failed"},
                                                 "WorkerEventStatus"};
constexpr EnumTable<WorkerEventSource, 2> SOURCE{{"COORDINATOR", "REALM"}, {"Coordinator", "Realm"},
                                                 "WorkerEventSource"};
constexpr EnumTable<UserEventTxType, 3> TX_TYPE{{"REGISTER_USER", "DEPLOY_CONTRACT", "GUTA"},
                                                {"RegisterUser", "DeployContract", "Guta"},
                                                "UserEventTxType"};

// Compares the whole text byte by byte, so case and trailing spaces count: "PROCESSING" gives
// index 1 and thus E(1), while "processing" gives nullopt.
template <class E, size_t N>
std::optional<E> from_text(const EnumTable<E, N>& t, std::string_view s) {
  for (size_t i = 0; i < N; ++i)
    if (t.texts[i] == s) return E(i);
  return std::nullopt;
}

// Lists the accepted texts in table order. For "realm" against SOURCE the result is: unknown
// variant `realm`, expected one of `COORDINATOR`, `REALM`.
template <class E, size_t N>
std::string unknown_variant(const EnumTable<E, N>& t, std::string_view s) {
  std::string out = fmt::format("unknown variant `{}`, expected one of ", s);
  // The separator is put before each text but the first, so i == 0 adds none and no trailing comma
  // needs removing.
  for (size_t i = 0; i < N; ++i) out += fmt::format("{}`{}`", i ? ", " : "", t.texts[i]);
  return out;
}

// Quotes the value in escaped form, so a text that itself holds a quote stays readable in the
// message, and names the enum instead of listing its texts.
template <class E, size_t N>
std::string invalid_db(const EnumTable<E, N>& t, std::string_view s) {
  return fmt::format("invalid value {} for enum {}", debug_quoted(s), t.type_name);
}

// Times go out with the default suffix of format_rfc3339.
Json time_json(UtcTime t) { return format_rfc3339(t); }

// A realm id as the network numbers realms: never negative.
JsonResult<int64_t> read_realm_id(const Json& j) {
  auto v = read_i64(j);
  // The sign is checked only once the read has succeeded; a failed read falls through and returns
  // its own error. The path is left empty because the callers add the index and the member name.
  if (v && *v < 0)
    return std::unexpected(JsonError{"", fmt::format("invalid value: integer `{}`, expected a realm id", *v)});
  return v;
}

// Writes an empty optional as an explicit null, so the member stays in the object. T must be
// something Json can be built from; ids and times are converted by hand instead.
template <class T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Reads member `name` of a record: required members must be present and not null.
template <class T, class F>
JsonResult<T> required(const Json* m, std::string_view name, F&& read) {
  // A null pointer means the member was not given at all. A JSON null is a given value and goes on
  // to the reader.
  if (!m) return std::unexpected(missing_field(name));
  auto v = read(*m);
  // Prefixes the member name to whatever path the reader has already built, which is how nested
  // errors become worker_events[0].job_id.circuit_type.
  if (!v) return std::unexpected(std::move(v.error().under(name)));
  return std::move(*v);
}

// Absent and null both become an empty optional, so the two cannot be told apart afterwards. A
// value that is present but wrong is still an error and is not treated as absent.
template <class T, class F>
JsonResult<std::optional<T>> optional_member(const Json* m, std::string_view name, F&& read) {
  if (!m || m->is_null()) return std::optional<T>{};
  auto v = read(*m);
  if (!v) return std::unexpected(std::move(v.error().under(name)));
  return std::optional<T>(std::move(*v));
}

// Job id enums travel as numbers, unlike the event enums, which travel as texts. The value must
// first fit a byte and then be a known enumerator; the two failures give different messages.
template <class E>
JsonResult<E> read_job_enum(const Json& j) {
  auto b = read_u8(j);
  if (!b) return std::unexpected(b.error());
  auto e = vyn_core::enum_from_u8<E>(*b);
  if (!e) return std::unexpected(JsonError{"", vyn_core::invalid_enum_value_text<E>(*b)});
  return *e;
}

// Accepts whatever it is given, for free-form metadata. Through optional_member it never sees a
// null, so null metadata is read as no metadata.
JsonResult<Json> read_any(const Json& j) { return j; }

JsonResult<std::string> read_event_id(const Json& j) {
  auto s = read_string(j);
  if (!s) return s;
  // An empty text is an error and not another way to say "no id"; senders without an id leave the
  // member out or write null.
  if (s->empty()) return std::unexpected(JsonError{"", "an event id may not be empty"});
  // The limit counts bytes, not characters, so an id with multi-byte UTF-8 characters reaches it
  // sooner.
  if (s->size() > MAX_EVENT_ID_BYTES)
    return std::unexpected(JsonError{"", fmt::format("an event id has at most {} bytes", MAX_EVENT_ID_BYTES)});
  return s;
}

std::string debug_json(const Json& j) { return j.dump(); }

std::string debug_time(UtcTime t) { return format_rfc3339(t); }

// Assigns the value of a result or returns its error from the enclosing function, which must
// therefore return a std::expected that can take that error. The loop wrapper makes it a single
// statement. A comma outside parentheses, as in a template argument list with two types, would
// split the macro's arguments; the calls here keep their commas inside the parentheses of required
// and optional_member.
#define TRY_ASSIGN(lhs, expr)                                     \
  do {                                                            \
    auto _r = (expr);                                             \
    if (!_r) return std::unexpected(std::move(_r.error()));       \
    lhs = std::move(*_r);                                         \
  } while (0)

}  // namespace

// The value indexes the table directly, so it must be one of the enumerators the table covers. The
// returned view points into a constant table and stays valid for the whole run.
std::string_view to_text(WorkerEventStatus v) { return STATUS.texts[size_t(v)]; }
std::string_view to_text(WorkerEventSource v) { return SOURCE.texts[size_t(v)]; }
std::string_view to_text(UserEventTxType v) { return TX_TYPE.texts[size_t(v)]; }
std::string_view debug_name(WorkerEventStatus v) { return STATUS.names[size_t(v)]; }
std::string_view debug_name(WorkerEventSource v) { return SOURCE.names[size_t(v)]; }
std::string_view debug_name(UserEventTxType v) { return TX_TYPE.names[size_t(v)]; }

// The specializations from here on bind each enum to its table, so generic code such as read_enum
// can be used with the enum type alone. A new enum needs a table and one specialization of each of
// the three templates.
template <>
std::optional<WorkerEventStatus> enum_from_text<WorkerEventStatus>(std::string_view s) {
  return from_text(STATUS, s);
}
template <>
std::optional<WorkerEventSource> enum_from_text<WorkerEventSource>(std::string_view s) {
  return from_text(SOURCE, s);
}
template <>
std::optional<UserEventTxType> enum_from_text<UserEventTxType>(std::string_view s) {
  return from_text(TX_TYPE, s);
}
template <>
std::string unknown_variant_text<WorkerEventStatus>(std::string_view s) {
  return unknown_variant(STATUS, s);
}
template <>
std::string unknown_variant_text<WorkerEventSource>(std::string_view s) {
  return unknown_variant(SOURCE, s);
}
template <>
std::string unknown_variant_text<UserEventTxType>(std::string_view s) {
  return unknown_variant(TX_TYPE, s);
}
template <>
std::string invalid_db_enum_text<WorkerEventStatus>(std::string_view s) {
  return invalid_db(STATUS, s);
}
template <>
std::string invalid_db_enum_text<WorkerEventSource>(std::string_view s) {
  return invalid_db(SOURCE, s);
}
template <>
std::string invalid_db_enum_text<UserEventTxType>(std::string_view s) {
  return invalid_db(TX_TYPE, s);
}

// ---- job ids ----

Json job_id_to_json(const vyn_core::VProvingJobDataID& id) {
  // Members are added in the order in which job_id_from_json lists its names, and Json keeps
  // insertion order when dumped.
  Json j = Json::object();
  // The three enum members are written as their byte values, which read_job_enum expects on the
  // way back.
  j["topic"] = vyn_core::to_u8(id.topic);
  j["goal_id"] = id.goal_id;
  j["circuit_type"] = vyn_core::to_u8(id.circuit_type);
  j["group_id"] = id.group_id;
  j["sub_group_id"] = id.sub_group_id;
  j["task_index"] = id.task_index;
  j["data_type"] = vyn_core::to_u8(id.data_type);
  j["data_index"] = id.data_index;
  return j;
}

// Reads a job id from an object or from an array of eight values. With the array
// [5,18446744073709551615,255,0,0,9,16,255] the 5 is the topic, the next value the goal_id, and
// the final 255 the data_index.
JsonResult<vyn_core::VProvingJobDataID> job_id_from_json(const Json& j) {
  // The positions here are used as f[0] to f[7] below; a name moved or inserted means renumbering
  // those reads and changes what positional senders must write.
  static const std::vector<std::string_view> names = {"topic",        "goal_id",    "circuit_type", "group_id",
                                                      "sub_group_id", "task_index", "data_type",    "data_index"};
  // No minimum length is passed, so a positional id must have all eight values; the event records
  // pass one to allow shorter arrays.
  auto m = record_members(j, "VProvingJobDataID", names);
  if (!m) return std::unexpected(m.error());
  const auto& f = *m;
  vyn_core::VProvingJobDataID id;
  TRY_ASSIGN(id.topic, required<vyn_core::VJobTopic>(f[0], names[0], read_job_enum<vyn_core::VJobTopic>));
  TRY_ASSIGN(id.goal_id, required<uint64_t>(f[1], names[1], read_u64));
  TRY_ASSIGN(id.circuit_type, required<vyn_core::ProvingJobCircuitType>(
                                  f[2], names[2], read_job_enum<vyn_core::ProvingJobCircuitType>));
  TRY_ASSIGN(id.group_id, required<uint32_t>(f[3], names[3], read_u32));
  TRY_ASSIGN(id.sub_group_id, required<uint32_t>(f[4], names[4], read_u32));
  TRY_ASSIGN(id.task_index, required<uint32_t>(f[5], names[5], read_u32));
  TRY_ASSIGN(id.data_type,
             required<vyn_core::ProvingJobDataType>(f[6], names[6], read_job_enum<vyn_core::ProvingJobDataType>));
  TRY_ASSIGN(id.data_index, required<uint8_t>(f[7], names[7], read_u8));
  return id;
}

// Sets just the topic and the circuit type; the remaining members keep the defaults of
// VProvingJobDataID.
vyn_core::VProvingJobDataID fallback_job_id() {
  vyn_core::VProvingJobDataID id;
  id.topic = vyn_core::VJobTopic::GenerateStandardProof;
  id.circuit_type = vyn_core::ProvingJobCircuitType::AddL1Deposit;
  return id;
}

namespace {

// Reads an array element by element and stops at the first bad one, so no partly filled list gets
// out. An empty array gives an empty vector, which callers can tell from an absent list as long as
// they keep the optional.
template <class T, class F>
JsonResult<std::vector<T>> read_list(const Json& j, F&& read_one) {
  if (!j.is_array()) return std::unexpected(invalid_type(j, "a sequence"));
  std::vector<T> out;
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    auto v = read_one(j[i]);
    // Adds the position to the error path, so a failure in the second worker event reads
    // worker_events[1] once the caller has added the member name.
    if (!v) return std::unexpected(std::move(v.error().under_index(i)));
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace

// ---- records ----

Json to_json(const WorkerEvent& e) {
  // The optional members are written as null when empty, so the object has the same thirteen
  // members for every event. Their order matches the name list in worker_event_from_json.
  Json j = Json::object();
  // Json has no conversion for a Uuid in opt_json, so the id is turned into its hyphenated text
  // first.
  j["id"] = e.id ? Json(e.id->to_string()) : Json(nullptr);
  j["realm_id"] = opt_json(e.realm_id);
  j["public_key"] = opt_json(e.public_key);
  j["status"] = to_text(e.status);
  j["source"] = to_text(e.source);
  j["job_id"] = job_id_to_json(e.job_id);
  j["checkpoint_id"] = e.checkpoint_id;
  j["duration"] = opt_json(e.duration);
  j["metadata"] = e.metadata ? *e.metadata : Json(nullptr);
  j["timestamp"] = time_json(e.timestamp);
  j["created_at"] = time_json(e.created_at);
  j["updated_at"] = time_json(e.updated_at);
  // Comes last because the positional form also has it last, where older senders leave it out.
  j["event_id"] = opt_json(e.event_id);
  return j;
}

// user_id and public_key are plain strings here and are required on reading, whereas a worker
// event may lack its public key.
Json to_json(const UserEvent& e) {
  Json j = Json::object();
  j["user_id"] = e.user_id;
  j["public_key"] = e.public_key;
  j["tx_type"] = to_text(e.tx_type);
  j["metadata"] = e.metadata ? *e.metadata : Json(nullptr);
  j["timestamp"] = time_json(e.timestamp);
  j["created_at"] = time_json(e.created_at);
  j["updated_at"] = time_json(e.updated_at);
  j["event_id"] = opt_json(e.event_id);
  return j;
}

// Writes the first five members in every case and the two realm members only when they carry
// something, so a commit without realms looks as it did before they existed.
Json to_json(const CheckpointCommit& c) {
  Json j = Json::object();
  j["checkpoint_id"] = c.checkpoint_id;
  Json jobs = Json::array();
  for (const auto& id : c.completed_jobs) jobs.push_back(job_id_to_json(id));
  j["completed_jobs"] = std::move(jobs);
  j["aggregates"] = c.aggregates;
  j["timestamp"] = time_json(c.timestamp);
  j["event_id"] = opt_json(c.event_id);
  // An empty list and a missing member mean the same to the reader, so leaving it out loses
  // nothing.
  if (!c.realms.empty()) j["realms"] = c.realms;
  if (c.realm_id) j["realm_id"] = *c.realm_id;
  return j;
}

// An absent list and an empty list stay distinct: the first is written as null, the second as [].
// The reader keeps them apart as well.
Json to_json(const TelemetryPayload& p) {
  Json j = Json::object();
  if (p.worker_events) {
    Json a = Json::array();
    for (const auto& e : *p.worker_events) a.push_back(to_json(e));
    j["worker_events"] = std::move(a);
  } else {
    j["worker_events"] = nullptr;
  }
  if (p.user_events) {
    Json a = Json::array();
    for (const auto& e : *p.user_events) a.push_back(to_json(e));
    j["user_events"] = std::move(a);
  } else {
    j["user_events"] = nullptr;
  }
  // Left out altogether when absent, unlike the two event lists. A payload with nothing in it is
  // therefore {"worker_events":null,"user_events":null}.
  if (p.checkpoint_commits) {
    Json a = Json::array();
    for (const auto& c : *p.checkpoint_commits) a.push_back(to_json(c));
    j["checkpoint_commits"] = std::move(a);
  }
  return j;
}

Json to_json(const TelemetryResponse& r) {
  Json j = Json::object();
  j["success"] = r.success;
  j["processed_count"] = r.processed_count;
  return j;
}

JsonResult<WorkerEvent> worker_event_from_json(const Json& j) {
  // The positional form of posts from before the event id holds twelve values.
  static const std::vector<std::string_view> names = {"id",       "realm_id",     "public_key", "status",
                                                      "source",   "job_id",       "checkpoint_id", "duration",
                                                      "metadata", "timestamp",    "created_at", "updated_at",
                                                      "event_id"};
  // The minimum of twelve allows a positional event to stop before event_id; twelve or thirteen
  // values are accepted and fourteen is a length error. Object members with unknown names are
  // ignored.
  auto m = record_members(j, "WorkerEvent", names, names.size() - 1);
  if (!m) return std::unexpected(m.error());
  const auto& f = *m;
  WorkerEvent e;
  // Members are read in list order and the first failure returns, so an event with several faults
  // reports just the earliest one.
  TRY_ASSIGN(e.id, optional_member<Uuid>(f[0], names[0], read_uuid));
  // Takes negative numbers too, because it uses read_i64; the realm ids of a checkpoint commit go
  // through read_realm_id, which refuses them.
  TRY_ASSIGN(e.realm_id, optional_member<int64_t>(f[1], names[1], read_i64));
  TRY_ASSIGN(e.public_key, optional_member<std::string>(f[2], names[2], read_string));
  TRY_ASSIGN(e.status, required<WorkerEventStatus>(f[3], names[3], read_enum<WorkerEventStatus>));
  TRY_ASSIGN(e.source, required<WorkerEventSource>(f[4], names[4], read_enum<WorkerEventSource>));
  // Errors from inside the job id already carry their own member name, and job_id is put in front
  // of it.
  TRY_ASSIGN(e.job_id, required<vyn_core::VProvingJobDataID>(f[5], names[5], job_id_from_json));
  TRY_ASSIGN(e.checkpoint_id, required<int64_t>(f[6], names[6], read_i64));
  TRY_ASSIGN(e.duration, optional_member<int64_t>(f[7], names[7], read_i64));
  TRY_ASSIGN(e.metadata, optional_member<Json>(f[8], names[8], read_any));
  TRY_ASSIGN(e.timestamp, required<UtcTime>(f[9], names[9], read_time));
  TRY_ASSIGN(e.created_at, required<UtcTime>(f[10], names[10], read_time));
  TRY_ASSIGN(e.updated_at, required<UtcTime>(f[11], names[11], read_time));
  TRY_ASSIGN(e.event_id, optional_member<std::string>(f[12], names[12], read_event_id));
  return e;
}

JsonResult<UserEvent> user_event_from_json(const Json& j) {
  static const std::vector<std::string_view> names = {"user_id",   "public_key", "tx_type",   "metadata",
                                                      "timestamp", "created_at", "updated_at", "event_id"};
  // Seven or eight positional values are accepted, the eighth being event_id.
  auto m = record_members(j, "UserEvent", names, names.size() - 1);
  if (!m) return std::unexpected(m.error());
  const auto& f = *m;
  UserEvent e;
  TRY_ASSIGN(e.user_id, required<std::string>(f[0], names[0], read_string));
  TRY_ASSIGN(e.public_key, required<std::string>(f[1], names[1], read_string));
  TRY_ASSIGN(e.tx_type, required<UserEventTxType>(f[2], names[2], read_enum<UserEventTxType>));
  TRY_ASSIGN(e.metadata, optional_member<Json>(f[3], names[3], read_any));
  TRY_ASSIGN(e.timestamp, required<UtcTime>(f[4], names[4], read_time));
  TRY_ASSIGN(e.created_at, required<UtcTime>(f[5], names[5], read_time));
  TRY_ASSIGN(e.updated_at, required<UtcTime>(f[6], names[6], read_time));
  TRY_ASSIGN(e.event_id, optional_member<std::string>(f[7], names[7], read_event_id));
  return e;
}


JsonResult<CheckpointCommit> checkpoint_commit_from_json(const Json& j) {
  // The positional form of commits from before realms were named holds four or five values.
  static const std::vector<std::string_view> names = {"checkpoint_id", "completed_jobs", "aggregates", "timestamp",
                                                      "event_id",      "realms",         "realm_id"};
  // With a minimum of four out of seven names, a positional commit may stop after timestamp,
  // event_id, realms or realm_id. It cannot skip one in the middle; a null fills that place.
  auto m = record_members(j, "CheckpointCommit", names, 4);
  if (!m) return std::unexpected(m.error());
  const auto& f = *m;
  CheckpointCommit c;
  TRY_ASSIGN(c.checkpoint_id, required<int64_t>(f[0], names[0], read_i64));
  TRY_ASSIGN(c.completed_jobs, required<std::vector<vyn_core::VProvingJobDataID>>(f[1], names[1], [](const Json& a) {
               return read_list<vyn_core::VProvingJobDataID>(a, job_id_from_json);
             }));
  TRY_ASSIGN(c.aggregates, required<int64_t>(f[2], names[2], read_i64));
  // Checked after the read because read_i64 allows negatives. The path is added by hand here,
  // since this error does not pass through required: -1 gives "aggregates: invalid value: integer
  // `-1`, expected a count of aggregates".
  if (c.aggregates < 0)
    return std::unexpected(std::move(JsonError{"", fmt::format("invalid value: integer `{}`, expected a count of aggregates",
                                                               c.aggregates)}.under(names[2])));
  TRY_ASSIGN(c.timestamp, required<UtcTime>(f[3], names[3], read_time));
  TRY_ASSIGN(c.event_id, optional_member<std::string>(f[4], names[4], read_event_id));
  // c.realms is a plain vector, so the optional is read into a local first. Absent, null and []
  // all leave c.realms empty.
  std::optional<std::vector<int64_t>> realms;
  TRY_ASSIGN(realms, optional_member<std::vector<int64_t>>(f[5], names[5], [](const Json& a) {
               return read_list<int64_t>(a, read_realm_id);
             }));
  if (realms) c.realms = std::move(*realms);
  // Independent of the realms list: neither member is checked against the other.
  TRY_ASSIGN(c.realm_id, optional_member<int64_t>(f[6], names[6], read_realm_id));
  return c;
}

JsonResult<TelemetryPayload> telemetry_payload_from_json(const Json& j) {
  // The positional form of posts without commits holds two lists.
  static const std::vector<std::string_view> names = {"worker_events", "user_events", "checkpoint_commits"};
  // The minimum is two, so [[], null] is a valid payload with an empty worker list, no user list
  // and no commits.
  auto m = record_members(j, "TelemetryPayload", names, names.size() - 1);
  if (!m) return std::unexpected(m.error());
  TelemetryPayload p;
  // The lambda binds the element reader to read_list, giving optional_member the single-argument
  // reader it expects. One bad event fails the whole payload.
  TRY_ASSIGN(p.worker_events, optional_member<std::vector<WorkerEvent>>((*m)[0], names[0], [](const Json& a) {
               return read_list<WorkerEvent>(a, worker_event_from_json);
             }));
  TRY_ASSIGN(p.user_events, optional_member<std::vector<UserEvent>>((*m)[1], names[1], [](const Json& a) {
               return read_list<UserEvent>(a, user_event_from_json);
             }));
  TRY_ASSIGN(p.checkpoint_commits, optional_member<std::vector<CheckpointCommit>>((*m)[2], names[2], [](const Json& a) {
               return read_list<CheckpointCommit>(a, checkpoint_commit_from_json);
             }));
  return p;
}

// Both members are required, and the positional form needs exactly two values, as in [true, 5].
JsonResult<TelemetryResponse> telemetry_response_from_json(const Json& j) {
  static const std::vector<std::string_view> names = {"success", "processed_count"};
  auto m = record_members(j, "TelemetryResponse", names);
  if (!m) return std::unexpected(m.error());
  TelemetryResponse r;
  TRY_ASSIGN(r.success, required<bool>((*m)[0], names[0], read_bool));
  // Read as unsigned, so a negative count is refused.
  TRY_ASSIGN(r.processed_count, required<uint64_t>((*m)[1], names[1], read_u64));
  return r;
}

std::string to_json_text(const TelemetryPayload& p) { return to_json(p).dump(); }
std::string to_json_text(const TelemetryResponse& r) { return to_json(r).dump(); }

// Parses, then reads the record. Parser errors pass through with the kind the parser chose, which
// is Data for a duplicate member and Syntax for broken text; errors from reading the record are
// always marked Data.
std::expected<TelemetryPayload, JsonTextError> telemetry_payload_from_text(std::string_view text) {
  auto j = parse_json_text(text);
  if (!j) return std::unexpected(std::move(j.error()));
  auto p = telemetry_payload_from_json(*j);
  if (!p) return std::unexpected(JsonTextError{JsonTextErrorKind::Data, std::move(p.error())});
  return std::move(*p);
}

// Returns a plain JsonError, so the syntax or data distinction of the parser is dropped here.
std::expected<TelemetryResponse, JsonError> telemetry_response_from_text(std::string_view text) {
  auto j = parse_json_text(text);
  if (!j) return std::unexpected(std::move(j.error().error));
  return telemetry_response_from_json(*j);
}

// ---- debug forms ----

std::string debug_string(const WorkerEvent& e, DebugStyle style) {
  // Enum names and times go in as ready text without quotes, while strings pass through
  // debug_value or debug_optional, which quote them. The style applies to the outer struct; the
  // job id is rendered on its own without it.
  return DebugStruct("WorkerEvent", style)
      .field("id", debug_optional(e.id, [](const Uuid& u) { return u.to_string(); }))
      .field("realm_id", debug_optional(e.realm_id))
      .field("public_key", debug_optional(e.public_key))
      .field("status", std::string(debug_name(e.status)))
      .field("source", std::string(debug_name(e.source)))
      .field("job_id", e.job_id.debug_string())
      .field("checkpoint_id", debug_value(e.checkpoint_id))
      .field("duration", debug_optional(e.duration))
      .field("metadata", debug_optional(e.metadata, debug_json))
      .field("timestamp", debug_time(e.timestamp))
      .field("created_at", debug_time(e.created_at))
      .field("updated_at", debug_time(e.updated_at))
      .field("event_id", debug_optional(e.event_id))
      .finish();
}

std::string debug_string(const UserEvent& e, DebugStyle style) {
  return DebugStruct("UserEvent", style)
      .field("user_id", debug_value(e.user_id))
      .field("public_key", debug_value(e.public_key))
      .field("tx_type", std::string(debug_name(e.tx_type)))
      .field("metadata", debug_optional(e.metadata, debug_json))
      .field("timestamp", debug_time(e.timestamp))
      .field("created_at", debug_time(e.created_at))
      .field("updated_at", debug_time(e.updated_at))
      .field("event_id", debug_optional(e.event_id))
      .finish();
}

// debug_list takes items that are already rendered, so jobs and realms are turned into strings
// before the struct is built.
std::string debug_string(const CheckpointCommit& c, DebugStyle style) {
  std::vector<std::string> jobs;
  jobs.reserve(c.completed_jobs.size());
  for (const auto& id : c.completed_jobs) jobs.push_back(id.debug_string());
  std::vector<std::string> realms;
  realms.reserve(c.realms.size());
  for (int64_t r : c.realms) realms.push_back(debug_value(r));
  return DebugStruct("CheckpointCommit", style)
      .field("checkpoint_id", debug_value(c.checkpoint_id))
      .field("completed_jobs", debug_list(jobs, style))
      .field("aggregates", debug_value(c.aggregates))
      .field("timestamp", debug_time(c.timestamp))
      .field("event_id", debug_optional(c.event_id))
      .field("realms", debug_list(realms, style))
      .field("realm_id", debug_optional(c.realm_id))
      .finish();
}

std::string debug_string(const TelemetryPayload& p, DebugStyle style) {
  // A generic lambda serves all three lists: the call inside picks the debug_string overload for
  // the element type. The style is handed down so that nested records are laid out like the
  // payload.
  auto list = [style](const auto& events) {
    std::vector<std::string> items;
    items.reserve(events.size());
    for (const auto& e : events) items.push_back(debug_string(e, style));
    return debug_list(items, style);
  };
  // Kept in a variable instead of one chain because the last member is added conditionally.
  auto d = DebugStruct("TelemetryPayload", style);
  d.field("worker_events", debug_optional(p.worker_events, list))
      .field("user_events", debug_optional(p.user_events, list));
  // Shown only when present, matching to_json; the two event lists show None when absent.
  if (p.checkpoint_commits) d.field("checkpoint_commits", debug_optional(p.checkpoint_commits, list));
  return d.finish();
}

std::string debug_string(const TelemetryResponse& r, DebugStyle style) {
  return DebugStruct("TelemetryResponse", style)
      .field("success", debug_value(r.success))
      .field("processed_count", debug_value(r.processed_count))
      .finish();
}

// Json keeps insertion order, while nlohmann::json stores objects in a sorted map. The conversion
// rebuilds nested objects too, so members come out sorted at every depth.
nlohmann::json to_sorted_json(const Json& j) { return nlohmann::json(j); }

}  // namespace vyn_api_services::models
