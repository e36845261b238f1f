#pragma once
// The error value of the state records and the state-store readers: the first failure
// of a check as its message, or a store or decoding error passed through.

#include <expected>
#include <string>

#include "kvv/traits.hpp"
#include "util/codec.hpp"
#include "vyn_core/error.hpp"

namespace vyn_data {

enum class DataErrorKind {
  Message,   // a failed check: the text is all there is
  Store,     // the store below
  Decode,    // a stored or received record that does not decode
  Capacity,  // a list over the capacity of its tree
  Unreachable,  // the node that holds the data was not reached or did not answer
};

struct DataError {
  DataErrorKind kind = DataErrorKind::Message;
  std::string message;

  const std::string& what() const { return message; }
  friend bool operator==(const DataError&, const DataError&) = default;

  static DataError msg(std::string m) { return {DataErrorKind::Message, std::move(m)}; }
  static DataError from(const kvv::KVVError& e) {
    return {e.kind == kvv::KVVErrorKind::Decode ? DataErrorKind::Decode : DataErrorKind::Store, e.message};
  }
  static DataError from(const util::DecodeError& e) { return {DataErrorKind::Decode, e.what()}; }
  static DataError from(const vyn_core::CoreError& e) { return {DataErrorKind::Message, e.message}; }
};

template <class T>
using DataResult = std::expected<T, DataError>;

inline std::unexpected<DataError> data_error(std::string message) { return std::unexpected(DataError::msg(std::move(message))); }

}  // namespace vyn_data
