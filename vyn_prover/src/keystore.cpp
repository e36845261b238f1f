/*
 * Reads and writes password-encrypted JSON keystores that hold one 32-byte private key. Reading
 * turns the text into a Keystore, derives a key from the password, checks the MAC over the
 * ciphertext and only then decrypts. Writing runs the same derivation, cipher and MAC helpers the
 * other way, with fixed scrypt costs and random bytes supplied by the caller. The derived key is
 * split in both directions: bytes 0 to 15 are the AES key, bytes 16 to 31 go into the MAC.
 */
#include "vyn_prover/keystore.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <bit>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "hex.hpp"
#include "util/assert.hpp"
#include "varnak2/hash/keccak.hpp"

namespace vyn_prover {

namespace {

using Json = nlohmann::json;

std::unexpected<WalletError> json_error(std::string message) {
  return wallet_error(WalletErrorKind::Json, std::move(message));
}

// The member `key` of `obj`, which must be an object.
WalletResult<const Json*> member(const Json& obj, std::string_view where, const char* key) {
  if (!obj.is_object()) return json_error(std::string(where) + ": expected an object");
  auto it = obj.find(key);
  if (it == obj.end()) return json_error("missing field `" + std::string(key) + "` in " + std::string(where));
  // The pointer leads into obj, so the parsed document has to outlive it; parse_keystore keeps its
  // doc alive until it returns.
  return &*it;
}

WalletResult<std::string> string_member(const Json& obj, std::string_view where, const char* key) {
  auto m = member(obj, where, key);
  if (!m) return std::unexpected(m.error());
  if (!(*m)->is_string()) return json_error(std::string(where) + "." + key + ": expected a string");
  return (*m)->get<std::string>();
}

WalletResult<std::vector<uint8_t>> hex_member(const Json& obj, std::string_view where, const char* key) {
  auto s = string_member(obj, where, key);
  if (!s) return std::unexpected(s.error());
  // An empty string decodes to no bytes and is no error here, so length rules are left to whoever
  // uses the bytes.
  auto bytes = detail::hex_decode(*s);
  if (!bytes) return json_error(std::string(where) + "." + key + ": " + bytes.error());
  return std::move(*bytes);
}

template <class U>
WalletResult<U> unsigned_member(const Json& obj, std::string_view where, const char* key) {
  auto m = member(obj, where, key);
  if (!m) return std::unexpected(m.error());
  const Json& v = **m;
  // A signed value is let through when it is not negative. Floats fail even when whole, so 8192.0
  // is refused.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
    return json_error(std::string(where) + "." + key + ": expected an unsigned integer");
  // Compared at 64 bits before narrowing: 256 read as uint8_t gives an out-of-range error instead
  // of wrapping to 0.
  const uint64_t x = v.get<uint64_t>();
  if (x > std::numeric_limits<U>::max())
    return json_error(std::string(where) + "." + key + ": " + std::to_string(x) + " is out of range");
  return static_cast<U>(x);
}

// Tests only that the names are present. Types and ranges are left to the parse functions, so a
// form can match here and still fail there.
bool has_all(const Json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (!obj.contains(k)) return false;
  return true;
}

WalletResult<KdfParams> parse_scrypt(const Json& p) {
  constexpr std::string_view w = "crypto.kdfparams";
  ScryptParams s;
  auto dklen = unsigned_member<uint8_t>(p, w, "dklen");
  auto n = unsigned_member<uint32_t>(p, w, "n");
  auto pp = unsigned_member<uint32_t>(p, w, "p");
  auto r = unsigned_member<uint32_t>(p, w, "r");
  auto salt = hex_member(p, w, "salt");
  // The five members are read before any result is looked at, and the first failure in this order
  // is returned: with both n and salt bad, the message is about n.
  for (const WalletError* e : {dklen ? nullptr : &dklen.error(), n ? nullptr : &n.error(), pp ? nullptr : &pp.error(),
                               r ? nullptr : &r.error(), salt ? nullptr : &salt.error()})
    if (e) return std::unexpected(*e);
  return ScryptParams{*dklen, *n, *pp, *r, std::move(*salt)};
}

WalletResult<KdfParams> parse_pbkdf2(const Json& p) {
  constexpr std::string_view w = "crypto.kdfparams";
  auto c = unsigned_member<uint32_t>(p, w, "c");
  auto dklen = unsigned_member<uint8_t>(p, w, "dklen");
  auto prf = string_member(p, w, "prf");
  auto salt = hex_member(p, w, "salt");
  for (const WalletError* e :
       {c ? nullptr : &c.error(), dklen ? nullptr : &dklen.error(), prf ? nullptr : &prf.error(), salt ? nullptr : &salt.error()})
    if (e) return std::unexpected(*e);
  return Pbkdf2Params{*c, *dklen, std::move(*prf), std::move(*salt)};
}

// Takes the earliest queued OpenSSL error and drops the rest. scrypt and pbkdf2 empty the queue
// before their call, so that a failure left by earlier work is not reported as theirs.
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "refused by the key-derivation library";
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : "error " + std::to_string(code);
}

WalletResult<std::vector<uint8_t>> scrypt(const ScryptParams& s, std::string_view password) {
  // log2 of n rounded down; n = 0 counts as 1.
  const unsigned log_n = s.n == 0 ? 0 : static_cast<unsigned>(std::bit_width(s.n) - 1);
  // scrypt needs a power of two, so n = 10000 (14 bits wide) becomes N = 2^13 = 8192. Both n = 0
  // and n = 1 give N = 1, which OpenSSL refuses below.
  const uint64_t N = uint64_t{1} << log_n;
  const uint64_t r = s.r;
  const uint64_t p = s.p;
  std::vector<uint8_t> out(s.dklen);
  // Error texts show the rounded N that was used, which can differ from the n in the keystore.
  const std::string params = "n = " + std::to_string(N) + ", r = " + std::to_string(r) + ", p = " + std::to_string(p);
  if (p > SCRYPT_MAX_PARALLEL)
    return wallet_error(WalletErrorKind::Kdf, "Invalid scrypt parameters (" + params + ")",
                        {"work limit exceeded: p above " + std::to_string(SCRYPT_MAX_PARALLEL)});

  // OpenSSL refuses N >= 2^(16 r) whatever memory it may take; libsodium derives those.
  if (r > 0 && r < 4 && N >= (uint64_t{1} << (16 * r))) {
    // An n of 32 bits gives N of at most 2^31, so this branch is reached only with r = 1 and N
    // from 65536 up. The product is the size of scrypt's large table: 128 * 1 * 65536 is 8 MiB. It
    // is checked here because this libsodium call takes no memory limit.
    if (128 * r * N > SCRYPT_MAX_MEMORY)
      return wallet_error(WalletErrorKind::Kdf, "Invalid scrypt parameters (" + params + ")", {"memory limit exceeded"});
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0) return wallet_error(WalletErrorKind::Kdf, "libsodium failed to initialise");
    if (crypto_pwhash_scryptsalsa208sha256_ll(reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                                              s.salt.data(), s.salt.size(), N, static_cast<uint32_t>(r),
                                              static_cast<uint32_t>(p), out.data(), out.size()) != 0)
      return wallet_error(WalletErrorKind::Kdf, "Invalid scrypt parameters (" + params + ")",
                          {std::error_code(errno, std::generic_category()).message()});
    return out;
  }
  ERR_clear_error();
  // Here the memory limit is handed to OpenSSL, which also refuses r = 0 and p = 0; those values
  // reach this call unchecked.
  if (EVP_PBE_scrypt(password.data(), password.size(), s.salt.data(), s.salt.size(), N, r, p, SCRYPT_MAX_MEMORY,
                     out.data(), out.size()) != 1)
    return wallet_error(WalletErrorKind::Kdf, "Invalid scrypt parameters (" + params + ")", {openssl_reason()});
  return out;
}

