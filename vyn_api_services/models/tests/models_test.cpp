/*
 * Checks the wire and debug forms of the models by exact text wherever the text matters to other
 * programs. One JSON worker event serves as the base, and tests alter copies of it to add, remove
 * or spoil single members. Round trips show that what is written can be read back, and the error
 * cases compare the path and message, not just the failure. The time, UUID and enum helpers are
 * tested on their own before the records that use them.
 */
#include <gtest/gtest.h>

#include "vyn_api_services/models/models.hpp"

using namespace vyn_api_services::models;
using namespace std::chrono;

namespace {

// Holds the required members and no optional ones. Its timestamp has an offset of +02:00 and
// created_at has a fraction, so writing it back must change the first and keep the second.
const char* kWorkerEvent = R"({"status":"COMPLETED","source":"REALM","job_id":{"topic":0,"goal_id":7,"circuit_type":12,
  "group_id":1,"sub_group_id":2,"task_index":3,"data_type":8,"data_index":4},"checkpoint_id":7,
  "timestamp":"2025-06-15T10:30:00+02:00","created_at":"2025-06-15T08:30:00.120Z","updated_at":"2025-06-15T08:30:00Z"})";

}  // namespace

// Covers each fraction length: none, three, six and nine digits. 250ms must keep its trailing zero
// because decimals come in groups of three.
TEST(Time, WritesUtcWithTheShortestFraction) {
  const UtcTime base = sys_days{2025y / June / 15} + 8h + 30min;
  struct Case {
    nanoseconds extra;
    const char* text;
  } cases[] = {{0ns, "2025-06-15T08:30:00Z"},
               {250ms, "2025-06-15T08:30:00.250Z"},
               {1us, "2025-06-15T08:30:00.000001Z"},
               {1ns, "2025-06-15T08:30:00.000000001Z"},
               {123456789ns, "2025-06-15T08:30:00.123456789Z"}};
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339(base + c.extra), c.text);
  // The Offset suffix changes just the ending; the digits before it stay the same.
  EXPECT_EQ(format_rfc3339(base + 123456789ns, UtcSuffix::Offset), "2025-06-15T08:30:00.123456789+00:00");
  EXPECT_EQ(format_rfc3339(UtcTime{sys_days{2024y / February / 29}}), "2024-02-29T00:00:00Z");
}

// Results are compared after formatting, which shows both the shift to UTC and the fraction. In
// the second case 23:00 at -01:30 crosses into the next day.
TEST(Time, ReadsAnyOffsetAndRefusesBadText) {
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("2025-06-15T02:00:00+02:00")), "2025-06-15T00:00:00Z");
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("2025-06-14T23:00:00.5-01:30")), "2025-06-15T00:30:00.500Z");
  // One nanosecond before the epoch is a negative count, so it catches rounding toward zero in the
  // writer.
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("1969-12-31T23:59:59.999999999Z")), "1969-12-31T23:59:59.999999999Z");
  // Years a nanosecond count cannot hold are refused, not wrapped.
  EXPECT_FALSE(parse_rfc3339("9999-12-31T23:59:59Z"));
  EXPECT_FALSE(parse_rfc3339("0001-01-01T00:00:00Z"));
  // In order: empty, no time, no offset, a space for the offset sign, no such day, hour 24, text
  // after the offset, and a point without digits.
  for (const char* bad : {"", "2025-06-15", "2025-06-15T02:00:00", "2025-06-15T02:00:00 02:00", "2025-02-30T00:00:00Z",
                          "2025-06-15T24:00:00Z", "2025-06-15T02:00:00Zx", "2025-06-15T02:00:00.Z"})
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
}

// The upper-case E in the input comes back in lower case, and the form without hyphens must give
// the same value.
TEST(Uuid, TextFormsAndVersion) {
  auto u = Uuid::parse("123E4567-e89b-12d3-a456-426614174000");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->to_string(), "123e4567-e89b-12d3-a456-426614174000");
  EXPECT_EQ(Uuid::parse("123e4567e89b12d3a456426614174000"), u);
  EXPECT_FALSE(Uuid::parse("123e4567-e89b-12d3-a456-42661417400g"));
  // Has the right length, but a plus sign where the first hyphen belongs.
  EXPECT_FALSE(Uuid::parse("123e4567+e89b-12d3-a456-426614174000"));
  const auto r = Uuid::random_v4().to_string();
  EXPECT_EQ(r.size(), 36u);
  // Index 14 is the first digit of the third group, after 8 + 1 + 4 + 1 characters, and holds the
  // version.
  EXPECT_EQ(r[14], '4');
  EXPECT_NE(Uuid::random_v4(), Uuid::random_v4());
}

