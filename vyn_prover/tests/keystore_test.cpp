// Keystore files: the format's published vectors (PBKDF2 and scrypt), files that do not
// make a key, written files read back, and where `Wallet::load` finds its key.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "varnak2/hash/keccak.hpp"
#include "vyn_prover/keystore.hpp"
#include "vyn_prover/secret_file.hpp"
#include "vyn_prover/wallet.hpp"

namespace {

using namespace vyn_prover;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kPassword = "testpassword";
constexpr const char* kKey = "7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d";
constexpr const char* kAddress = "0x008AeEda4D805471dF9b2A5B0f38A0C3bCBA786b";

Json pbkdf2_vector() {
  return Json::parse(R"({
    "crypto": {
      "cipher": "aes-128-ctr",
      "cipherparams": {"iv": "6087dab2f9fdbbfaddc31a909735c1e6"},
      "ciphertext": "5318b4d5bcd28de64ee5559e671353e16f075ecae9f99c7a79a38af5f869aa46",
      "kdf": "pbkdf2",
      "kdfparams": {"c": 262144, "dklen": 32, "prf": "hmac-sha256",
                    "salt": "ae3cd4e7013836a3df6bd7241b12db061dbe2c6785853cce422d148a624ce0bd"},
      "mac": "517ead924a9d0dc3124507e3393d175ce3ff7c1e96529c6c555ce9e51205e9b2"
    },
    "id": "3198bc9c-6672-5ab3-d995-4942343ae5b6",
    "version": 3
  })");
}

Json scrypt_vector() {
  return Json::parse(R"({
    "crypto": {
      "cipher": "aes-128-ctr",
      "cipherparams": {"iv": "83dbcc02d8ccb40e466191a123791e0e"},
      "ciphertext": "d172bf743a674da9cdad04534d56926ef8358534d458fffccd4e6ad2fbde479c",
      "kdf": "scrypt",
      "kdfparams": {"dklen": 32, "n": 262144, "p": 8, "r": 1,
                    "salt": "ab0c7876052600dd703518d6fc3fe8984592145b591fc8fb5c6d43190334ba19"},
      "mac": "2103ac29920d71da29f15d75b4a16dbe95cfd7ff8faea1056c33131d846e3097"
    },
    "id": "3198bc9c-6672-5ab3-d995-4942343ae5b6",
    "version": 3
  })");
}

std::string key_hex(const Bytes32& k) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : k) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("vyn_prover_keystore_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A load environment with a home directory and a password source that must not be used.
WalletLoadEnv env_with_home(const fs::path& home, int* prompts = nullptr, std::string prompted = kPassword) {
  WalletLoadEnv env;
  env.home_directory = [home] { return std::optional<fs::path>(home); };
  env.read_password = [prompts, prompted]() -> WalletResult<std::string> {
    if (prompts) ++*prompts;
    return prompted;
  };
  return env;
}

TEST(Keystore, PublishedPbkdf2Vector) {
  const auto ks = parse_keystore(pbkdf2_vector().dump());
  ASSERT_TRUE(ks.has_value()) << ks.error().message;
  EXPECT_EQ(ks->kdf, KdfKind::Pbkdf2);
  const auto key = decrypt_keystore(*ks, kPassword);
  ASSERT_TRUE(key.has_value()) << key.error().message;
  EXPECT_EQ(key_hex(*key), kKey);
  EXPECT_EQ(Wallet::from_bytes(*key)->address(), kAddress);

  const auto wrong = decrypt_keystore(*ks, "testpasswore");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, WalletErrorKind::MacMismatch);
  EXPECT_EQ(wrong.error().message, "Mac Mismatch");
}

TEST(Keystore, PublishedScryptVectorBeyondOpenSslsBound) {
  // n = 2^18 with r = 1 is N >= 2^(16 r): OpenSSL refuses it, libsodium derives it.
  const auto ks = parse_keystore(scrypt_vector().dump());
  ASSERT_TRUE(ks.has_value()) << ks.error().message;
  const auto key = decrypt_keystore(*ks, kPassword);
  ASSERT_TRUE(key.has_value()) << key.error().debug_string();
  EXPECT_EQ(key_hex(*key), kKey);
  EXPECT_EQ(decrypt_keystore(*ks, "").error().message, "Mac Mismatch");
}

