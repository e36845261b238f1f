// Which user id and realm a registration id maps to under each user-id strategy.

#include <cstdio>
#include <string>

#include "subcommand/bodies.hpp"
#include "vyn_crypto/common/user_id.hpp"

namespace vyn_dev_cli::subcommand::get_user_id_from_registration_id {

Outcome run(GetUserIdFromRegistrationIdArgs args) {
  using namespace vyn_crypto::common;
  uint64_t (*derive)(uint64_t) = nullptr;
  // The choice is made as a function pointer, so the derivation and the printing below are the
  // same code for the four strategies. Another number returns the error here, before derive is
  // called or anything is printed.
  switch (args.strategy) {
    case 1: derive = &UserIdBitsStrategy1::get_user_id_from_registration_id; break;
    case 2: derive = &UserIdBitsStrategy2::get_user_id_from_registration_id; break;
    case 3: derive = &UserIdBitsStrategy3::get_user_id_from_registration_id; break;
    case 4: derive = &UserIdBitsStrategy4::get_user_id_from_registration_id; break;
    default: return ErrorReport{"Invalid strategy. Please use 1, 2, 3, or 4", {}};
  }
  const uint64_t user_id = derive(args.registration_id);
  std::string out = "Strategy: " + std::to_string(args.strategy) + "\n";
  out += "Registration ID: " + std::to_string(args.registration_id) + "\n";
  out += "User ID: " + std::to_string(user_id) + "\n";
  // The realm is the user id without its low 20 bits, so a realm spans 1048576 ids: user 1048575
  // prints realm 0 and user 1048576 prints realm 1.
  out += "Realm: " + std::to_string(user_id >> 20) + "\n";
  if (args.strategy == 4) out += "Note: This is the currently active strategy in the system\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return std::nullopt;
}

}  // namespace vyn_dev_cli::subcommand::get_user_id_from_registration_id
