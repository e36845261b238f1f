#include "vyn_core/data/genesis.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

namespace vyn_core {

namespace {

using record::Json;

// None when the file cannot be opened or read (not an error to the caller); an error
// for what is not a regular file (a FIFO or a device may never end) or a file over the
// limit.
CoreResult<std::optional<std::string>> read_file(const std::string& path, size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::optional<std::string>{};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::optional<std::string>{};
  if (!S_ISREG(st.st_mode))
    return std::unexpected(CoreError{CoreErrorKind::InvalidValue, "invalid genesis configuration in \"" + path +
                                                                      "\": not a regular file"});
  auto too_large = [&] {
    return std::unexpected(CoreError{CoreErrorKind::InvalidLength, "invalid genesis configuration in \"" + path +
                                                                       "\": larger than " + std::to_string(max_bytes) +
                                                                       " bytes"});
  };
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return too_large();
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::optional<std::string>{};
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<size_t>(n) > max_bytes) return too_large();
    text.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>{std::move(text)};
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static constexpr uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Builds the parsed value in one pass, in linear time: each object's entries are
// appended in file order beside a hashed index of its keys (a parsed insertion-ordered
// object would search its keys on every insert). A key given twice in one object
// inside the top-level "genesis" member (or "genesis" itself twice) is an error, since
// the parsed value can keep only one; elsewhere the later value replaces the earlier.
class GenesisReader final : public nlohmann::json_sax<Json> {
 public:
  static constexpr size_t MAX_DEPTH = 512;
  static constexpr size_t SMALL_OBJECT = 16;

  Json root;
  std::optional<std::string> error;
  bool duplicate = false;  // else a syntax error

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = frames_.back();
    auto& entries = static_cast<Json::object_t::Container&>(f.value->get_ref<Json::object_t&>());
    // Small objects are searched directly; a hashed index is built once one grows.
    size_t at = entries.size();
    bool fresh = true;
    if (entries.size() < SMALL_OBJECT) {
      for (size_t i = 0; i < entries.size() && fresh; ++i)
        if (entries[i].first == k) at = i, fresh = false;
    } else {
      if (f.keys.empty())
        for (size_t i = 0; i < entries.size(); ++i) f.keys.emplace(entries[i].first, i);
      auto [it, inserted] = f.keys.try_emplace(k, entries.size());
      at = it->second;
      fresh = inserted;
    }
    if (!fresh) {
      if (f.checked || (frames_.size() == 1 && k == "genesis")) {
        error = "duplicate key `" + k + "`" + location(frames_.size() - 1);
        duplicate = true;
        return false;
      }
      f.target = &entries[at].second;
      *f.target = nullptr;
    } else {
      entries.emplace_back(k, nullptr);
      f.target = &entries.back().second;
    }
    f.last_key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto p = what.find("] "); !what.empty() && what[0] == '[' && p != std::string::npos) what.erase(0, p + 2);
    error = what;
    return false;
  }

 private:
  struct Frame {
    Json* value;
    bool checked;  // keys of this object must be unique
    std::unordered_map<std::string, size_t> keys;  // objects: key -> entry position
    Json* target = nullptr;                        // objects: where the value of the last key goes
    std::string last_key;
    size_t items = 0;  // arrays: elements so far
  };

  // Where the next value goes.
  Json* slot() {
    if (frames_.empty()) return &root;
    Frame& f = frames_.back();
    if (f.value->is_object()) return f.target;
    ++f.items;
    return &f.value->emplace_back(nullptr);
  }
  template <class V>
  bool put(V&& v) {
    *slot() = std::forward<V>(v);
    return true;
  }
  bool open(bool is_object) {
    if (frames_.size() >= MAX_DEPTH) {
      error = "nesting deeper than " + std::to_string(MAX_DEPTH) + " levels";
      return false;
    }
    bool checked = false;
    if (!frames_.empty()) {
      const Frame& parent = frames_.back();
      checked = parent.checked || (frames_.size() == 1 && parent.value->is_object() && parent.last_key == "genesis");
    }
    Json* v = slot();
    *v = is_object ? Json::object() : Json::array();
    frames_.push_back(Frame{v, checked, {}, nullptr, {}, 0});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  // The dotted path of frames [0, upto): the position of each nested value.
  std::string location(size_t upto) const {
    std::string path;
    for (size_t i = 0; i < upto; ++i) {
      if (!path.empty()) path += '.';
      path += frames_[i].value->is_object() ? frames_[i].last_key : std::to_string(frames_[i].items - 1);
    }
    return path.empty() ? "" : " at " + path;
  }

  std::vector<Frame> frames_;
};

CoreResult<std::optional<GenesisConfig>> read_config_text(std::string_view text, std::string_view where) {
  GenesisReader reader;
  if (!Json::sax_parse(text, &reader)) {
    std::string what = reader.error.value_or("unreadable JSON");
    std::string kind = reader.duplicate ? "invalid genesis configuration" : "invalid JSON";
    return std::unexpected(CoreError{CoreErrorKind::Decode, kind + std::string(where) + ": " + what});
  }
  const Json& root = reader.root;
  if (!root.is_object()) return std::optional<GenesisConfig>{};
  auto member = root.find("genesis");
  if (member == root.end()) return std::optional<GenesisConfig>{};
  auto config = record::Codec<GenesisConfig>::from_json(*member);
  if (!config) {
    config.error().prepend("genesis");
    return std::unexpected(
        CoreError{CoreErrorKind::Decode, "invalid genesis configuration" + std::string(where) + ": " + config.error().what()});
  }
  return std::optional<GenesisConfig>{std::move(*config)};
}

}  // namespace

CoreResult<std::optional<GenesisConfig>> GenesisConfig::from_config_text(std::string_view text) {
  return read_config_text(text, "");
}

CoreResult<std::optional<GenesisConfig>> GenesisConfig::from_path(const std::string& path, size_t max_bytes) {
  auto text = read_file(path, max_bytes);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text || !is_valid_utf8(**text)) return std::optional<GenesisConfig>{};
  return read_config_text(**text, " in \"" + path + "\"");
}

}  // namespace vyn_core
