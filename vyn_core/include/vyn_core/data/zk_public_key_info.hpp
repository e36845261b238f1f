#pragma once
// A user's zero-knowledge public key information and the register-user command built
// from it. The user's public key is the two-to-one compression of the two parts.

#include <tuple>

#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/job/reward.hpp"

namespace vyn_core {

struct ZKPublicKeyInfo {
  VHashOut fingerprint;       // of the signature circuit
  VHashOut public_key_param;  // the key's public parameter

  // The user's public key: two_to_one(fingerprint, public_key_param).
  template <class Permuter = varnak2::Permuter<field::GoldilocksField>>
  VHashOut to_hash() const {
    return two_to_one<Permuter>(fingerprint, public_key_param);
  }
  template <class Permuter = varnak2::Permuter<field::GoldilocksField>>
  VHashOut vfhash() const {
    return to_hash<Permuter>();
  }

  static constexpr std::string_view record_name = "ZKPublicKeyInfo";
  static constexpr auto fields() {
    return std::tuple{record::field("fingerprint", &ZKPublicKeyInfo::fingerprint),
                      record::field("public_key_param", &ZKPublicKeyInfo::public_key_param)};
  }
  friend bool operator==(const ZKPublicKeyInfo&, const ZKPublicKeyInfo&) = default;
};

// The register-user block command: two 4-element key parts.
struct VBCRegisterUser {
  VHashOut fingerprint;
  VHashOut public_key_param;

  static VBCRegisterUser from_info(const ZKPublicKeyInfo& info) { return {info.fingerprint, info.public_key_param}; }

  template <class Permuter = varnak2::Permuter<field::GoldilocksField>>
  VHashOut get_public_key() const {
    return two_to_one<Permuter>(fingerprint, public_key_param);
  }

  static constexpr std::string_view record_name = "VBCRegisterUser";
  static constexpr auto fields() {
    return std::tuple{record::field("fingerprint", &VBCRegisterUser::fingerprint),
                      record::field("public_key_param", &VBCRegisterUser::public_key_param)};
  }
  friend bool operator==(const VBCRegisterUser&, const VBCRegisterUser&) = default;
};

}  // namespace vyn_core