WalletResult<std::vector<uint8_t>> pbkdf2(const Pbkdf2Params& k, std::string_view password) {
  std::vector<uint8_t> out(k.dklen);
  const std::string params = "c = " + std::to_string(k.c) + ", dklen = " + std::to_string(k.dklen);
  // Checked before any hashing, since the running time grows in step with c and the value comes
  // from the keystore.
  if (k.c > PBKDF2_MAX_ITERATIONS)
    return wallet_error(WalletErrorKind::Kdf, "Invalid PBKDF2 parameters (" + params + ")",
                        {"work limit exceeded: c above " + std::to_string(PBKDF2_MAX_ITERATIONS)});
  if (k.c == 0 || out.empty()) return wallet_error(WalletErrorKind::Kdf, "Invalid PBKDF2 parameters (" + params + ")");
  ERR_clear_error();
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), k.salt.data(),
                        static_cast<int>(k.salt.size()), static_cast<int>(k.c), EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1)
    return wallet_error(WalletErrorKind::Kdf, "Invalid PBKDF2 parameters", {openssl_reason()});
  return out;
}

// AES-128-CTR with a 128-bit big-endian counter; encryption and decryption are one.
WalletResult<std::vector<uint8_t>> aes_128_ctr(std::span<const uint8_t> key16, std::span<const uint8_t> iv16,
                                               std::span<const uint8_t> in) {
  // The smart pointer frees the context on each return path, including the one where creating it
  // gave null.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // One spare block is the room OpenSSL asks for in general. CTR adds no padding, so the resize
  // below brings 24 bytes of input back from a 40-byte buffer to 24.
  std::vector<uint8_t> out(in.size() + 16);
  int len = 0;
  int tail = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key16.data(), iv16.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1)
    return wallet_error(WalletErrorKind::Keystore, "AES-128-CTR failed", {openssl_reason()});
  out.resize(static_cast<size_t>(len + tail));
  return out;
}

