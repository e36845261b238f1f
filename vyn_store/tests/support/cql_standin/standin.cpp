#include "cql_standin/standin.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <expected>
#include <algorithm>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "vyn_store/store/scylla/cql/protocol.hpp"

namespace cql_standin {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace vyn_store::store::scylla::cql;

namespace {

enum class Kind {
  CreateKeyspace,
  CreateClustering,
  CreateKvv,
  CInsert,
  CGet,
  CDelete,
  CPartition,
  CLeq,
  CScan,
  KInsert,
  KGet,
  KDelete,
  KInRead,
  KInDelete,
  KRange,
  System,
  SchemaEmpty,
  Use,
};

struct Column {
  std::string name;
  uint16_t type = TYPE_BLOB;
};

struct Statement {
  Kind kind;
  std::string text;
  std::string keyspace;
  std::string table;  // qualified
  size_t markers = 0;
  std::vector<Column> result;
  std::vector<std::string> bind_names;
  std::string system_table;
  std::vector<std::string> system_columns;
};

struct Table {
  bool clustering = false;
  std::map<Bytes, std::map<Bytes, Bytes, std::greater<>>> parts;
  std::map<Bytes, Bytes> kv;
  long rows() const {
    if (!clustering) return static_cast<long>(kv.size());
    long n = 0;
    for (const auto& [pk, p] : parts) n += static_cast<long>(p.size());
    return n;
  }
};

struct Failure {
  int32_t code;
  std::string message;
};

const std::string NAME = "([A-Za-z][A-Za-z0-9_]*)";
const std::string QNAME = "([A-Za-z][A-Za-z0-9_]*\\.[A-Za-z][A-Za-z0-9_]*)";

std::optional<Statement> parse(const std::string& text) {
  static const std::string in24(24, ' '), in20(20, ' ');
  static const std::regex create_ks("CREATE KEYSPACE IF NOT EXISTS " + NAME + " WITH replication = \\{[^{}]*\\}");
  static const std::regex create_c("CREATE TABLE IF NOT EXISTS " + NAME + "\\." + NAME + " \\(\n" + in24 +
                                   "partition_key blob,\n" + in24 + "clustering_key blob,\n" + in24 + "value blob,\n" +
                                   in24 + "PRIMARY KEY \\(partition_key, clustering_key\\)\n" + in20 +
                                   "\\) WITH CLUSTERING ORDER BY \\(clustering_key DESC\\)");
  static const std::regex create_k("CREATE TABLE IF NOT EXISTS " + NAME + "\\." + NAME +
                                   " \\(key blob PRIMARY KEY, value blob\\)");
  static const std::regex c_insert("INSERT INTO " + QNAME + " \\(partition_key, clustering_key, value\\) VALUES \\(\\?, \\?, \\?\\)");
  static const std::regex c_get("SELECT value FROM " + QNAME + " WHERE partition_key = \\? AND clustering_key = \\?");
  static const std::regex c_delete("DELETE FROM " + QNAME + " WHERE partition_key = \\? AND clustering_key = \\?");
  static const std::regex c_partition("SELECT clustering_key, value FROM " + QNAME + " WHERE partition_key = \\?");
  static const std::regex c_leq("SELECT clustering_key, value FROM " + QNAME +
                                " WHERE partition_key = \\? AND clustering_key <= \\? LIMIT 1");
  static const std::regex c_scan("SELECT partition_key, clustering_key, value FROM " + QNAME + " ALLOW FILTERING");
  static const std::regex k_insert("INSERT INTO " + QNAME + " \\(key, value\\) VALUES \\(\\?, \\?\\)");
  static const std::regex k_get("SELECT value FROM " + QNAME + " WHERE key = \\?");
  static const std::regex k_delete("DELETE FROM " + QNAME + " WHERE key = \\?");
  static const std::regex k_in_read("SELECT key, value FROM " + QNAME + " WHERE key IN \\((\\?(?:,\\?)*)\\)");
  static const std::regex k_in_delete("DELETE FROM " + QNAME + " WHERE key IN \\((\\?(?:,\\?)*)\\)");
  static const std::regex k_range("SELECT key, value FROM " + QNAME + " WHERE key >= \\? AND key <= \\? ALLOW FILTERING");
  static const std::regex system("SELECT (.+) FROM system\\.(local|peers|peers_v2)( WHERE key='local')?");
  static const std::regex schema("SELECT \\* (?:FROM|from) (?:system_schema|system_virtual_schema)\\.[a-z_]+.*");
  static const std::regex use("USE \"?" + NAME + "\"?");

  std::smatch m;
  Statement s{Kind::Use, text};
  auto with = [&](Kind k, size_t markers, std::vector<Column> result, std::vector<std::string> binds) {
    s.kind = k;
    s.table = m[1];
    s.markers = markers;
    s.result = std::move(result);
    s.bind_names = std::move(binds);
    return std::optional<Statement>(s);
  };
  if (std::regex_match(text, m, create_ks)) {
    s.kind = Kind::CreateKeyspace;
    s.keyspace = m[1];
    return s;
  }
  if (std::regex_match(text, m, create_c) || std::regex_match(text, m, create_k)) {
    s.kind = text.find("clustering_key") != std::string::npos ? Kind::CreateClustering : Kind::CreateKvv;
    s.keyspace = m[1];
    s.table = std::string(m[1]) + "." + std::string(m[2]);
    return s;
  }
  if (std::regex_match(text, m, c_insert))
    return with(Kind::CInsert, 3, {}, {"partition_key", "clustering_key", "value"});
  if (std::regex_match(text, m, c_get)) return with(Kind::CGet, 2, {{"value"}}, {"partition_key", "clustering_key"});
  if (std::regex_match(text, m, c_delete)) return with(Kind::CDelete, 2, {}, {"partition_key", "clustering_key"});
  if (std::regex_match(text, m, c_partition)) return with(Kind::CPartition, 1, {{"clustering_key"}, {"value"}}, {"partition_key"});
  if (std::regex_match(text, m, c_leq))
    return with(Kind::CLeq, 2, {{"clustering_key"}, {"value"}}, {"partition_key", "clustering_key"});
  if (std::regex_match(text, m, c_scan))
    return with(Kind::CScan, 0, {{"partition_key"}, {"clustering_key"}, {"value"}}, {});
  if (std::regex_match(text, m, k_insert)) return with(Kind::KInsert, 2, {}, {"key", "value"});
  if (std::regex_match(text, m, k_get)) return with(Kind::KGet, 1, {{"value"}}, {"key"});
  if (std::regex_match(text, m, k_delete)) return with(Kind::KDelete, 1, {}, {"key"});
  if (std::regex_match(text, m, k_in_read)) {
    size_t n = (std::string(m[2]).size() + 1) / 2;
    return with(Kind::KInRead, n, {{"key"}, {"value"}}, std::vector<std::string>(n, "key"));
  }
  if (std::regex_match(text, m, k_in_delete)) {
    size_t n = (std::string(m[2]).size() + 1) / 2;
    return with(Kind::KInDelete, n, {}, std::vector<std::string>(n, "key"));
  }
  if (std::regex_match(text, m, k_range)) return with(Kind::KRange, 2, {{"key"}, {"value"}}, {"key", "key"});
  if (std::regex_match(text, m, system)) {
    s.kind = Kind::System;
    s.system_table = m[2];
    std::string cols = m[1];
    if (cols != "*") {
      std::stringstream ss(cols);
      std::string c;
      while (std::getline(ss, c, ',')) {
        auto a = c.find_first_not_of(' '), b = c.find_last_not_of(' ');
        if (a != std::string::npos) s.system_columns.push_back(c.substr(a, b - a + 1));
      }
    }
    return s;
  }
  if (std::regex_match(text, m, schema)) {
    s.kind = Kind::SchemaEmpty;
    return s;
  }
  if (std::regex_match(text, m, use)) {
    s.kind = Kind::Use;
    s.keyspace = m[1];
    return s;
  }
  return std::nullopt;
}

Bytes uuid_bytes(uint8_t seed) {
  Bytes b(16, seed);
  b[6] = 0x40 | (seed & 0x0F);
  b[8] = 0x80 | (seed & 0x3F);
  return b;
}

// The system.local row: column name, type, value.
struct SystemCell {
  std::string name;
  std::vector<uint16_t> type;  // the type option, ids in order
  std::optional<Bytes> value;
};

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::vector<SystemCell> local_row() {
  Bytes tokens;
  BodyWriter w;
  w.int_(1);
  w.bytes(text_bytes("0"));
  tokens = std::move(w).take();
  const Bytes loopback = {127, 0, 0, 1};
  return {
      {"key", {TYPE_VARCHAR}, text_bytes("local")},
      {"bootstrapped", {TYPE_VARCHAR}, text_bytes("COMPLETED")},
      {"broadcast_address", {TYPE_INET}, loopback},
      {"cluster_name", {TYPE_VARCHAR}, text_bytes("Stand-in Cluster")},
      {"cql_version", {TYPE_VARCHAR}, text_bytes("3.4.4")},
      {"data_center", {TYPE_VARCHAR}, text_bytes("datacenter1")},
      {"host_id", {TYPE_UUID}, uuid_bytes(0x11)},
      {"listen_address", {TYPE_INET}, loopback},
      {"partitioner", {TYPE_VARCHAR}, text_bytes("org.apache.cassandra.dht.Murmur3Partitioner")},
      {"rack", {TYPE_VARCHAR}, text_bytes("rack1")},
      {"release_version", {TYPE_VARCHAR}, text_bytes("3.11.10")},
      {"rpc_address", {TYPE_INET}, loopback},
      {"schema_version", {TYPE_UUID}, uuid_bytes(0x22)},
      {"tokens", {TYPE_SET, TYPE_VARCHAR}, tokens},
  };
}

}  // namespace

struct Server::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  mutable std::shared_mutex mutex;  // keyspaces, tables, prepared
  mutable std::mutex log_mutex;
  std::set<std::string> keyspaces;
  std::map<std::string, Table> tables;
  std::map<Bytes, std::shared_ptr<const Statement>> prepared;
  std::vector<LogEntry> log;
  bool stopped = false;

