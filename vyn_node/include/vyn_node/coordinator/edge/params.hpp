/*
 * Turns the params of one JSON-RPC call into typed values. A method builds an `Args` over them and
 * calls one typed reader per parameter, in the order a positional caller sends them, as each call
 * takes the next position. Every reader fetches its value through `next`, then checks and decodes
 * it. A reader that fails returns a default value, so `error()` has to be looked at before any
 * result is used.
 */
#pragma once
// The coordinator edge's parameter reader: by position, or by name in snake_case or
// lowerCamelCase (one name given in both spellings is refused); the first failure is
// the call's -32602.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyn_node/coordinator/edge/mod.hpp"

namespace vyn_node::coordinator::edge::params {

using rpc::Json;
using F = field::GoldilocksField;
inline F fe(uint64_t x) { return F{x}; }

inline rpc::ErrorObject invalid(std::string data) {
  return rpc::ErrorObject{rpc::error_code::INVALID_PARAMS, "Invalid params", Json(std::move(data))};
}

// A list of job ids longer than a call may carry.
inline rpc::ErrorObject too_many_job_ids(size_t count, size_t max) {
  return rpc::ErrorObject::invalid_params(fmt::format("Too many job ids: {}, at most {} per call", count, max));
}

// "job_ids" becomes "jobIds"; a name without underscores comes back unchanged.
inline std::string lower_camel(std::string_view snake) {
  std::string out;
  bool up = false;
  for (char c : snake) {
    if (c == '_') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

// Reads parameters in their listed order; the first failure is kept, the rest skipped.
class Args {
 public:
  // Keeps a reference only, so the JSON must outlive this reader.
  explicit Args(const Json& params) : params_(params) {}

  // A 0 may be a real argument or a failure; only `error()` tells them apart.
  uint64_t uint(std::string_view name, unsigned bits = 64) {
    const Json* v = next(name);
    if (!v) return 0;
    // A non-negative integer may be stored as signed, so both forms pass; negatives, fractions and
    // strings do not.
    if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<int64_t>() >= 0)) {
      fail(invalid(fmt::format("invalid type for `{}`: expected an unsigned integer, got {}", name, v->dump())));
      return 0;
    }
    const uint64_t x = v->get<uint64_t>();
    // The width is tested first because shifting a 64-bit value by 64 is undefined. With `bits` 8,
    // 255 >> 8 is 0 and passes, 256 >> 8 is 1 and is refused.
    if (bits < 64 && x >> bits) {
      fail(invalid(fmt::format("invalid value for `{}`: {} does not fit in u{}", name, x, bits)));
      return 0;
    }
    return x;
  }
  // A field element given as its plain 64-bit word, reduced to its canonical value.
  uint64_t field(std::string_view name) {
    // After a failure this is 0, which stays 0 through the reduction.
    const uint64_t x = uint(name);
    return fe(x).to_canonical_u64();
  }
  template <vyn_core::record::Record T>
  T record(std::string_view name) {
    const Json* v = next(name);
    if (!v) return T{};
    if (auto refused = vyn_core::record::shape_refusal<T>(*v)) {
      fail(invalid(fmt::format("invalid value for `{}`: {}", name, *refused)));
      return T{};
    }
    auto r = vyn_core::from_json_value<T>(vyn_core::record::Json(*v));
    if (!r) {
      fail(invalid(fmt::format("invalid value for `{}`: {}", name, r.error().message)));
      return T{};
    }
    return std::move(*r);
  }
  vyn_core::VHashOut hash(std::string_view name) {
    const Json* v = next(name);
    if (!v) return {};
    if (auto refused = vyn_core::record::shape_refusal<vyn_core::VHashOut>(*v)) {
      fail(invalid(fmt::format("invalid value for `{}`: {}", name, *refused)));
      return {};
    }
    auto r = vyn_core::record::Codec<vyn_core::VHashOut>::from_json(vyn_core::record::Json(*v));
    if (!r) {
      fail(invalid(fmt::format("invalid value for `{}`: {}", name, r.error().what())));
      return {};
    }
    return *r;
  }
  varnak2::ProofWithPublicInputs proof(std::string_view name) {
    const Json* v = next(name);
    if (!v) return {};
    // The proof parser takes text, so the value is serialised again first.
    auto p = varnak2::ProofWithPublicInputs::from_json_text(v->dump());
    if (!p) {
      fail(invalid(fmt::format("invalid value for `{}`: {}", name, p.error().what())));
      return {};
    }
    return std::move(*p);
  }
  // Refused unread past `max` ids.
  std::vector<VProvingJobDataID> job_ids(std::string_view name, size_t max) {
    const Json* v = next(name);
    if (!v) return {};
    // Checked before any element is decoded; a value that is no array goes on to the throw below.
    if (v->is_array() && v->size() > max) {
      fail(too_many_job_ids(v->size(), max));
      return {};
    }
    try {
      if (!v->is_array()) throw std::invalid_argument("expected a list of job ids");
      std::vector<VProvingJobDataID> out;
      // One id that does not decode discards the whole list.
      for (const auto& e : *v) out.push_back(e.get<VProvingJobDataID>());
      return out;
    } catch (const std::exception& e) {
      fail(invalid(fmt::format("invalid value for `{}`: {}", name, e.what())));
      return {};
    }
  }
  const std::optional<rpc::ErrorObject>& error() const { return error_; }

 private:
  // Null exactly when an error is held, so readers return at once without reporting again.
  const Json* next(std::string_view name) {
    // Advances on every call, even by name or after an error, so position always equals the number
    // of earlier reads.
    const size_t index = index_++;
    if (error_) return nullptr;
    if (params_.is_object()) {
      const Json* found = nullptr;
      for (const std::string& key : {std::string(name), lower_camel(name)}) {
        auto it = params_.find(key);
        if (it == params_.end()) continue;
        // Without an underscore both spellings are the same key and find the same element;
        // comparing addresses keeps that from counting as a duplicate.
        if (found && found != &*it) {
          fail(invalid(fmt::format("duplicate field `{}`", name)));
          return nullptr;
        }
        found = &*it;
      }
      if (!found) fail(invalid(fmt::format("missing field `{}`", name)));
      return found;
    }
    // Absent params act like an empty list: only a method that reads something fails.
    if (params_.is_null()) {
      fail(invalid("No more params"));
      return nullptr;
    }
    if (!params_.is_array()) {
      fail(invalid("Invalid params. Expected one of '[', ']' or ',' but found " + params_.dump()));
      return nullptr;
    }
    if (index >= params_.size()) {
      fail(invalid("No more params"));
      return nullptr;
    }
    return &params_[index];
  }
  void fail(rpc::ErrorObject e) {
    // Logged before the move below takes the contents of `e`.
    SPDLOG_DEBUG("coordinator edge parameter refused: {}", e.data ? e.data->dump() : e.message);
    if (!error_) error_ = std::move(e);
  }

  const Json& params_;
  size_t index_ = 0;
  std::optional<rpc::ErrorObject> error_;
};

}  // namespace vyn_node::coordinator::edge::params
