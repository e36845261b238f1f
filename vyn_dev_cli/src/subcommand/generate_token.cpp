// Makes a realm's access token and checks it by decoding it again. The token is a bearer
// credential: it goes to standard output alone and never into a log record.

#include <cstdio>
#include <string>

#include "subcommand/bodies.hpp"
#include "util/assert.hpp"
#include "vyn_rollup_utils/jwt.hpp"

namespace vyn_dev_cli::subcommand::generate_token {

Outcome run(GenerateTokenArgs args) {
  namespace jwt = vyn_rollup_utils::jwt;
  // The key is the option's bytes as they stand: no decoding, no trimming.
  auto token = jwt::generate_jwt_token(args.private_key, args.realm_id);
  if (!token) return ErrorReport{token.error().message, {}};
  auto decoded = jwt::decrypt_jwt_token(args.private_key, *token);
  if (!decoded) return ErrorReport{decoded.error().message, {}};
  VYN_ASSERT(decoded->claims.realm_id == args.realm_id, "generated token carries another realm id");
  const std::string line = *token + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return std::nullopt;
}

}  // namespace vyn_dev_cli::subcommand::generate_token