  void record(LogEntry e) {
    std::lock_guard lock(log_mutex);
    log.push_back(std::move(e));
  }

  static Bytes prepared_id(const std::string& text) {
    Bytes id(16);
    uint64_t a = std::hash<std::string>{}(text), b = std::hash<std::string>{}(text + "#");
    for (int i = 0; i < 8; ++i) {
      id[i] = static_cast<uint8_t>(a >> (8 * i));
      id[8 + i] = static_cast<uint8_t>(b >> (8 * i));
    }
    return id;
  }

  // ---- responses --------------------------------------------------------------------

  static Bytes error_body(int32_t code, const std::string& message, BytesView unprepared = {}) {
    BodyWriter w;
    w.int_(code);
    w.string(message);
    if (code == UNPREPARED) w.short_bytes(unprepared);
    return std::move(w).take();
  }

  static void write_type(BodyWriter& w, const std::vector<uint16_t>& type) {
    for (auto id : type) w.short_(id);
  }

  static void rows_metadata(BodyWriter& w, const std::string& qualified, const std::vector<std::string>& names,
                            const std::vector<std::vector<uint16_t>>& types, const std::optional<Bytes>& paging) {
    auto dot = qualified.find('.');
    w.int_(0x0001 | (paging ? 0x0002 : 0));
    w.int_(static_cast<int32_t>(names.size()));
    if (paging) w.bytes(*paging);
    w.string(qualified.substr(0, dot));
    w.string(dot == std::string::npos ? "" : qualified.substr(dot + 1));
    for (size_t i = 0; i < names.size(); ++i) {
      w.string(names[i]);
      write_type(w, types[i]);
    }
  }