// Matching must not forgive case or a trailing space, since a text that is nearly right is still
// an unknown variant.
TEST(Enums, TextsAreExact) {
  EXPECT_EQ(enum_from_text<WorkerEventStatus>("PROCESSING"), WorkerEventStatus::Processing);
  EXPECT_FALSE(enum_from_text<WorkerEventStatus>("processing"));
  EXPECT_FALSE(enum_from_text<WorkerEventStatus>("PROCESSING "));
  EXPECT_EQ(enum_from_text<UserEventTxType>("DEPLOY_CONTRACT"), UserEventTxType::DeployContract);
  EXPECT_EQ(to_text(UserEventTxType::Guta), "GUTA");
  EXPECT_EQ(debug_name(UserEventTxType::RegisterUser), "RegisterUser");
  EXPECT_EQ(unknown_variant_text<WorkerEventSource>("realm"),
            "unknown variant `realm`, expected one of `COORDINATOR`, `REALM`");
  // The quote inside the value must come out escaped.
  EXPECT_EQ(invalid_db_enum_text<UserEventTxType>("X\"Y"), "invalid value \"X\\\"Y\" for enum UserEventTxType");
}

TEST(WorkerEvent, RequiredMembersOnlyAndDeclarationOrder) {
  // Dereferencing the parsed text directly is fine for this fixed input; the result of the reader
  // is what is under test.
  auto e = worker_event_from_json(*parse_json_text(kWorkerEvent));
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_FALSE(e->id || e->realm_id || e->public_key || e->duration || e->metadata);
  EXPECT_EQ(e->job_id.circuit_type, vyn_core::ProvingJobCircuitType::GUTARegisterUsers);
  // The full text pins the member order, the nulls for empty optionals and the absence of a
  // fraction where it is zero. The 10:30 at +02:00 in the input appears as 08:30 in UTC.
  EXPECT_EQ(to_json(*e).dump(),
            R"({"id":null,"realm_id":null,"public_key":null,"status":"COMPLETED","source":"REALM",)"
            R"("job_id":{"topic":0,"goal_id":7,"circuit_type":12,"group_id":1,"sub_group_id":2,"task_index":3,)"
            R"("data_type":8,"data_index":4},"checkpoint_id":7,"duration":null,"metadata":null,)"
            R"("timestamp":"2025-06-15T08:30:00Z","created_at":"2025-06-15T08:30:00.120Z",)"
            R"("updated_at":"2025-06-15T08:30:00Z","event_id":null})");
  // The feeds sort members at every depth.
  const auto sorted = to_sorted_json(to_json(*e)).dump();
  // Both pairs stand the other way round in the unsorted form. The second pair is inside job_id,
  // which shows that nested objects are sorted as well.
  EXPECT_LT(sorted.find("\"checkpoint_id\""), sorted.find("\"id\""));
  EXPECT_LT(sorted.find("\"circuit_type\""), sorted.find("\"goal_id\""));
}

