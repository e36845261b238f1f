/*
 * Turns node events into a compact binary message and sends them to a Redis-backed queue. A
 * message is a 32-bit tag, the index of the event in the WatcherMessage variant, followed by the
 * event's fields in a fixed order with no names or field numbers. Writer lays the fields down and
 * decode_watcher_message takes them up through Reader, so the two must agree field by field. Event
 * dates travel as RFC 3339 text, while job and backup times travel as plain 64-bit integers.
 * WatcherClient has to be made through create, which sets up the queue that send_event writes to.
 */
#include "vyn_node/watcher_service/watcher.hpp"

#include <ctime>

#include <fmt/format.h>

#include "util/codec.hpp"

namespace vyn_node::watcher_service {

namespace asio = boost::asio;
using namespace std::chrono;

// Whole seconds since the Unix epoch, with the fraction cut off: 1.9 s after the epoch gives 1.
// The sign is tested before the cast, since a negative count would turn into a huge unsigned
// number.
uint64_t current_timestamp() {
  const auto d = system_clock::now().time_since_epoch();
  if (d.count() < 0) std::abort();  // a clock before the epoch is a broken invariant
  return static_cast<uint64_t>(duration_cast<seconds>(d).count());
}

uint64_t current_timestamp_mills() {
  const auto d = system_clock::now().time_since_epoch();
  if (d.count() < 0) std::abort();
  return static_cast<uint64_t>(duration_cast<milliseconds>(d).count());
}

std::string rfc3339(UtcTime t) {
  // floor rounds towards the past, so the remainder below stays within 0 to 999,999,999 even for
  // times before 1970. A truncating cast would give those a negative fraction.
  const auto secs = floor<seconds>(t);
  const int64_t nanos = (t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  // gmtime_r fills the caller's own struct, whereas gmtime shares one static buffer between
  // threads.
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing, and is left out when
  // zero. 500,000,000 ns gives ".500", 1,500,000 ns gives ".001500" and 1,500 ns gives
  // ".000001500".
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
    else out += fmt::format(".{:09}", nanos);
  }
  return out + "Z";
}

// Accepts the form rfc3339 writes, with a fraction of one to nine digits, and gives nullopt for
// other text. Offsets such as "+00:00" are refused because the last character must be Z.
std::optional<UtcTime> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (s.size() < 20 || s.back() != 'Z') return std::nullopt;
  const std::string head(s.substr(0, 19));
  if (std::sscanf(head.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &se) != 6) return std::nullopt;
  int64_t nanos = 0;
  // The first 19 characters are the date and time and the last is Z, so the fraction, dot
  // included, is what lies between. A 20-character text leaves it empty, which means zero
  // nanoseconds.
  std::string_view frac = s.substr(19, s.size() - 20);
  if (!frac.empty()) {
    if (frac[0] != '.' || frac.size() < 2 || frac.size() > 10) return std::nullopt;
    // The first digit is worth 100,000,000 ns and each later one a tenth of the one before, so
    // short fractions need no padding: ".25" gives 2 * 100,000,000 + 5 * 10,000,000 = 250,000,000.
    // The limit of ten characters, dot included, keeps digits finer than a nanosecond out.
    int64_t scale = 100'000'000;
    for (char c : frac.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      nanos += (c - '0') * scale;
      scale /= 10;
    }
  }
  const year_month_day ymd = year(y) / month(static_cast<unsigned>(mo)) / std::chrono::day(static_cast<unsigned>(d));
  // ok() knows the calendar and refuses 30 February or month 13. Second 60 is let through for leap
  // seconds, and the sum below carries it over: 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  // Nanoseconds in 64 bits reach from 1677 to 2262: outside whole years of that the sum overflows.
  if (y < 1678 || y > 2261) return std::nullopt;
  return UtcTime(sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) + nanoseconds(nanos));
}

namespace {

// Visitor with one overload per event, each appending that event's fields to the shared buffer.
// The order of calls in an overload is the wire format: moving, adding or dropping one makes
// messages already queued unreadable unless the matching case in decode_watcher_message copes with
// both forms.
struct Writer {
  util::ByteWriter w;
  void id(const VProvingJobDataID& i) { i.encode(w); }
  void text(std::string_view s) { w.put_string(s); }
  void bytes(std::span<const uint8_t> b) {
    w.put_len(b.size());
    w.put_bytes(b);
  }
  // A flag byte of 1 announces a value and 0 stands alone. An empty string is therefore kept apart
  // from no string at all.
  void opt(const std::optional<std::string>& s) {
    w.put_u8(s ? 1 : 0);
    if (s) text(*s);
  }
  void time(UtcTime t) { text(rfc3339(t)); }