  static Bytes rows_body(const std::string& qualified, const std::vector<std::string>& names,
                         const std::vector<std::vector<uint16_t>>& types,
                         const std::vector<std::vector<std::optional<Bytes>>>& rows, int32_t page_size,
                         const std::optional<Bytes>& paging_state) {
    size_t offset = 0;
    if (paging_state && paging_state->size() == 4)
      offset = (size_t((*paging_state)[0]) << 24) | (size_t((*paging_state)[1]) << 16) |
               (size_t((*paging_state)[2]) << 8) | size_t((*paging_state)[3]);
    size_t end = rows.size();
    std::optional<Bytes> next;
    if (page_size > 0 && rows.size() > offset + static_cast<size_t>(page_size)) {
      end = offset + static_cast<size_t>(page_size);
      next = Bytes{static_cast<uint8_t>(end >> 24), static_cast<uint8_t>(end >> 16), static_cast<uint8_t>(end >> 8),
                   static_cast<uint8_t>(end)};
    }
    offset = std::min(offset, rows.size());
    BodyWriter w;
    w.int_(static_cast<int32_t>(ResultKind::Rows));
    rows_metadata(w, qualified, names, types, next);
    w.int_(static_cast<int32_t>(end - offset));
    for (size_t r = offset; r < end; ++r)
      for (const auto& cell : rows[r]) w.opt_bytes(cell);
    return std::move(w).take();
  }