TEST(Keystore, ScryptDerivationsAgreeAcrossLibraries) {
  // RFC 7914's vectors: (n 16, r 1, p 1) lies beyond OpenSSL's bound (libsodium),
  // (n 1024, r 8, p 16) within it (OpenSSL).
  const auto a = derive_key(ScryptParams{64, 16, 1, 1, {}}, "");
  ASSERT_TRUE(a.has_value()) << a.error().debug_string();
  EXPECT_EQ(key_hex(*reinterpret_cast<const Bytes32*>(a->data())),
            "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442");
  const std::string salt = "NaCl";
  const auto b = derive_key(ScryptParams{64, 1024, 16, 8, {salt.begin(), salt.end()}}, "password");
  ASSERT_TRUE(b.has_value()) << b.error().debug_string();
  EXPECT_EQ(key_hex(*reinterpret_cast<const Bytes32*>(b->data())),
            "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162");
  // n is rounded down to a power of two.
  EXPECT_EQ(*derive_key(ScryptParams{64, 1500, 16, 8, {salt.begin(), salt.end()}}, "password"), *b);

  // A file sets its own work: p above 16 (with memory within the cap) is refused at once,
  // as the derivation would run for as long as the file asks.
  for (const uint32_t p : {17u, 0xFFFF'FFFFu}) {
    const auto r = derive_key(ScryptParams{32, 1u << 18, p, 8, {}}, "x");
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().kind, WalletErrorKind::Kdf);
    EXPECT_NE(r.error().debug_string().find("work limit exceeded: p above 16"), std::string::npos) << r.error().debug_string();
  }
  // Sets needing more than 512 MiB are refused on both paths; so are r = 0 and n < 2.
  for (const ScryptParams& p : {ScryptParams{32, 1u << 20, 1, 8, {}}, ScryptParams{32, 1u << 31, 1, 2, {}},
                                ScryptParams{32, 1024, 1, 0, {}}, ScryptParams{32, 1, 1, 8, {}}}) {
    const auto r = derive_key(p, "x");
    ASSERT_FALSE(r.has_value()) << p.n << " " << p.r;
    EXPECT_EQ(r.error().kind, WalletErrorKind::Kdf);
  }
}

