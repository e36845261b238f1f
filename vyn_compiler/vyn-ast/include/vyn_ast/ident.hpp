#pragma once
// Names of a program: interned texts, their occurrences, and source spans.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "vyn_ast/ids.hpp"
#include "vyn_common/arena.hpp"
#include "vyn_common/file_resolver.hpp"
#include "vyn_common/indexmap.hpp"

namespace vyn_ast {

using vyn_common::FileId;

// The text of a name: immutable and shared, so copies cost a reference count.
class Ident {
 public:
  Ident() : text_(std::make_shared<const std::string>()) {}
  explicit Ident(std::string_view text) : text_(std::make_shared<const std::string>(text)) {}
  explicit Ident(const char* text) : Ident(std::string_view(text)) {}
  explicit Ident(std::string&& text)
      : text_(std::make_shared<const std::string>(std::move(text))) {}

  std::string_view text() const { return *text_; }
  const std::string& str() const { return *text_; }

  friend bool operator==(const Ident& a, const Ident& b) { return a.text() == b.text(); }
  friend std::ostream& operator<<(std::ostream& os, const Ident& ident) {
    return os << ident.text();
  }

 private:
  std::shared_ptr<const std::string> text_;
};

std::string debug_string(const Ident& ident);

// A byte span [start, end) of one file. The zero location stands for "not written".
struct Location {
  FileId file_id{};
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const Location&, const Location&) = default;
};

std::string debug_string(const Location& location);

// One occurrence of a name. Equality and hashing look at the name only, so maps keyed by
// identifiers find an entry whatever location the lookup key carries.
struct Identifier {
  IdentId id{};
  Location location{};

  friend bool operator==(const Identifier& a, const Identifier& b) { return a.id == b.id; }
};

std::string debug_string(const Identifier& identifier);

// The printable span of a diagnostic label: displayed path and byte range.
struct FileLocation {
  std::string path;
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const FileLocation&, const FileLocation&) = default;
};

// Ids of the names interned in advance by every interner.
namespace predeclared {
inline constexpr IdentId UNKNOWN{0};
inline constexpr IdentId VOID{1};
inline constexpr IdentId BOOL{2};
inline constexpr IdentId FELT{3};
inline constexpr IdentId U32{4};
inline constexpr IdentId ARRAY{5};
inline constexpr IdentId TUPLE{6};
inline constexpr IdentId HASH{7};
inline constexpr IdentId SELF_TYPE{8};
inline constexpr IdentId SELF_VALUE{9};
inline constexpr IdentId SUPER{10};
inline constexpr IdentId CRATE{11};
inline constexpr IdentId STD{12};
inline constexpr IdentId PRELUDE{13};
inline constexpr IdentId PRIMITIVE{14};
inline constexpr IdentId DERIVE{15};
inline constexpr IdentId NEW{16};
inline constexpr IdentId TEST{17};
inline constexpr IdentId SHOULD_PANIC{18};
inline constexpr IdentId T{19};
inline constexpr IdentId N{20};
inline constexpr std::size_t COUNT = 21;
}  // namespace predeclared

// The lambda name: every lambda gets a fresh id carrying this text.
inline constexpr std::string_view LAMBDA_NAME = "__LAMBDA_FUNCTON__";

struct IdentTextHash {
  std::size_t operator()(const Ident& ident) const noexcept {
    return std::hash<std::string_view>{}(ident.text());
  }
};

class Interner {
 public:
  // An interner holding the predeclared names with ids 0 to 20.
  Interner();

  IdentId intern_ident(std::string text);
  IdentId intern_ident(std::string_view text) { return intern_ident(std::string(text)); }
  IdentId intern_ident(const char* text) { return intern_ident(std::string(text)); }
  IdentId intern_ident(Ident ident);

  // A fresh entry with the lambda name; the lookup then maps that text to the newest id.
  IdentId intern_lambda();

  const Ident& operator[](IdentId id) const { return idents_[id]; }
  Ident& operator[](IdentId id) { return idents_[id]; }

  std::size_t size() const { return idents_.size(); }

 private:
  vyn_common::Arena<IdentId, Ident> idents_;
  vyn_common::IndexMap<Ident, IdentId, IdentTextHash> lookup_;
};

}  // namespace vyn_ast

template <>
struct std::hash<vyn_ast::Identifier> {
  std::size_t operator()(const vyn_ast::Identifier& identifier) const noexcept {
    return std::hash<vyn_ast::IdentId>{}(identifier.id);
  }
};