  static Bytes void_body() {
    BodyWriter w;
    w.int_(static_cast<int32_t>(ResultKind::Void));
    return std::move(w).take();
  }

  static Bytes schema_change_body(const std::string& target, const std::string& ks, const std::string& table) {
    BodyWriter w;
    w.int_(static_cast<int32_t>(ResultKind::SchemaChange));
    w.string("CREATED");
    w.string(target);
    w.string(ks);
    if (target == "TABLE") w.string(table);
    return std::move(w).take();
  }

  static Bytes prepared_body(const Bytes& id, const Statement& s) {
    BodyWriter w;
    w.int_(static_cast<int32_t>(ResultKind::Prepared));
    w.short_bytes(id);
    auto dot = s.table.find('.');
    const std::string ks = dot == std::string::npos ? "" : s.table.substr(0, dot);
    const std::string tb = dot == std::string::npos ? "" : s.table.substr(dot + 1);
    // Bind markers.
    w.int_(0x0001);
    w.int_(static_cast<int32_t>(s.markers));
    w.int_(0);  // no routing key
    w.string(ks);
    w.string(tb);
    for (size_t i = 0; i < s.markers; ++i) {
      w.string(i < s.bind_names.size() ? s.bind_names[i] : "key");
      w.short_(TYPE_BLOB);
    }
    // Result metadata.
    if (s.result.empty()) {
      w.int_(0x0004);
      w.int_(0);
    } else {
      w.int_(0x0001);
      w.int_(static_cast<int32_t>(s.result.size()));
      w.string(ks);
      w.string(tb);
      for (const auto& c : s.result) {
        w.string(c.name);
        w.short_(c.type);
      }
    }
    return std::move(w).take();
  }

  // ---- statements -------------------------------------------------------------------

  using Values = std::vector<std::optional<Bytes>>;
  using Outcome = std::expected<Bytes, Failure>;

  static Bytes val(const Values& v, size_t i) { return i < v.size() && v[i] ? *v[i] : Bytes{}; }