// Fills in the optional members except event_id, reads the payload, writes it and reads it again.
// Equality of the two payloads then covers every member that operator== compares.
TEST(TelemetryPayload, RoundTripsAndKeepsAbsentApartFromEmpty) {
  auto j = *parse_json_text(kWorkerEvent);
  j["id"] = "123e4567-e89b-12d3-a456-426614174000";
  // Negative on purpose: a worker event takes any 64-bit realm id.
  j["realm_id"] = -3;
  j["public_key"] = "pk";
  j["duration"] = 1500;
  // "z" comes before "a" so that the later dump shows that metadata keeps its member order.
  j["metadata"] = Json::parse(R"({"z":1,"a":[1,2]})");
  j["topic"] = 5;  // not a member: ignored
  const std::string body = R"({"worker_events":[)" + j.dump() +
                           R"(],"user_events":[{"user_id":"u","public_key":"k","tx_type":"GUTA",)"
                           R"("timestamp":"2025-01-01T00:00:00Z","created_at":"2025-01-01T00:00:00Z",)"
                           R"("updated_at":"2025-01-01T00:00:00Z","extra":1}]})";
  auto p = telemetry_payload_from_text(body);
  ASSERT_TRUE(p) << p.error().error.text();
  ASSERT_EQ(p->worker_events->size(), 1u);
  EXPECT_EQ((*p->worker_events)[0].realm_id, -3);
  EXPECT_EQ((*p->worker_events)[0].metadata->dump(), R"({"z":1,"a":[1,2]})");
  auto again = telemetry_payload_from_text(to_json_text(*p));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *p);

  // Neither list is required, so an empty object is a valid payload, and it is written back with
  // nulls.
  auto empty = telemetry_payload_from_text("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->worker_events || empty->user_events);
  EXPECT_EQ(to_json_text(*empty), R"({"worker_events":null,"user_events":null})");
  // The empty list must arrive as a present, empty vector, and the null as no list.
  auto positional = telemetry_payload_from_text("[[], null]");
  ASSERT_TRUE(positional);
  EXPECT_TRUE(positional->worker_events && positional->worker_events->empty());
  EXPECT_FALSE(positional->user_events);
}

// Each case spoils one thing in an otherwise valid payload and checks where the error says it is.
TEST(TelemetryPayload, ErrorsNameTheMemberByPath) {
  // Returns the error for closer checks. If the text was accepted after all, the test is already
  // marked failed and a default error avoids reading one that is not there.
  auto wrong = [](std::string body) {
    auto p = telemetry_payload_from_text(body);
    EXPECT_FALSE(p) << body;
    return p ? JsonTextError{} : p.error();
  };
  auto ev = *parse_json_text(kWorkerEvent);
  auto no_created = ev;
  no_created.erase("created_at");
  // The good event stands first, so the index in the path must be 1.
  auto e = wrong(R"({"worker_events":[)" + ev.dump() + "," + no_created.dump() + "]}");
  EXPECT_EQ(e.kind, JsonTextErrorKind::Data);
  EXPECT_EQ(e.error.text(), "worker_events[1]: missing field `created_at`");

  auto lower = ev;
  lower["status"] = "completed";
  e = wrong(R"({"worker_events":[)" + lower.dump() + "]}");
  EXPECT_EQ(e.error.text(),
            "worker_events[0].status: unknown variant `completed`, expected one of `PENDING`, `PROCESSING`, "
            "`COMPLETED`, `FAILED`");

  auto bad_job = ev;
  // A number that fits a byte but names no circuit type, so the failure comes from the enum lookup
  // and not from the range check.
  bad_job["job_id"]["circuit_type"] = 22;
  e = wrong(R"({"worker_events":[)" + bad_job.dump() + "]}");
  EXPECT_EQ(e.error.path, "worker_events[0].job_id.circuit_type");
  EXPECT_NE(e.error.message.find("invalid value: 22, expected one of: 0, 1,"), std::string::npos);

  // The duplicate is reported ahead of the missing members, and as Data, because the text itself
  // is well-formed JSON.
  e = wrong(R"({"worker_events":[{"status":"PENDING","status":"FAILED"}]})");
  EXPECT_EQ(e.kind, JsonTextErrorKind::Data);
  EXPECT_EQ(e.error.text(), "worker_events[0]: duplicate field `status`");
  e = wrong(R"({"user_events":null,"user_events":null})");
  // At the top level there is no enclosing member, so the text has no path in front.
  EXPECT_EQ(e.error.text(), "duplicate field `user_events`");

  e = wrong(R"({"worker_events":[)");
  EXPECT_EQ(e.kind, JsonTextErrorKind::Syntax);
  e = wrong(R"({} x)");
  EXPECT_EQ(e.kind, JsonTextErrorKind::Syntax);
  // The brackets balance, so it is the depth of 600 that gets refused.
  e = wrong(std::string(600, '[') + std::string(600, ']'));
  EXPECT_EQ(e.kind, JsonTextErrorKind::Syntax);
  // A NUL ends the text for the library's lexer; what follows it is not dropped unread.
  for (const std::string& nul : {std::string(R"({"worker_events":[]})") + '\0', std::string("{}\0garbage", 10),
                                 std::string("{} \0", 4)}) {
    e = wrong(nul);
    EXPECT_EQ(e.kind, JsonTextErrorKind::Syntax);
    EXPECT_NE(e.error.text().find("a NUL byte at byte"), std::string::npos) << e.error.text();
  }
  // An object where a list belongs is called a map in the message.
  e = wrong(R"({"worker_events":{}})");
  EXPECT_EQ(e.error.text(), "worker_events: invalid type: map, expected a sequence");
  e = wrong(R"("text")");
  EXPECT_EQ(e.error.text(), "invalid type: string \"text\", expected struct TelemetryPayload");
}