TEST(Keystore, FilesThatMakeNoKey) {
  struct Case {
    std::string name;
    std::function<void(Json&)> edit;
    WalletErrorKind kind;
  };
  const std::vector<Case> cases{
      {"kdf unknown", [](Json& j) { j["crypto"]["kdf"] = "argon2"; }, WalletErrorKind::Json},
      {"kdfparams fit no form", [](Json& j) { j["crypto"]["kdfparams"].erase("c"); }, WalletErrorKind::Json},
      {"c negative", [](Json& j) { j["crypto"]["kdfparams"]["c"] = -1; }, WalletErrorKind::Json},
      {"dklen too big", [](Json& j) { j["crypto"]["kdfparams"]["dklen"] = 256; }, WalletErrorKind::Json},
      {"mac 31 bytes", [](Json& j) { j["crypto"]["mac"] = std::string(62, 'a'); }, WalletErrorKind::Json},
      {"mac not hex", [](Json& j) { j["crypto"]["mac"] = std::string(64, 'z'); }, WalletErrorKind::Json},
      {"iv odd", [](Json& j) { j["crypto"]["cipherparams"]["iv"] = "abc"; }, WalletErrorKind::Json},
      {"no ciphertext", [](Json& j) { j["crypto"].erase("ciphertext"); }, WalletErrorKind::Json},
      {"cipher not text", [](Json& j) { j["crypto"]["cipher"] = 1; }, WalletErrorKind::Json},
      {"id no uuid", [](Json& j) { j["id"] = "not-a-uuid"; }, WalletErrorKind::Json},
      {"no version", [](Json& j) { j.erase("version"); }, WalletErrorKind::Json},
      {"version text", [](Json& j) { j["version"] = "3"; }, WalletErrorKind::Json},
      {"no crypto", [](Json& j) { j.erase("crypto"); }, WalletErrorKind::Json},
      {"c zero", [](Json& j) { j["crypto"]["kdfparams"]["c"] = 0; }, WalletErrorKind::Kdf},
      // Refused before any work: at OpenSSL's pace this many rounds take hours.
      {"c above the work cap", [](Json& j) { j["crypto"]["kdfparams"]["c"] = 10'000'001; }, WalletErrorKind::Kdf},
      {"c at the int limit", [](Json& j) { j["crypto"]["kdfparams"]["c"] = 0x7FFF'FFFF; }, WalletErrorKind::Kdf},
      // Checked after the MAC, which the derivation passes first only with the right key:
      // a short dk or iv is refused before or after it, never used.
      {"dklen 16", [](Json& j) { j["crypto"]["kdfparams"]["dklen"] = 16; }, WalletErrorKind::Keystore},
  };
  for (const auto& c : cases) {
    Json j = pbkdf2_vector();
    j["crypto"]["kdfparams"]["c"] = 2;  // keep the derivations cheap
    c.edit(j);
    auto ks = parse_keystore(j.dump());
    WalletResult<Bytes32> key = ks ? decrypt_keystore(*ks, kPassword) : std::unexpected(ks.error());
    ASSERT_FALSE(key.has_value()) << c.name;
    EXPECT_EQ(key.error().kind, c.kind) << c.name << ": " << key.error().message;
  }
  EXPECT_EQ(parse_keystore("{").error().kind, WalletErrorKind::Json);
  EXPECT_EQ(parse_keystore("[]").error().kind, WalletErrorKind::Json);
  // The uuid forms of the format's readers; "cipher" and "prf" are read, never checked.
  for (const char* id : {"3198BC9C66725AB3D9954942343AE5B6", "{3198bc9c-6672-5ab3-d995-4942343ae5b6}",
                         "urn:uuid:3198bc9c-6672-5ab3-d995-4942343ae5b6"}) {
    Json j = pbkdf2_vector();
    j["id"] = id;
    j["crypto"]["cipher"] = "aes-256-gcm";
    j["crypto"]["kdfparams"]["prf"] = "hmac-sha1";
    EXPECT_TRUE(parse_keystore(j.dump()).has_value()) << id;
  }
}

TEST(Keystore, WrittenFilesReadBack) {
  TempDir tmp;
  const Wallet w = *Wallet::from_hex(kKey);
  const fs::path file = tmp.path() / "nested" / "deeper" / "key.json";
  const auto written = w.save(file, std::string("pw"));
  ASSERT_TRUE(written.has_value()) << written.error().debug_string();
  EXPECT_EQ(*written, file);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);

  // The format of the writer: member order, compact, the fixed scrypt set.
  const std::string text = read_text(file);
  const Json j = Json::parse(text);
  EXPECT_EQ(j.dump(), text);
  std::vector<std::string> top, crypto, params;
  for (auto it = j.begin(); it != j.end(); ++it) top.push_back(it.key());
  for (auto it = j["crypto"].begin(); it != j["crypto"].end(); ++it) crypto.push_back(it.key());
  for (auto it = j["crypto"]["kdfparams"].begin(); it != j["crypto"]["kdfparams"].end(); ++it) params.push_back(it.key());
  EXPECT_EQ(top, (std::vector<std::string>{"crypto", "id", "version"}));
  EXPECT_EQ(crypto, (std::vector<std::string>{"cipher", "cipherparams", "ciphertext", "kdf", "kdfparams", "mac"}));
  EXPECT_EQ(params, (std::vector<std::string>{"dklen", "n", "p", "r", "salt"}));
  EXPECT_EQ(j["crypto"]["kdfparams"]["n"], 8192);
  EXPECT_EQ(j["crypto"]["kdfparams"]["r"], 8);
  EXPECT_EQ(j["crypto"]["kdfparams"]["p"], 1);
  EXPECT_EQ(j["version"], 3);
  EXPECT_EQ(j["id"].get<std::string>()[14], '4');

  const auto loaded = Wallet::load(std::nullopt, file, std::string("pw"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().debug_string();
  EXPECT_EQ(loaded->private_key(), w.private_key());
  EXPECT_EQ(Wallet::load(std::nullopt, file, std::string("pW")).error().message, "Mac Mismatch");

  // Into a directory: named by the id; twice gives two files. Over a file: refused, the
  // file left as it was (a keystore may be a key's only copy).
  const auto a = *w.save(tmp.path(), std::nullopt);
  const auto b = *w.save(tmp.path(), std::nullopt);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), tmp.path());
  EXPECT_EQ(a.filename().string(), Json::parse(read_text(a))["id"].get<std::string>());
  EXPECT_EQ(Wallet::load(std::nullopt, a, std::string(""))->address(), w.address());
  const Wallet other = Wallet::random();
  const std::string held = read_text(file);
  const auto over = other.save(file, std::string("pw"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, WalletErrorKind::Io);
  EXPECT_EQ(over.error().message, "Refusing to replace " + file.string() + ": a file is already there");
  EXPECT_EQ(read_text(file), held);
  EXPECT_EQ(Wallet::load(std::nullopt, file, std::string("pw"))->address(), w.address());

  // A path with a trailing slash that does not exist names a file.
  const auto slash = w.save(tmp.path() / "fresh/", std::nullopt);
  ASSERT_TRUE(slash.has_value());
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "fresh"));

  // No temporary file is left beside the targets.
  for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();

  // A parent that cannot be made is the system's error, unchanged.
  write_text(tmp.path() / "plain", "x");
  const auto blocked = w.save(tmp.path() / "plain" / "key.json", std::nullopt);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, WalletErrorKind::Io);
}