  Outcome run(const Statement& s, const Values& values, int32_t page_size, const std::optional<Bytes>& paging) {
    if (values.size() != s.markers)
      return std::unexpected(Failure{INVALID, "There were " + std::to_string(s.markers) +
                                                  " markers(?) in CQL but " + std::to_string(values.size()) +
                                                  " bound variables"});
    const bool writes = s.kind == Kind::CreateKeyspace || s.kind == Kind::CreateClustering || s.kind == Kind::CreateKvv ||
                        s.kind == Kind::CInsert || s.kind == Kind::CDelete || s.kind == Kind::KInsert ||
                        s.kind == Kind::KDelete || s.kind == Kind::KInDelete;
    std::unique_lock exclusive(mutex, std::defer_lock);
    std::shared_lock shared(mutex, std::defer_lock);
    if (writes)
      exclusive.lock();
    else
      shared.lock();
    switch (s.kind) {
      case Kind::CreateKeyspace:
        if (keyspaces.insert(s.keyspace).second) return schema_change_body("KEYSPACE", s.keyspace, "");
        return void_body();
      case Kind::CreateClustering:
      case Kind::CreateKvv: {
        if (!keyspaces.count(s.keyspace))
          return std::unexpected(Failure{INVALID, "Keyspace " + s.keyspace + " does not exist"});
        auto [it, fresh] = tables.try_emplace(s.table);
        if (!fresh) return void_body();
        it->second.clustering = s.kind == Kind::CreateClustering;
        auto dot = s.table.find('.');
        return schema_change_body("TABLE", s.keyspace, s.table.substr(dot + 1));
      }
      case Kind::Use:
        if (!keyspaces.count(s.keyspace)) return std::unexpected(Failure{INVALID, "Keyspace '" + s.keyspace + "' does not exist"});
        {
          BodyWriter w;
          w.int_(static_cast<int32_t>(ResultKind::SetKeyspace));
          w.string(s.keyspace);
          return std::move(w).take();
        }
      case Kind::SchemaEmpty: return rows_body("system_schema.tables", {"keyspace_name"}, {{TYPE_VARCHAR}}, {}, 0, {});
      case Kind::System: return system_rows(s);
      default: break;
    }
    auto it = tables.find(s.table);
    const bool wants_clustering = s.kind <= Kind::CScan;
    if (it == tables.end() || it->second.clustering != wants_clustering)
      return std::unexpected(Failure{INVALID, "unconfigured table " + s.table.substr(s.table.find('.') + 1)});
    Table& t = it->second;
    std::vector<std::string> names;
    std::vector<std::vector<uint16_t>> types;
    for (const auto& c : s.result) {
      names.push_back(c.name);
      types.push_back({c.type});
    }
    std::vector<std::vector<std::optional<Bytes>>> rows;
    switch (s.kind) {
      case Kind::CInsert: t.parts[val(values, 0)].insert_or_assign(val(values, 1), val(values, 2)); return void_body();
      case Kind::CDelete: {
        auto p = t.parts.find(val(values, 0));
        if (p != t.parts.end()) {
          p->second.erase(val(values, 1));
          if (p->second.empty()) t.parts.erase(p);
        }
        return void_body();
      }
      case Kind::CGet: {
        auto p = t.parts.find(val(values, 0));
        if (p != t.parts.end())
          if (auto r = p->second.find(val(values, 1)); r != p->second.end()) rows.push_back({r->second});
        break;
      }
      case Kind::CPartition: {
        auto p = t.parts.find(val(values, 0));
        if (p != t.parts.end())
          for (const auto& [ck, v] : p->second) rows.push_back({ck, v});
        break;
      }
      case Kind::CLeq: {
        auto p = t.parts.find(val(values, 0));
        if (p != t.parts.end())
          if (auto r = p->second.lower_bound(val(values, 1)); r != p->second.end()) rows.push_back({r->first, r->second});
        break;
      }
      case Kind::CScan:
        for (const auto& [pk, p] : t.parts)
          for (const auto& [ck, v] : p) rows.push_back({pk, ck, v});
        break;
      case Kind::KInsert: t.kv.insert_or_assign(val(values, 0), val(values, 1)); return void_body();
      case Kind::KDelete: t.kv.erase(val(values, 0)); return void_body();
      case Kind::KGet:
        if (auto r = t.kv.find(val(values, 0)); r != t.kv.end()) rows.push_back({r->second});
        break;
      case Kind::KInRead: {
        std::set<Bytes> seen;
        for (size_t i = 0; i < values.size(); ++i) {
          Bytes k = val(values, i);
          if (!seen.insert(k).second) continue;
          if (auto r = t.kv.find(k); r != t.kv.end()) rows.push_back({r->first, r->second});
        }
        break;
      }
      case Kind::KInDelete:
        for (size_t i = 0; i < values.size(); ++i) t.kv.erase(val(values, i));
        return void_body();
      case Kind::KRange: {
        Bytes lo = val(values, 0), hi = val(values, 1);
        for (auto r = t.kv.lower_bound(lo); r != t.kv.end() && !(hi < r->first); ++r) rows.push_back({r->first, r->second});
        break;
      }
      default: return std::unexpected(Failure{SERVER_ERROR, "statement cannot run here"});
    }
    return rows_body(s.table, names, types, rows, page_size, paging);
  }

  Outcome system_rows(const Statement& s) {
    if (s.system_table != "local") {
      std::vector<std::string> names = s.system_columns;
      if (names.empty()) names = {"peer", "data_center", "host_id", "rack", "rpc_address", "release_version"};
      std::vector<std::vector<uint16_t>> types(names.size(), std::vector<uint16_t>{TYPE_VARCHAR});
      return rows_body("system." + s.system_table, names, types, {}, 0, {});
    }
    auto row = local_row();
    std::vector<std::string> names;
    std::vector<std::vector<uint16_t>> types;
    std::vector<std::optional<Bytes>> cells;
    if (s.system_columns.empty()) {
      for (auto& c : row) {
        names.push_back(c.name);
        types.push_back(c.type);
        cells.push_back(c.value);
      }
    } else {
      for (const auto& want : s.system_columns) {
        auto it = std::find_if(row.begin(), row.end(), [&](const SystemCell& c) { return c.name == want; });
        if (it == row.end()) return std::unexpected(Failure{INVALID, "Undefined column name " + want});
        names.push_back(it->name);
        types.push_back(it->type);
        cells.push_back(it->value);
      }
    }
    return rows_body("system.local", names, types, {cells}, 0, {});
  }