  void operator()(const UserRegistrationEvent& e) {
    text(e.public_key);
    time(e.timestamp);
  }
  void operator()(const UserDeployContractEvent& e) {
    text(e.deployer);
    w.put_u16(e.metadata.state_tree_height);
    w.put_u64(e.metadata.function_count);
    text(e.metadata.function_whitelist_root);
    text(e.metadata.node_id);
    text(e.metadata.node_type);
    time(e.timestamp);
  }
  void operator()(const UserGutaSubmissionEvent& e) {
    w.put_u64(e.realm_id);
    const auto& m = e.metadata;
    w.put_u64(m.checkpoint_id);
    w.put_u8(m.circuit_type);
    text(m.top_line_proof.old_root);
    text(m.top_line_proof.new_root);
    text(m.top_line_proof.old_value);
    text(m.top_line_proof.new_value);
    w.put_len(m.realm_proof_public_inputs.size());
    for (uint64_t v : m.realm_proof_public_inputs) w.put_u64(v);
    text(m.node_id);
    text(m.node_type);
    time(e.timestamp);
  }
  void operator()(const JobStartedEvent& e) {
    id(e.job_id);
    text(e.worker_id);
    w.put_u64(e.start_time);
    // The UUID goes out as a length-prefixed byte string although its length is fixed, and the
    // decoder insists on finding 16 there.
    w.put_len(16);
    w.put_bytes(e.layer_id.uuid.bytes);
  }
  void operator()(const JobCompletedEvent& e) {
    id(e.job_id);
    opt(e.worker_id);
    w.put_u64(e.start_time);
    w.put_u64(e.end_time);
    w.put_u64(e.duration_ms);
  }
  void operator()(const JobTimeoutEvent& e) {
    id(e.job_id);
    opt(e.worker_id);
    w.put_u64(e.start_time);
    w.put_u64(e.timeout_time);
  }
  void operator()(const BackupProofEvent& e) {
    id(e.job_id);
    bytes(e.proof_data);
    w.put_u64(e.timestamp);
    w.put_u64(e.delete_after_blocks);
  }
  void operator()(const BackupWitnessEvent& e) {
    id(e.job_id);
    bytes(e.witness_data);
    w.put_u64(e.timestamp);
    w.put_u64(e.delete_after_blocks);
  }
  void operator()(const CheckpointCommittedEvent& e) {
    w.put_u64(e.checkpoint_id);
    w.put_len(e.completed_jobs.size());
    for (const auto& j : e.completed_jobs) id(j);
    w.put_u64(e.aggregates);
    time(e.timestamp);
    // With no realms and no realm id the message stops here, giving the same bytes as the shorter
    // form the decoder still accepts. If either is set, both are written, so a lone realm_id is
    // preceded by a zero count.
    if (e.realms.empty() && !e.realm_id) return;
    w.put_len(e.realms.size());
    for (uint64_t r : e.realms) w.put_u64(r);
    w.put_u8(e.realm_id ? 1 : 0);
    if (e.realm_id) w.put_u64(*e.realm_id);
  }
};

// Reads fields one after another and remembers the first failure, so the decoder can list its
// reads without testing each one. Once ok is false it stays false and the values returned mean
// nothing, which is why the caller must look at ok before using the event.
struct Reader {
  util::ByteReader r;
  bool ok = true;
  std::string why;

  template <class T>
  T take(util::DecodeResult<T> v) {
    if (!v) {
      // Later reads often fail as a result of the first failure, so the first reason is the one
      // kept.
      if (ok) why = v.error().what();
      ok = false;
      return T{};
    }
    return std::move(*v);
  }
  uint8_t u8() { return take(r.get_u8()); }
  uint16_t u16() { return take(r.get_u16()); }
  uint64_t u64() { return take(r.get_u64()); }
  std::string text() { return take(r.get_string()); }
  std::vector<uint8_t> bytes() {
    // The argument is the encoded size of one element, here a single byte; the lists of integers
    // pass 8 and the list of job ids passes its SIZE.
    const uint64_t n = take(r.get_len(1));
    // After a failed length there is no count to go by, so nothing more is read.
    if (!ok) return {};
    auto b = take(r.get_bytes(n));
    return std::vector<uint8_t>(b.begin(), b.end());
  }
  VProvingJobDataID id() { return take(VProvingJobDataID::decode(r)); }
  std::optional<std::string> opt() {
    const uint8_t flag = u8();
    if (!ok) return std::nullopt;
    if (flag == 0) return std::nullopt;
    // Flags other than 0 and 1 are an error instead of counting as "present", because such a byte
    // shows that the reader is out of step with the fields.
    if (flag != 1) {
      ok = false;
      why = "invalid option flag";
      return std::nullopt;
    }
    return text();
  }
  // Two things can fail here, the string itself and the date in it. The early return keeps the
  // string's own error from being replaced by a complaint about an empty date.
  UtcTime time() {
    const std::string s = text();
    if (!ok) return {};
    auto t = parse_rfc3339(s);
    if (!t) {
      ok = false;
      why = "invalid date-time " + s;
      return {};
    }
    return *t;
  }
};

}  // namespace