TEST(Keystore, LoadChoosesItsSource) {
  TempDir tmp;
  const Wallet w = *Wallet::from_hex(kKey);
  int prompts = 0;
  const WalletLoadEnv env = env_with_home(tmp.path(), &prompts);

  // A key text wins over everything else, even a keystore that does not exist.
  EXPECT_EQ(Wallet::load(std::string(kKey), tmp.path() / "missing.json", std::nullopt, env)->address(), kAddress);
  EXPECT_EQ(Wallet::load(std::string("0X") + kKey, std::nullopt, std::nullopt, env).error().message,
            "Invalid hex string");

  // A keystore path: a given password, even empty, is used as is; else the prompt.
  const fs::path file = tmp.path() / "k.json";
  write_text(file, pbkdf2_vector().dump());
  EXPECT_EQ(Wallet::load(std::nullopt, file, std::string(""), env).error().message, "Mac Mismatch");
  EXPECT_EQ(prompts, 0);
  const auto prompted = Wallet::load(std::nullopt, file, std::nullopt, env);
  ASSERT_TRUE(prompted.has_value()) << prompted.error().debug_string();
  EXPECT_EQ(prompted->address(), kAddress);
  EXPECT_EQ(prompts, 1);
  WalletLoadEnv failing = env;
  failing.read_password = []() -> WalletResult<std::string> { return wallet_error(WalletErrorKind::Io, "no tty"); };
  EXPECT_EQ(Wallet::load(std::nullopt, file, std::nullopt, failing).error().message, "no tty");
  EXPECT_EQ(Wallet::load(std::nullopt, tmp.path() / "missing.json", std::string(""), env).error().kind,
            WalletErrorKind::Io);
}

TEST(Keystore, DefaultKeystoreDirectory) {
  TempDir tmp;
  int prompts = 0;
  const WalletLoadEnv env = env_with_home(tmp.path(), &prompts);
  const fs::path dir = tmp.path() / ".vyn" / "keystore";
  const std::string no_wallet = "❌ No wallet found in default keystore directory: " + dir.string() + ".\nHints:\n";

  // Missing, then holding only a sub-directory.
  auto missing = Wallet::load(std::nullopt, std::nullopt, std::string(kPassword), env);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message.substr(0, no_wallet.size()), no_wallet);
  EXPECT_TRUE(Wallet::list_accounts(std::nullopt, env)->empty());
  fs::create_directories(dir / "sub");
  EXPECT_EQ(Wallet::load(std::nullopt, std::nullopt, std::string(kPassword), env).error().kind,
            WalletErrorKind::NoWalletFound);

  // One keystore: used, with the prompt when no password is given.
  write_text(dir / "UTC--vector.json", pbkdf2_vector().dump());
  EXPECT_EQ(*Wallet::list_accounts(std::nullopt, env), std::vector<std::string>{"UTC--vector.json"});
  const auto found = Wallet::load(std::nullopt, std::nullopt, std::nullopt, env);
  ASSERT_TRUE(found.has_value()) << found.error().debug_string();
  EXPECT_EQ(found->address(), kAddress);
  EXPECT_EQ(prompts, 1);

  // Several files: the first one listed is used, whatever it holds.
  write_text(dir / "notes.txt", "not a keystore");
  const auto names = *Wallet::list_accounts(dir);
  ASSERT_EQ(names.size(), 2u);
  const auto first = Wallet::load(std::nullopt, std::nullopt, std::string(kPassword), env);
  if (names.front() == "notes.txt") {
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind, WalletErrorKind::Json);
  } else {
    EXPECT_EQ(first->address(), kAddress);
  }

  // No home directory.
  WalletLoadEnv homeless = env;
  homeless.home_directory = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(Wallet::load(std::nullopt, std::nullopt, std::nullopt, homeless).error().message,
            "Could not determine home directory");
  EXPECT_EQ(Wallet::list_accounts(std::nullopt, homeless).error().message, "Could not determine keystore directory");

  // A directory that cannot be listed is an I/O error (not for a root user, who reads anyway).
  if (::geteuid() != 0) {
    fs::permissions(dir, fs::perms::none);
    EXPECT_EQ(Wallet::list_accounts(dir).error().kind, WalletErrorKind::Io);
    fs::permissions(dir, fs::perms::owner_all);
  }
}