  Outcome run_batch(const std::vector<std::pair<Statement, Values>>& entries) {
    for (const auto& [s, v] : entries) {
      if (s.kind != Kind::CInsert && s.kind != Kind::CDelete && s.kind != Kind::KInsert && s.kind != Kind::KDelete &&
          s.kind != Kind::KInDelete)
        return std::unexpected(Failure{INVALID, "Invalid statement in batch: only UPDATE, INSERT and DELETE statements are allowed."});
      if (v.size() != s.markers) return std::unexpected(Failure{INVALID, "wrong number of bound variables in batch"});
      std::shared_lock lock(mutex);
      auto it = tables.find(s.table);
      if (it == tables.end()) return std::unexpected(Failure{INVALID, "unconfigured table " + s.table});
    }
    // All statements apply, or none.
    for (const auto& [s, v] : entries) {
      auto r = run(s, v, 0, std::nullopt);
      if (!r) return r;
    }
    return void_body();
  }

  // ---- frames -----------------------------------------------------------------------

  Bytes handle(const FrameHeader& h, BytesView body) {
    auto reply = [&](Opcode op, const Bytes& b) { return encode_frame(RESPONSE_VERSION, h.stream, op, b); };
    auto fail = [&](int32_t code, const std::string& msg) { return reply(Opcode::Error, error_body(code, msg)); };
    if ((h.version & 0x7F) != 4)
      return encode_frame(RESPONSE_VERSION, h.stream, Opcode::Error,
                          error_body(PROTOCOL_ERROR, "Invalid or unsupported protocol version (" +
                                                         std::to_string(h.version & 0x7F) +
                                                         "); supported versions are (4/v4)"));
    BodyReader r(body);
    if (h.flags & 0x04) {  // custom payload
      auto n = r.short_();
      for (uint16_t i = 0; n && i < *n; ++i) {
        (void)r.string();
        (void)r.bytes();
      }
    }
    switch (static_cast<Opcode>(h.opcode)) {
      case Opcode::Options: {
        BodyWriter w;
        w.string_multimap({{"CQL_VERSION", {"3.4.4"}}, {"COMPRESSION", {}}});
        return reply(Opcode::Supported, std::move(w).take());
      }
      case Opcode::Startup:
      case Opcode::Register: return reply(Opcode::Ready, {});
      case Opcode::Query: {
        auto text = r.long_string();
        if (!text) return fail(PROTOCOL_ERROR, "malformed QUERY");
        auto params = decode_query_parameters(r);
        if (!params) return fail(PROTOCOL_ERROR, "malformed QUERY parameters");
        record({LogEntry::Kind::Query, *text, 0, static_cast<uint16_t>(params->consistency)});
        auto s = parse(*text);
        if (!s) return fail(SYNTAX_ERROR, "line 1:0 no viable alternative at input '" + text->substr(0, 40) + "'");
        auto out = run(*s, params->values, params->page_size, params->paging_state);
        if (!out) return fail(out.error().code, out.error().message);
        return reply(Opcode::Result, *out);
      }
      case Opcode::Prepare: {
        auto text = r.long_string();
        if (!text) return fail(PROTOCOL_ERROR, "malformed PREPARE");
        record({LogEntry::Kind::Prepare, *text, 0, 0});
        auto s = parse(*text);
        if (!s) return fail(SYNTAX_ERROR, "line 1:0 no viable alternative at input '" + text->substr(0, 40) + "'");
        Bytes id = prepared_id(*text);
        {
          std::unique_lock lock(mutex);
          prepared.insert_or_assign(id, std::make_shared<const Statement>(*s));
        }
        return reply(Opcode::Result, prepared_body(id, *s));
      }
      case Opcode::Execute: {
        auto id = r.short_bytes();
        if (!id) return fail(PROTOCOL_ERROR, "malformed EXECUTE");
        auto params = decode_query_parameters(r);
        if (!params) return fail(PROTOCOL_ERROR, "malformed EXECUTE parameters");
        std::shared_ptr<const Statement> s;
        {
          std::shared_lock lock(mutex);
          if (auto it = prepared.find(Bytes(id->begin(), id->end())); it != prepared.end()) s = it->second;
        }
        if (!s) return reply(Opcode::Error, error_body(UNPREPARED, "Prepared query with ID not found", *id));
        record({LogEntry::Kind::Execute, s->text, 0, static_cast<uint16_t>(params->consistency)});
        auto out = run(*s, params->values, params->page_size, params->paging_state);
        if (!out) return fail(out.error().code, out.error().message);
        return reply(Opcode::Result, *out);
      }
      case Opcode::Batch: {
        auto type = r.byte();
        auto n = r.short_();
        if (!type || !n) return fail(PROTOCOL_ERROR, "malformed BATCH");
        std::vector<std::pair<Statement, Values>> entries;
        for (uint16_t i = 0; i < *n; ++i) {
          auto kind = r.byte();
          if (!kind) return fail(PROTOCOL_ERROR, "malformed BATCH");
          std::optional<Statement> s;
          if (*kind == 0) {
            auto text = r.long_string();
            if (!text) return fail(PROTOCOL_ERROR, "malformed BATCH");
            s = parse(*text);
            if (!s) return fail(SYNTAX_ERROR, "line 1:0 no viable alternative at input");
          } else {
            auto id = r.short_bytes();
            if (!id) return fail(PROTOCOL_ERROR, "malformed BATCH");
            std::shared_lock lock(mutex);
            if (auto it = prepared.find(Bytes(id->begin(), id->end())); it != prepared.end()) s = *it->second;
            if (!s) return reply(Opcode::Error, error_body(UNPREPARED, "Prepared query with ID not found", *id));
          }
          auto nv = r.short_();
          if (!nv) return fail(PROTOCOL_ERROR, "malformed BATCH");
          Values values;
          for (uint16_t k = 0; k < *nv; ++k) {
            auto v = r.value();
            if (!v) return fail(PROTOCOL_ERROR, "malformed BATCH");
            values.push_back(*v ? std::optional<Bytes>(Bytes((*v)->begin(), (*v)->end())) : std::nullopt);
          }
          entries.emplace_back(std::move(*s), std::move(values));
        }
        auto consistency = r.short_();
        if (!consistency) return fail(PROTOCOL_ERROR, "malformed BATCH");
        record({LogEntry::Kind::Batch, entries.empty() ? "" : entries[0].first.text, entries.size(), *consistency});
        auto out = run_batch(entries);
        if (!out) return fail(out.error().code, out.error().message);
        return reply(Opcode::Result, *out);
      }
      default: return fail(PROTOCOL_ERROR, "unexpected opcode " + std::to_string(h.opcode));
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    Bytes buf(1 << 16);
    size_t start = 0, end = 0;
    Bytes out;
    for (;;) {
      if (end == buf.size()) {
        if (start > 0) {
          std::copy(buf.begin() + static_cast<std::ptrdiff_t>(start), buf.begin() + static_cast<std::ptrdiff_t>(end), buf.begin());
          end -= start;
          start = 0;
        } else {
          buf.resize(buf.size() * 2);
        }
      }
      boost::system::error_code ec;
      size_t n = co_await socket.async_read_some(asio::buffer(buf.data() + end, buf.size() - end),
                                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      end += n;
      out.clear();
      while (end - start >= HEADER_SIZE) {
        FrameHeader h = decode_header(buf.data() + start);
        if (h.length > MAX_BODY) co_return;
        if (end - start < HEADER_SIZE + h.length) {
          if (buf.size() < HEADER_SIZE + h.length) buf.resize(HEADER_SIZE + h.length + (1 << 16));
          break;
        }
        Bytes frame = handle(h, BytesView(buf.data() + start + HEADER_SIZE, h.length));
        out.insert(out.end(), frame.begin(), frame.end());
        start += HEADER_SIZE + h.length;
      }
      if (start == end) start = end = 0;
      if (!out.empty()) {
        co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
      }
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true));
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

Server::Server(uint16_t port, unsigned threads) : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  for (unsigned i = 0; i < std::max(1u, threads); ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
}

Server::~Server() { stop(); }

void Server::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
}

uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<LogEntry> Server::log() const {
  std::lock_guard lock(impl_->log_mutex);
  return impl_->log;
}

void Server::clear_log() {
  std::lock_guard lock(impl_->log_mutex);
  impl_->log.clear();
}

long Server::rows(const std::string& table) const {
  std::shared_lock lock(impl_->mutex);
  auto it = impl_->tables.find(table);
  return it == impl_->tables.end() ? -1 : it->second.rows();
}

void Server::forget_prepared() {
  std::unique_lock lock(impl_->mutex);
  impl_->prepared.clear();
}

}  // namespace cql_standin
