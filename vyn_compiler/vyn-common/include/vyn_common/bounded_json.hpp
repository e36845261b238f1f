#pragma once
// Compact JSON text of at most a given size: the writing stops as soon as the text would
// pass it, so a value whose text is far larger than the bound never costs more than it.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vyn_common {

namespace detail {

struct TextTooLong {};

class BoundedText final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  BoundedText(std::string& out, std::uint64_t limit) : out_(out), limit_(limit) {}
  void write_character(char c) override {
    if (out_.size() >= limit_) throw TextTooLong{};
    out_.push_back(c);
  }
  void write_characters(const char* s, std::size_t n) override {
    if (n > limit_ - out_.size()) throw TextTooLong{};
    out_.append(s, n);
  }

 private:
  std::string& out_;
  std::uint64_t limit_;
};

}  // namespace detail

// The compact text of `value` (no spaces, no line breaks), or nothing when it is longer than
// `limit` bytes. Text that is not UTF-8 is written as `handler` says (a JSON type error is
// thrown with the strict handler, as `dump` does).
template <class Json>
std::optional<std::string> dump_at_most(const Json& value, std::uint64_t limit,
                                        nlohmann::json::error_handler_t handler = nlohmann::json::error_handler_t::strict) {
  std::string out;
  try {
    auto sink = std::make_shared<detail::BoundedText>(out, limit);
    nlohmann::detail::serializer<Json> writer(sink, ' ', handler);
    writer.dump(value, false, false, 0);
  } catch (const detail::TextTooLong&) {
    return std::nullopt;
  }
  return out;
}

}  // namespace vyn_common