TEST(Keystore, ShortIvAndOddPlaintexts) {
  // Files whose MAC is right but whose iv or plaintext cannot make a key.
  TempDir tmp;
  const Bytes32 key = *[] {
    Bytes32 k{};
    for (size_t i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(0x20 + i);
    return std::optional<Bytes32>(k);
  }();
  KeystoreRandom rnd{};
  rnd.uuid[0] = 1;
  const Json good = Json::parse(*encrypt_keystore(key, "pw", rnd));
  EXPECT_EQ(*decrypt_keystore(*parse_keystore(good.dump()), "pw"), key);

  Json short_iv = good;
  short_iv["crypto"]["cipherparams"]["iv"] = "00112233445566778899aabbccddee";
  const auto r1 = decrypt_keystore(*parse_keystore(short_iv.dump()), "pw");
  ASSERT_FALSE(r1.has_value());
  EXPECT_EQ(r1.error().kind, WalletErrorKind::Keystore);

  // Longer ivs use their first 16 bytes.
  Json long_iv = good;
  long_iv["crypto"]["cipherparams"]["iv"] = good["crypto"]["cipherparams"]["iv"].get<std::string>() + "ffff";
  EXPECT_EQ(*decrypt_keystore(*parse_keystore(long_iv.dump()), "pw"), key);

  // A ciphertext cut or grown, with its MAC made again: 24 to 31 bytes read as a number
  // with leading zeros, other lengths refused.
  const Keystore ks = *parse_keystore(good.dump());
  const auto dk = *derive_key(ks.kdfparams, "pw");
  const auto with_ciphertext = [&](std::vector<uint8_t> ct) {
    Keystore k = ks;
    varnak2::Keccak256 mac;
    mac.update(std::span(dk).subspan(16, 16));
    mac.update(ct);
    k.mac = mac.finalize();
    k.ciphertext = std::move(ct);
    return decrypt_keystore(k, "pw");
  };
  for (size_t len : {24u, 28u, 31u}) {
    const auto r = with_ciphertext({ks.ciphertext.begin(), ks.ciphertext.begin() + static_cast<long>(len)});
    ASSERT_TRUE(r.has_value()) << len;
    Bytes32 expect{};
    std::copy(key.begin(), key.begin() + static_cast<long>(len), expect.begin() + static_cast<long>(32 - len));
    EXPECT_EQ(*r, expect) << len;
  }
  for (size_t len : {0u, 23u, 33u}) {
    std::vector<uint8_t> ct(ks.ciphertext.begin(), ks.ciphertext.begin() + static_cast<long>(std::min<size_t>(len, 32)));
    ct.resize(len, 0x5a);
    const auto r = with_ciphertext(ct);
    ASSERT_FALSE(r.has_value()) << len;
    EXPECT_EQ(r.error().kind, WalletErrorKind::Keystore) << len;
  }
  // A key of zero decrypts but is no key.
  const auto zero_file = tmp.path() / "zero.json";
  write_text(zero_file, *encrypt_keystore(Bytes32{}, "pw", rnd));
  EXPECT_EQ(Wallet::load(std::nullopt, zero_file, std::string("pw")).error().message, "Invalid private key");
}

}  // namespace
