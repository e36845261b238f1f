#include "vyn_core/data/verifier_data.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vyn_core {

AltVerifierOnlyCircuitData AltVerifierOnlyCircuitData::from(const varnak2::VerifierOnlyCircuitData& data) {
  AltVerifierOnlyCircuitData out;
  out.constants_sigmas_cap.reserve(data.constants_sigmas_cap.hashes.size());
  for (const auto& h : data.constants_sigmas_cap.hashes) out.constants_sigmas_cap.push_back(VHashOut{h});
  out.circuit_digest = VHashOut{data.circuit_digest};
  return out;
}

varnak2::VerifierOnlyCircuitData AltVerifierOnlyCircuitData::to_verifier_data() const {
  varnak2::VerifierOnlyCircuitData out;
  out.constants_sigmas_cap.hashes.reserve(constants_sigmas_cap.size());
  for (const auto& h : constants_sigmas_cap) out.constants_sigmas_cap.hashes.push_back(h.hash);
  out.circuit_digest = circuit_digest.hash;
  return out;
}

namespace {

// Builds the value in one pass, in linear time: each object's entries are appended in
// text order beside a hashed index of its keys (an insertion-ordered object searches its
// keys on every insert). The first repeated key is kept for the error; from there on the
// text is only checked, so that a syntax error later in it still reads as one.
class NoDuplicateKeysReader final : public nlohmann::json_sax<record::Json> {
 public:
  using Json = record::Json;
  static constexpr size_t SMALL_OBJECT = 16;

  Json root;
  std::optional<std::string> repeated;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (repeated) return true;
    Frame& f = frames_.back();
    auto& entries = static_cast<Json::object_t::Container&>(f.value->get_ref<Json::object_t&>());
    bool fresh = true;
    if (entries.size() < SMALL_OBJECT) {
      for (const auto& e : entries)
        if (e.first == k) fresh = false;
      if (fresh) entries.emplace_back(std::move(k), nullptr);
    } else {
      if (!f.keys) {
        f.keys = std::make_unique<KeyIndex>();
        for (size_t i = 0; i < entries.size(); ++i) f.keys->insert(entries, entries[i].first, i);
      }
      fresh = f.keys->insert(entries, k, entries.size());
      if (fresh) entries.emplace_back(std::move(k), nullptr);
    }
    if (!fresh) {
      repeated = k;
      return true;
    }
    f.target = &entries.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  using Entries = Json::object_t::Container;
  // Entry positions by key hash, open addressing: no key is copied.
  struct KeyIndex {
    std::vector<uint32_t> slots;  // position + 1; 0 is free
    std::vector<size_t> hashes;   // by position
    // Adds the key that entry `at` will have; false when an earlier entry has it.
    bool insert(const Entries& entries, const std::string& key, size_t at) {
      const size_t h = std::hash<std::string>{}(key);
      if ((hashes.size() + 1) * 2 > slots.size()) grow();
      const size_t mask = slots.size() - 1;
      for (size_t i = h & mask;; i = (i + 1) & mask) {
        if (slots[i] == 0) {
          slots[i] = static_cast<uint32_t>(at + 1);
          hashes.push_back(h);
          return true;
        }
        const size_t j = slots[i] - 1;
        if (hashes[j] == h && entries[j].first == key) return false;
      }
    }
    void grow() {
      slots.assign(std::max<size_t>(64, slots.size() * 2), 0);
      const size_t mask = slots.size() - 1;
      for (size_t j = 0; j < hashes.size(); ++j) {
        size_t i = hashes[j] & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = static_cast<uint32_t>(j + 1);
      }
    }
  };
  struct Frame {
    Json* value;
    std::unique_ptr<KeyIndex> keys;  // built once an object grows past SMALL_OBJECT
    Json* target = nullptr;          // objects: where the value of the last key goes
  };

  Json* slot() {
    if (frames_.empty()) return &root;
    Frame& f = frames_.back();
    if (f.value->is_object()) return f.target;
    return &f.value->emplace_back(nullptr);
  }
  template <class V>
  bool put(V&& v) {
    if (!repeated) *slot() = std::forward<V>(v);
    return true;
  }
  bool open(Json empty) {
    if (repeated) {
      ++skipped_;
      return true;
    }
    Json* v = slot();
    *v = std::move(empty);
    frames_.push_back(Frame{v, nullptr, nullptr});
    return true;
  }
  bool close() {
    if (skipped_ > 0) --skipped_;
    else frames_.pop_back();
    return true;
  }

  std::vector<Frame> frames_;
  size_t skipped_ = 0;  // values opened after the repeated key
};

}  // namespace

CoreResult<record::Json> parse_json_no_duplicate_keys(std::string_view text) {
  NoDuplicateKeysReader reader;
  if (!record::Json::sax_parse(text, &reader)) return std::unexpected(CoreError{CoreErrorKind::Decode, "invalid JSON text"});
  if (reader.repeated)
    return std::unexpected(CoreError{CoreErrorKind::Decode, "duplicate field `" + *reader.repeated + "`"});
  return std::move(reader.root);
}

CoreResult<AltVerifierOnlyCircuitData> alt_verifier_data_from_json_text(std::string_view text) {
  auto j = parse_json_no_duplicate_keys(text);
  if (!j) return std::unexpected(j.error());
  return from_json_value<AltVerifierOnlyCircuitData>(*j);
}

}  // namespace vyn_core