std::vector<uint8_t> encode_watcher_message(const WatcherMessage& m) {
  Writer w;
  // The variant index is the tag on the wire, so the order of the alternatives in WatcherMessage
  // is part of the format. A new event belongs at the end, since inserting one earlier would
  // renumber those after it.
  w.w.put_u32(static_cast<uint32_t>(m.index()));
  // The visitor is passed as an lvalue, so the overloads write into this very w and its buffer can
  // be read afterwards.
  std::visit(w, m);
  return w.w.bytes();
}

// Builds the event named by the tag, reading its fields in the order Writer put them. A short or
// malformed message comes back as an error, never as a half-filled event. The case numbers must
// follow the order of the alternatives in WatcherMessage.
NodeResult<WatcherMessage> decode_watcher_message(std::span<const uint8_t> bytes) {
  Reader rd{util::ByteReader(bytes)};
  auto tag = rd.r.get_u32();
  if (!tag) return std::unexpected(NodeError("cannot decode watcher message", "message shorter than its tag"));
  WatcherMessage m;
  switch (*tag) {
    case 0: {
      UserRegistrationEvent e;
      e.public_key = rd.text();
      e.timestamp = rd.time();
      m = e;
      break;
    }
    case 1: {
      UserDeployContractEvent e;
      e.deployer = rd.text();
      e.metadata.state_tree_height = rd.u16();
      e.metadata.function_count = rd.u64();
      e.metadata.function_whitelist_root = rd.text();
      e.metadata.node_id = rd.text();
      e.metadata.node_type = rd.text();
      e.timestamp = rd.time();
      m = e;
      break;
    }
    case 2: {
      UserGutaSubmissionEvent e;
      e.realm_id = rd.u64();
      auto& md = e.metadata;
      md.checkpoint_id = rd.u64();
      md.circuit_type = rd.u8();
      md.top_line_proof.old_root = rd.text();
      md.top_line_proof.new_root = rd.text();
      md.top_line_proof.old_value = rd.text();
      md.top_line_proof.new_value = rd.text();
      const uint64_t k = rd.take(rd.r.get_len(8));
      // Testing ok on each round ends the loop at the first failed element, so a count larger than
      // the data does not run on adding zeros.
      for (uint64_t i = 0; rd.ok && i < k; ++i) md.realm_proof_public_inputs.push_back(rd.u64());
      md.node_id = rd.text();
      md.node_type = rd.text();
      e.timestamp = rd.time();
      m = e;
      break;
    }
    case 3: {
      JobStartedEvent e;
      e.job_id = rd.id();
      e.worker_id = rd.text();
      e.start_time = rd.u64();
      const uint64_t n = rd.u64();
      // ok is tested first so that a failed length read keeps its own reason. A length of 15, for
      // instance, is refused before any UUID byte is taken.
      if (rd.ok && n != 16) {
        rd.ok = false;
        rd.why = "a UUID of other than 16 bytes";
      }
      if (rd.ok) {
        auto b = rd.take(rd.r.get_bytes(16));
        if (rd.ok) std::copy(b.begin(), b.end(), e.layer_id.uuid.bytes.begin());
      }
      m = e;
      break;
    }
    case 4: {
      JobCompletedEvent e;
      e.job_id = rd.id();
      e.worker_id = rd.opt();
      e.start_time = rd.u64();
      e.end_time = rd.u64();
      e.duration_ms = rd.u64();
      m = e;
      break;
    }
    case 5: {
      JobTimeoutEvent e;
      e.job_id = rd.id();
      e.worker_id = rd.opt();
      e.start_time = rd.u64();
      e.timeout_time = rd.u64();
      m = e;
      break;
    }
    case 6: {
      BackupProofEvent e;
      e.job_id = rd.id();
      e.proof_data = rd.bytes();
      e.timestamp = rd.u64();
      e.delete_after_blocks = rd.u64();
      m = e;
      break;
    }
    case 7: {
      BackupWitnessEvent e;
      e.job_id = rd.id();
      e.witness_data = rd.bytes();
      e.timestamp = rd.u64();
      e.delete_after_blocks = rd.u64();
      m = e;
      break;
    }
    case 8: {
      CheckpointCommittedEvent e;
      e.checkpoint_id = rd.u64();
      const uint64_t k = rd.take(rd.r.get_len(VProvingJobDataID::SIZE));
      for (uint64_t i = 0; rd.ok && i < k; ++i) e.completed_jobs.push_back(rd.id());
      e.aggregates = rd.u64();
      e.timestamp = rd.time();
      // Commits kept or queued before realms were named end here.
      if (rd.ok && !rd.r.at_end()) {
        const uint64_t n = rd.take(rd.r.get_len(8));
        for (uint64_t i = 0; rd.ok && i < n; ++i) e.realms.push_back(rd.u64());
        // The flag is read even when the realm list is empty, because the writer puts both parts
        // or neither.
        const uint8_t flag = rd.u8();
        if (rd.ok && flag > 1) {
          rd.ok = false;
          rd.why = "invalid option flag";
        }
        if (rd.ok && flag == 1) e.realm_id = rd.u64();
      }
      m = std::move(e);
      break;
    }
    default:
      return std::unexpected(NodeError("cannot decode watcher message",
                                       fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 9", *tag)));
  }
  // One check serves the cases above: whichever read failed first supplies the reason, and the
  // partly filled m is dropped.
  if (!rd.ok) return std::unexpected(NodeError("cannot decode watcher message", rd.why));
  return m;
}

asio::awaitable<NodeResult<WatcherClient>> WatcherClient::create(std::string redis_url) {
  auto q = co_await vyn_store::queue::RsmqQueue::create(redis_url, std::string(WATCHER_NAMESPACE), WATCHER_POOL_SIZE);
  if (!q) co_return std::unexpected(NodeError("cannot open the watcher queue", q.error().message));
  // The queue is made ready before a client exists, so send_event need not create it. If this step
  // fails no client is handed out.
  auto made = co_await (*q)->create_queue_if_not_exists(vyn_store::queue::QueueId::named(std::string(WATCHER_QUEUE)));
  if (!made) co_return std::unexpected(NodeError("cannot create the watcher queue", made.error().message));
  co_return WatcherClient(std::move(*q));
}

asio::awaitable<NodeResult<void>> WatcherClient::send_event(const WatcherMessage& m) const {
  // A client without a queue reports an error here instead of dereferencing a null pointer.
  if (!rsmq_) co_return std::unexpected(NodeError("cannot send the watcher event", "the client has no queue"));
  auto bytes = encode_watcher_message(m);
  auto sent = co_await rsmq_->send_message(vyn_store::queue::QueueId::named(std::string(WATCHER_QUEUE)),
                                           kvv::Bytes(bytes.begin(), bytes.end()));
  if (!sent) co_return std::unexpected(NodeError("cannot send the watcher event", sent.error().message));
  co_return NodeResult<void>{};
}

namespace {
// The tick of system_clock differs between standard libraries, so the time is cast to the
// nanoseconds that UtcTime counts.
UtcTime now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }
}  // namespace

// Stamps the event with this node's clock and sends it. The argument is taken by value and the
// message lives in the coroutine frame, so the reference given to send_event stays valid until the
// send is over. The two methods below work the same way.
asio::awaitable<NodeResult<void>> WatcherClient::register_user(std::string public_key) const {
  WatcherMessage m = UserRegistrationEvent{std::move(public_key), now_utc()};
  co_return co_await send_event(m);
}

asio::awaitable<NodeResult<void>> WatcherClient::deploy_contract(std::string deployer, UserDeployContractMetadata md) const {
  WatcherMessage m = UserDeployContractEvent{std::move(deployer), std::move(md), now_utc()};
  co_return co_await send_event(m);
}

asio::awaitable<NodeResult<void>> WatcherClient::submit_guta(uint64_t realm_id, UserGutaSubmissionMetadata md) const {
  WatcherMessage m = UserGutaSubmissionEvent{realm_id, std::move(md), now_utc()};
  co_return co_await send_event(m);
}

}  // namespace vyn_node::watcher_service