// Keccak-256 over the second half of the derived key followed by the ciphertext. The caller must
// pass at least 32 derived bytes, because subspan(16, 16) does not check its range.
std::array<uint8_t, 32> keystore_mac(std::span<const uint8_t> derived, std::span<const uint8_t> ciphertext) {
  varnak2::Keccak256 k;
  k.update(derived.subspan(16, 16));
  k.update(ciphertext);
  return k.finalize();
}

// Holds secret bytes and overwrites them when it goes out of scope, early returns included.
// Callers move the vector in, so the buffer that was filled is the one wiped and no second copy is
// left by the handover. OPENSSL_cleanse is used because a plain memset before freeing may be
// optimised away.
struct WipedBytes {
  std::vector<uint8_t> bytes;
  ~WipedBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// --- reading -------------------------------------------------------------------------

bool is_uuid_text(std::string_view t) {
  // Four spellings pass: 32 bare digits, the 36-character dashed form, and either one after
  // "urn:uuid:", while braces are taken off only around the dashed form. Prefix and braces do not
  // combine. The version and variant digits are not looked at.
  if (t.starts_with("urn:uuid:")) t.remove_prefix(9);
  else if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  const auto all_hex = [](std::string_view s) {
    for (char c : s)
      if (hex_value(c) < 0) return false;
    return true;
  };
  if (t.size() == 32) return all_hex(t);
  if (t.size() != 36) return false;
  // The dashes cut 36 characters into groups of 8, 4, 4, 4 and 12, which start at 0, 9, 14, 19 and
  // 24.
  for (size_t i : {8u, 13u, 18u, 23u})
    if (t[i] != '-') return false;
  return all_hex(t.substr(0, 8)) && all_hex(t.substr(9, 4)) && all_hex(t.substr(14, 4)) && all_hex(t.substr(19, 4)) &&
         all_hex(t.substr(24, 12));
}

// Checks members one after another and returns the first failure, so the order of the blocks
// decides which message a keystore with several faults gives. Members not asked for are ignored.
// The password plays no part yet.
WalletResult<Keystore> parse_keystore(std::string_view text) {
  Json doc;
  try {
    // The library reports bad syntax by throwing; it is turned into a Json error here so that
    // callers see one kind of failure.
    doc = Json::parse(text);
  } catch (const Json::exception& e) {
    return json_error(e.what());
  }
  if (!doc.is_object()) return json_error("keystore: expected an object");
  Keystore ks;

  auto crypto = member(doc, "keystore", "crypto");
  if (!crypto) return std::unexpected(crypto.error());
  const Json& c = **crypto;
  if (!c.is_object()) return json_error("crypto: expected an object");

  auto kdf = string_member(c, "crypto", "kdf");
  if (!kdf) return std::unexpected(kdf.error());
  if (*kdf == "scrypt") ks.kdf = KdfKind::Scrypt;
  else if (*kdf == "pbkdf2") ks.kdf = KdfKind::Pbkdf2;
  else return json_error("crypto.kdf: unknown variant `" + *kdf + "`, expected `pbkdf2` or `scrypt`");

  auto params = member(c, "crypto", "kdfparams");
  if (!params) return std::unexpected(params.error());
  const Json& p = **params;
  if (!p.is_object()) return json_error("crypto.kdfparams: expected an object");
  // The form of the object decides; "kdf" only says which form to try first.
  const bool scrypt_form = has_all(p, {"dklen", "n", "p", "r", "salt"});
  const bool pbkdf2_form = has_all(p, {"c", "dklen", "prf", "salt"});
  // This error stands unless one of the two forms below matches and replaces it.
  WalletResult<KdfParams> kp = json_error("crypto.kdfparams: fit neither the scrypt nor the pbkdf2 form");
  // With both forms present, "kdf" decides. With one, that form is used even against the name:
  // "pbkdf2" beside only scrypt members is parsed as scrypt, while ks.kdf still says Pbkdf2.
  if (scrypt_form && (ks.kdf == KdfKind::Scrypt || !pbkdf2_form)) kp = parse_scrypt(p);
  else if (pbkdf2_form) kp = parse_pbkdf2(p);
  if (!kp) return std::unexpected(kp.error());
  ks.kdfparams = std::move(*kp);

  auto cipher = string_member(c, "crypto", "cipher");
  if (!cipher) return std::unexpected(cipher.error());
  ks.cipher = std::move(*cipher);

  auto cipherparams = member(c, "crypto", "cipherparams");
  if (!cipherparams) return std::unexpected(cipherparams.error());
  auto iv = hex_member(**cipherparams, "crypto.cipherparams", "iv");
  if (!iv) return std::unexpected(iv.error());
  // Any length is accepted at this point; decrypt_keystore asks for 16 bytes or more.
  ks.iv = std::move(*iv);

  auto ciphertext = hex_member(c, "crypto", "ciphertext");
  if (!ciphertext) return std::unexpected(ciphertext.error());
  ks.ciphertext = std::move(*ciphertext);

  auto mac = hex_member(c, "crypto", "mac");
  if (!mac) return std::unexpected(mac.error());
  // The copy below writes as many bytes as it is given with no bound of its own, so the length
  // must be exact first.
  if (mac->size() != 32) return json_error("crypto.mac: expected 32 bytes, got " + std::to_string(mac->size()));
  std::copy(mac->begin(), mac->end(), ks.mac.begin());

  auto id = string_member(doc, "keystore", "id");
  if (!id) return std::unexpected(id.error());
  if (!is_uuid_text(*id)) return json_error("id: invalid UUID `" + *id + "`");
  ks.id = std::move(*id);

  auto version = member(doc, "keystore", "version");
  if (!version) return std::unexpected(version.error());
  if (!(*version)->is_number()) return json_error("version: expected a number");
  return ks;
}

// Goes by the parameter type actually held, not by the keystore's kdf field, because the two may
// differ after parsing.
WalletResult<std::vector<uint8_t>> derive_key(const KdfParams& params, std::string_view password) {
  if (const auto* s = std::get_if<ScryptParams>(&params)) return scrypt(*s, password);
  return pbkdf2(std::get<Pbkdf2Params>(params), password);
}

WalletResult<Bytes32> decrypt_keystore(const Keystore& keystore, std::string_view password) {
  auto derived = derive_key(keystore.kdfparams, password);
  if (!derived) return std::unexpected(derived.error());
  // From here on the derived key is wiped however the function ends.
  const WipedBytes dk{std::move(*derived)};
  // Needed before the MAC, which reads bytes 16 to 31. A dklen of 16 derives without error and is
  // stopped here.
  if (dk.bytes.size() < 32)
    return wallet_error(WalletErrorKind::Keystore,
                        "derived key of " + std::to_string(dk.bytes.size()) + " bytes: at least 32 are needed");
  const auto mac = keystore_mac(dk.bytes, keystore.ciphertext);
  // CRYPTO_memcmp takes the same time wherever the first difference lies. A wrong password
  // normally ends here, before anything is decrypted, and the separate error kind lets
  // decrypt_keystore_file word its cause.
  if (CRYPTO_memcmp(mac.data(), keystore.mac.data(), mac.size()) != 0)
    return wallet_error(WalletErrorKind::MacMismatch, "Mac Mismatch");
  if (keystore.iv.size() < 16)
    return wallet_error(WalletErrorKind::Keystore,
                        "iv of " + std::to_string(keystore.iv.size()) + " bytes: at least 16 are needed");
  // Only the first 16 bytes of a longer iv are used. The length checks above must come first,
  // since first(16) does not check on its own.
  auto plain = aes_128_ctr(std::span(dk.bytes).first(16), std::span(keystore.iv).first(16), keystore.ciphertext);
  if (!plain) return std::unexpected(plain.error());
  const WipedBytes pt{std::move(*plain)};
  if (pt.bytes.size() < 24 || pt.bytes.size() > 32)
    return wallet_error(WalletErrorKind::Keystore,
                        "decrypted private key of " + std::to_string(pt.bytes.size()) + " bytes: expected 24 to 32");
  Bytes32 key{};
  // Shorter keys are aligned to the right and the front stays zero, which keeps their value as a
  // big-endian number: 31 bytes are copied to key[1] onwards and key[0] is 0.
  std::copy(pt.bytes.begin(), pt.bytes.end(), key.begin() + (32 - pt.bytes.size()));
  return key;
}

WalletResult<Bytes32> decrypt_keystore_file(const std::filesystem::path& path, std::string_view password) {
  // The messages stay the keystore's own; the cause names the file they are about.
  const auto about_file = [&](WalletError e) {
    // Inserted at the front, the file name becomes cause 0 in debug_string and older causes move
    // down one.
    e.causes.insert(e.causes.begin(), e.kind == WalletErrorKind::MacMismatch
                                          ? "the password does not open the keystore file " + path.string()
                                          : "keystore file " + path.string());
    return std::unexpected(std::move(e));
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is saved first, because building the strings below could change it.
    const int e = errno;
    return about_file(WalletError{WalletErrorKind::Io, std::error_code(e, std::generic_category()).message() + " (os error " +
                                                           std::to_string(e) + ")",
                                  {}});
  }
  std::ostringstream text;
  text << in.rdbuf();
  // This message already carries the path, so it does not go through about_file. An empty file is
  // no read error; it fails later as bad JSON.
  if (in.bad()) return wallet_error(WalletErrorKind::Io, "failed to read " + path.string());
  auto ks = parse_keystore(text.str());
  if (!ks) return about_file(std::move(ks.error()));
  auto key = decrypt_keystore(*ks, password);
  if (!key) return about_file(std::move(key.error()));
  return key;
}

// --- writing -------------------------------------------------------------------------

KeystoreRandom KeystoreRandom::from_os() {
  KeystoreRandom r;
  // The three draws are joined by ||, so the first failure ends them. It goes to util::fatal
  // rather than back as an error value, as a salt or iv that was not filled must not be used.
  if (RAND_bytes(r.salt.data(), static_cast<int>(r.salt.size())) != 1 ||
      RAND_bytes(r.iv.data(), static_cast<int>(r.iv.size())) != 1 ||
      RAND_bytes(r.uuid.data(), static_cast<int>(r.uuid.size())) != 1)
    util::fatal("the operating system's random source failed");
  return r;
}

std::string uuid_v4_text(const std::array<uint8_t, 16>& bytes) {
  auto b = bytes;
  // Sets the version digit to 4 and the top two bits of byte 8 to binary 10, as a random UUID
  // requires: 0xff becomes 0x4f in byte 6 and 0xbf in byte 8. The other 122 bits are kept.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  const std::string h = detail::hex_encode(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// The caller must pass fresh random values for each keystore: the same password, salt and iv give
// the same CTR key stream, and two ciphertexts made with it would reveal the XOR of their keys.
WalletResult<std::string> encrypt_keystore(const Bytes32& private_key, std::string_view password,
                                           const KeystoreRandom& random, std::string* id_out) {
  // The order is dklen, n, p, r. 8192 is already a power of two, so the n written out is the N
  // used; with r = 8 the table takes 128 * 8 * 8192 bytes, or 8 MiB.
  const ScryptParams params{32, 8192, 1, 8, {random.salt.begin(), random.salt.end()}};
  auto derived = derive_key(params, password);
  if (!derived) return std::unexpected(derived.error());
  const WipedBytes dk{std::move(*derived)};
  auto ciphertext = aes_128_ctr(std::span(dk.bytes).first(16), random.iv, private_key);
  if (!ciphertext) return std::unexpected(ciphertext.error());
  // Taken over the ciphertext, not the key, because decrypt_keystore checks it before decrypting.
  const auto mac = keystore_mac(dk.bytes, *ciphertext);
  const std::string id = uuid_v4_text(random.uuid);

  // ordered_json keeps members in the order they are added, so the order of these assignments is
  // the order in the output.
  nlohmann::ordered_json kdfparams;
  kdfparams["dklen"] = params.dklen;
  kdfparams["n"] = params.n;
  kdfparams["p"] = params.p;
  kdfparams["r"] = params.r;
  kdfparams["salt"] = detail::hex_encode(params.salt);
  nlohmann::ordered_json crypto;
  crypto["cipher"] = "aes-128-ctr";
  // The library reads a list holding one name and value pair as an object, so this yields a member
  // "iv" and not an array.
  crypto["cipherparams"] = {{"iv", detail::hex_encode(random.iv)}};
  crypto["ciphertext"] = detail::hex_encode(*ciphertext);
  crypto["kdf"] = "scrypt";
  crypto["kdfparams"] = std::move(kdfparams);
  crypto["mac"] = detail::hex_encode(mac);
  nlohmann::ordered_json doc;
  doc["crypto"] = std::move(crypto);
  doc["id"] = id;
  doc["version"] = 3;
  // Null means the caller does not want the id. It is set only after the steps that return errors,
  // so those failures leave it untouched.
  if (id_out) *id_out = id;
  return doc.dump();
}

}  // namespace vyn_prover