// The event id a watcher sends with every retry: a text of 1 to 128 bytes, optional, last
// in the positional form, which posts without it still use.
TEST(EventId, ReadWrittenAndBounded) {
  const auto ev = *parse_json_text(kWorkerEvent);
  const std::string user = R"({"user_id":"u","public_key":"k","tx_type":"GUTA","timestamp":"2025-01-01T00:00:00Z",)"
                           R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"})";
  // Runs the same ids through both event types: 128 bytes is the last accepted length and 129 the
  // first refused one.
  struct Case {
    Json id;  // discarded: the member is absent
    bool ok;
    std::optional<std::string> read;
  } cases[] = {
      {Json(nlohmann::detail::value_t::discarded), true, std::nullopt},
      {nullptr, true, std::nullopt},
      {"1k2x3yAbCdEfGhIjKlMnOpQrStUvWx", true, "1k2x3yAbCdEfGhIjKlMnOpQrStUvWx"},
      {std::string(128, 'a'), true, std::string(128, 'a')},
      {std::string(129, 'a'), false, std::nullopt},
      {"", false, std::nullopt},
      {7, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto w = ev;
    auto u = Json::parse(user);
    // Null is written into the member, while a discarded value leaves the member out; both must
    // read as no id.
    if (!c.id.is_discarded()) w["event_id"] = u["event_id"] = c.id;
    auto we = worker_event_from_json(w);
    auto ue = user_event_from_json(u);
    ASSERT_EQ(bool(we), c.ok) << c.id.dump();
    ASSERT_EQ(bool(ue), c.ok) << c.id.dump();
    if (!c.ok) {
      // The refused ids differ in reason but must all point at the same member.
      EXPECT_EQ(we.error().path, "event_id");
      continue;
    }
    EXPECT_EQ(we->event_id, c.read);
    EXPECT_EQ(ue->event_id, c.read);
    EXPECT_EQ(*worker_event_from_json(to_json(*we)), *we);
    // back() is the member written last, so this pins event_id to the end of the object, with null
    // when there is none.
    EXPECT_EQ(to_json(*ue).back(), c.read ? Json(*c.read) : Json(nullptr));
  }
  // Positional forms: twelve or thirteen values for a worker event, seven or eight for a user event.
  Json positional = Json::array();
  // Builds the twelve-value form in list order, with null for members the base event lacks. It
  // then grows by one value at a time to thirteen and fourteen.
  for (const char* m : {"id", "realm_id", "public_key", "status", "source", "job_id", "checkpoint_id", "duration",
                        "metadata", "timestamp", "created_at", "updated_at"})
    positional.push_back(ev.contains(m) ? ev[m] : Json(nullptr));
  EXPECT_TRUE(worker_event_from_json(positional));
  positional.push_back("m1");
  EXPECT_EQ(worker_event_from_json(positional)->event_id, "m1");
  positional.push_back("extra");
  EXPECT_EQ(worker_event_from_json(positional).error().text(),
            "invalid length 14, expected struct WorkerEvent with 12 to 13 elements");
  // Seven values end at updated_at and are accepted; the line after has six, so a required time is
  // missing.
  EXPECT_TRUE(user_event_from_json(Json::parse(R"(["u","k","GUTA",null,"2025-01-01T00:00:00Z","2025-01-01T00:00:00Z",)"
                                               R"("2025-01-01T00:00:00Z"])")));
  EXPECT_FALSE(user_event_from_json(Json::parse(R"(["u","k","GUTA",null,"2025-01-01T00:00:00Z","2025-01-01T00:00:00Z"])")));
}

// Uses the largest goal_id and data_index to show that neither loses bits in JSON. The array form
// of the same id must read as equal.
TEST(JobId, ObjectArrayAndRanges) {
  vyn_core::VProvingJobDataID id;
  id.topic = vyn_core::VJobTopic::AggregateJobs;
  id.goal_id = UINT64_MAX;
  id.circuit_type = vyn_core::ProvingJobCircuitType::Unknown;
  id.task_index = 9;
  id.data_type = vyn_core::ProvingJobDataType::Counter;
  id.data_index = 255;
  EXPECT_EQ(job_id_from_json(job_id_to_json(id)), id);
  EXPECT_EQ(job_id_from_json(Json::parse(R"([5,18446744073709551615,255,0,0,9,16,255])")), id);
  // In order: wrong type, seven values, missing members, unknown topic 6, unknown data type 2,
  // data_index one over a byte, a negative goal_id, and a group_id of 2^32, one over 32 bits.
  for (const char* bad : {R"("text")", R"([5,1,255,0,0,9,16])", R"({"topic":0})",
                          R"([6,1,255,0,0,9,16,0])", R"([0,1,255,0,0,9,2,0])", R"([0,1,255,0,0,9,16,256])",
                          R"([0,-1,255,0,0,9,16,0])", R"([0,1,255,4294967296,0,9,16,0])"})
    EXPECT_FALSE(job_id_from_json(Json::parse(bad))) << bad;
  EXPECT_EQ(fallback_job_id().circuit_type, vyn_core::ProvingJobCircuitType::AddL1Deposit);
}

// Also covers reading: member order is free, an unknown member is ignored, and the array form is
// accepted.
TEST(TelemetryResponse, WriterAndReader) {
  EXPECT_EQ(to_json_text(TelemetryResponse{true, 3}), R"({"success":true,"processed_count":3})");
  EXPECT_EQ(telemetry_response_from_text(R"({"processed_count":2,"success":false,"x":1})"),
            (TelemetryResponse{false, 2}));
  EXPECT_EQ(telemetry_response_from_text("[true, 5]"), (TelemetryResponse{true, 5}));
  EXPECT_EQ(telemetry_response_from_text(R"({"success":true})").error().text(), "missing field `processed_count`");
  EXPECT_EQ(telemetry_response_from_text("5").error().text(),
            "invalid type: integer `5`, expected struct TelemetryResponse");
  // A repeated member is refused even though both values agree.
  EXPECT_FALSE(telemetry_response_from_text(R"({"success":true,"success":true,"processed_count":1})"));
  EXPECT_FALSE(telemetry_response_from_text(R"({"success":true,"processed_count":-1})"));
}

TEST(Debug, LineAndPrettyForms) {
  // event_id is left to its default and must show as None. The public key holds a quote to check
  // the escaping.
  UserEvent u{"user_1", "k\"", UserEventTxType::DeployContract, std::nullopt, UtcTime{}, UtcTime{}, UtcTime{}};
  EXPECT_EQ(debug_string(u),
            "UserEvent { user_id: \"user_1\", public_key: \"k\\\"\", tx_type: DeployContract, metadata: None, "
            "timestamp: 1970-01-01T00:00:00Z, created_at: 1970-01-01T00:00:00Z, updated_at: 1970-01-01T00:00:00Z, "
            "event_id: None }");
  TelemetryPayload p{std::nullopt, std::vector<UserEvent>{u}};
  const auto pretty = debug_string(p, DebugStyle::Pretty);
  // The first 48 characters reach up to the indent of the second member.
  EXPECT_EQ(pretty.substr(0, 48), "TelemetryPayload {\n    worker_events: None,\n    ");
  // Twelve spaces are three levels of four: the payload member, the event in its list and the
  // member of that event. This shows that the style is passed down.
  EXPECT_NE(pretty.find("\n            user_id: \"user_1\",\n"), std::string::npos) << pretty;
}
