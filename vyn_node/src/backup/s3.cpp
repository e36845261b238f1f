/*
 * Stores, fetches and probes whole S3 objects over HTTP. Settings come from environment variables
 * first, then the shared INI files, and for credentials alone the instance metadata service last.
 * Each client operation builds its call with signed_call, awaits it and maps the outcome: a
 * transport failure, a status other than 200 or a digest mismatch becomes an S3Error. Uploads
 * leave an MD5 of the body in the object's metadata, and downloads compare the received body
 * against it.
 */
#include "vyn_node/backup/s3.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/log_text.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace vyn_node::backup {
namespace {

namespace rpc = vyn_rollup_utils::rpc;

constexpr size_t kMaxObjectBytes = size_t{1} << 31;  // 2 GiB: the body is bounded by Content-Length
// Every other reply is empty or a short XML error document.
constexpr size_t kMaxReplyBytes = 64 * 1024;
// Storage calls may carry large bodies and get a long limit. The metadata limit is short because a
// host without that service may never answer.
constexpr std::chrono::milliseconds kTimeout{120'000};
constexpr std::chrono::milliseconds kMetadataTimeout{2'000};

std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

std::string digest(const EVP_MD* md, std::string_view data, bool as_base64) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  if (!as_base64) return hex(out, len);
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. A 16-byte MD5 gives 4 *
  // (18 / 3) = 24 characters in a buffer of 25, cut back to 24 afterwards.
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), out, static_cast<int>(len));
  b64.resize(static_cast<size_t>(n));
  return b64;
}

std::string sha256_hex(std::string_view data) { return digest(EVP_sha256(), data, false); }

// A path segment: unreserved characters and '/' kept, the rest percent-encoded.
std::string encode_key(const std::string& key) {
  std::string out;
  // c is unsigned because std::isalnum is undefined for negative values, which a plain char may
  // hold from 0x80 up. A space becomes %20.
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A plain text search, not an XML parser: entities stay undecoded and an opening tag with
// attributes is not found. A missing element and an empty one both give an empty string.
std::string xml_element(const std::string& body, const std::string& name) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  auto a = body.find(open);
  if (a == std::string::npos) return {};
  a += open.size();
  auto b = body.find(close, a);
  if (b == std::string::npos) return {};
  return body.substr(a, b - a);
}

// The service's words enter the error cut: each attempt logs it.
S3Error from_reply(const rpc::HttpReply& reply) {
  S3Error e{util::log_text(xml_element(reply.body, "Code"), 128), util::log_text(xml_element(reply.body, "Message")),
            reply.status};
  // A reply to HEAD has no body, so the code must then come from the status. The same holds for a
  // body without a Code element.
  if (e.code.empty()) {
    switch (reply.status) {
      case 301: e.code = "PermanentRedirect"; break;
      case 400: e.code = "BadRequest"; break;
      case 403: e.code = "Forbidden"; break;
      case 404: e.code = "NotFound"; break;
      default: e.code = "HttpError"; break;
    }
  }
  if (e.message.empty()) e.message = "the service answered HTTP " + std::to_string(reply.status);
  return e;
}

S3Error from_client(const rpc::ClientError& c) {
  return S3Error{c.kind == rpc::ClientErrorKind::Timeout ? "Timeout" : "DispatchFailure", c.message, c.http_status};
}

// Makes a variable that is set but empty count as unset, so lookups fall through to their next
// source.
std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

// An INI file: "[section]" then "key = value"; comments with '#' or ';'.
std::map<std::string, std::map<std::string, std::string>> read_ini(const std::string& path) {
  // A file that can't be opened gives an empty map, so callers need no error path. Keys before the
  // first section are dropped, and a repeated key keeps its last value.
  std::map<std::string, std::map<std::string, std::string>> out;
  std::ifstream in(path);
  std::string line, section;
  auto trim = [](std::string s) {
    auto b = s.find_first_not_of(" \t\r");
    auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = trim(line.substr(1, line.size() - 2));
      continue;
    }
    // Only the first '=' splits, so a secret containing one stays whole: "k = a=b" stores "a=b"
    // under "k".
    auto eq = line.find('=');
    if (eq == std::string::npos || section.empty()) continue;
    out[section][trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return out;
}

// With neither the variable nor HOME set the path is empty, and read_ini then finds nothing to
// open.
std::string home_file(const EnvLookup& env, const char* var, const char* relative) {
  if (auto v = non_empty(env(var))) return *v;
  if (auto home = non_empty(env("HOME"))) return *home + "/" + relative;
  return {};
}

bool is_true(const std::optional<std::string>& v) {
  if (!v) return false;
  std::string s = *v;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s == "true" || s == "1";
}

// The instance metadata service, session form: a token, the role, then its keys.
std::optional<S3Credentials> metadata_credentials(const EnvLookup& env) {
  std::string base = non_empty(env("AWS_EC2_METADATA_SERVICE_ENDPOINT")).value_or("http://169.254.169.254");
  while (!base.empty() && base.back() == '/') base.pop_back();
  rpc::HttpCall token{"PUT", base + "/latest/api/token", {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}}, "", 4096,
                      kMetadataTimeout};
  auto t = rpc::http_request(token);
  // A failure at any of the three steps gives nullopt, which load_s3_settings turns into
  // NoCredentials.
  if (!t || t->status != 200) return std::nullopt;
  const std::vector<std::pair<std::string, std::string>> auth{{"X-aws-ec2-metadata-token", t->body}};
  rpc::HttpCall role{"GET", base + "/latest/meta-data/iam/security-credentials/", auth, "", 4096, kMetadataTimeout};
  auto r = rpc::http_request(role);
  if (!r || r->status != 200) return std::nullopt;
  std::string name = r->body.substr(0, r->body.find('\n'));
  if (name.empty()) return std::nullopt;
  rpc::HttpCall keys{"GET", base + "/latest/meta-data/iam/security-credentials/" + name, auth, "", 65536,
                     kMetadataTimeout};
  auto k = rpc::http_request(keys);
  if (!k || k->status != 200) return std::nullopt;
  auto read = rpc::read_reply_json(k->body, rpc::RECORD_REPLY_BOUNDS);
  if (!read) return std::nullopt;
  const nlohmann::json& j = *read;
  // get would throw on a value that is not a string, and operator[] on a const object requires the
  // key to exist.
  if (!j.is_object() || !j.contains("AccessKeyId") || !j.contains("SecretAccessKey") ||
      !j["AccessKeyId"].is_string() || !j["SecretAccessKey"].is_string())
    return std::nullopt;
  S3Credentials c{j["AccessKeyId"].get<std::string>(), j["SecretAccessKey"].get<std::string>(), std::nullopt};
  if (j.contains("Token") && j["Token"].is_string()) c.session_token = j["Token"].get<std::string>();
  return c;
}

// Only prepares the call. Callers may still add headers and raise max_reply_bytes, which starts at
// the limit for small replies.
rpc::HttpCall signed_call(const S3Settings& s, std::string method, std::string url, std::string body) {
  rpc::HttpCall call;
  call.method = std::move(method);
  call.url = std::move(url);
  // The hash has to be taken before body is moved into the call below, or it would not cover what
  // is sent.
  call.headers.emplace_back("x-amz-content-sha256", sha256_hex(body));
  if (s.credentials.session_token) call.headers.emplace_back("x-amz-security-token", *s.credentials.session_token);
  call.body = std::move(body);
  call.max_reply_bytes = kMaxReplyBytes;
  call.timeout = kTimeout;
  call.aws_sigv4 = "aws:amz:" + s.region + ":s3";
  call.user_password = s.credentials.access_key_id + ":" + s.credentials.secret_access_key;
  return call;
}

}  // namespace

std::string S3Error::display() const { return fmt::format("{}: {} (HTTP {})", code, message, status); }
std::string S3Error::debug() const {
  return fmt::format("S3Error {{ code: \"{}\", message: \"{}\", status: {} }}", code, message, status);
}

std::optional<std::string> process_env(const std::string& name) {
  // Copied at once, since a later change to the environment may invalidate the pointer from
  // getenv.
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

std::string md5_hex(std::string_view data) { return digest(EVP_md5(), data, false); }
std::string md5_base64(std::string_view data) { return digest(EVP_md5(), data, true); }

// Region, endpoint and credentials are resolved independently, the first source found winning.
// Only missing credentials are an error.
S3Result<S3Settings> load_s3_settings(const EnvLookup& env) {
  S3Settings s;
  const std::string profile = non_empty(env("AWS_PROFILE")).value_or("default");
  auto config = read_ini(home_file(env, "AWS_CONFIG_FILE", ".aws/config"));
  auto shared = read_ini(home_file(env, "AWS_SHARED_CREDENTIALS_FILE", ".aws/credentials"));
  // The config file heads its sections "[profile dev]" where the credentials file has "[dev]", so
  // the prefix is added here but not for shared below. operator[] creates an empty section if none
  // exists, and std::map keeps the reference valid.
  const auto& profile_config = config[profile == "default" ? "default" : "profile " + profile];
  auto from_profile = [&](const char* key) -> std::optional<std::string> {
    if (auto it = profile_config.find(key); it != profile_config.end() && !it->second.empty()) return it->second;
    return std::nullopt;
  };

  if (auto r = non_empty(env("AWS_REGION"))) s.region = *r;
  else if (auto d = non_empty(env("AWS_DEFAULT_REGION"))) s.region = *d;
  else if (auto p = from_profile("region")) s.region = *p;

  if (auto e = non_empty(env("AWS_ENDPOINT_URL_S3"))) s.endpoint = *e;
  else if (auto g = non_empty(env("AWS_ENDPOINT_URL"))) s.endpoint = *g;
  else if (auto p = from_profile("endpoint_url")) s.endpoint = *p;
  // object_url adds its own slash after the endpoint, so trailing ones would double.
  if (s.endpoint) {
    while (!s.endpoint->empty() && s.endpoint->back() == '/') s.endpoint->pop_back();
  }

  // Key and secret count only as a pair from one source: with just one of the variables set, both
  // are ignored and the files are tried. The session token must come from that source too, as it
  // is valid only with its own pair.
  auto key = non_empty(env("AWS_ACCESS_KEY_ID")), secret = non_empty(env("AWS_SECRET_ACCESS_KEY"));
  if (key && secret) {
    s.credentials = {*key, *secret, non_empty(env("AWS_SESSION_TOKEN"))};
    return s;
  }
  using Section = std::map<std::string, std::string>;
  const Section* sections[] = {&shared[profile], &profile_config};
  for (const Section* section : sections) {
    auto k = section->find("aws_access_key_id"), v = section->find("aws_secret_access_key");
    if (k != section->end() && v != section->end() && !k->second.empty() && !v->second.empty()) {
      s.credentials = {k->second, v->second, std::nullopt};
      if (auto t = section->find("aws_session_token"); t != section->end() && !t->second.empty())
        s.credentials.session_token = t->second;
      return s;
    }
  }
  // The only source that needs the network, so it is asked last and can be switched off.
  if (!is_true(env("AWS_EC2_METADATA_DISABLED"))) {
    if (auto c = metadata_credentials(env)) {
      s.credentials = std::move(*c);
      return s;
    }
  }
  return std::unexpected(S3Error{"NoCredentials", "no credentials in the environment, the shared files or the "
                                                  "instance metadata service", 0});
}

S3Result<S3Client> S3Client::from_environment(const EnvLookup& env) {
  auto s = load_s3_settings(env);
  if (!s) return std::unexpected(s.error());
  return S3Client(std::move(*s));
}

// A configured endpoint takes the bucket in the path, AWS itself in the host name. Key "a b/c"
// gives the path "/a%20b/c"; an empty key addresses the bucket, which in the host form still needs
// "/".
std::string S3Client::object_url(const std::string& bucket, const std::string& key) const {
  const std::string path = key.empty() ? "" : "/" + encode_key(key);
  if (settings_.endpoint) return *settings_.endpoint + "/" + encode_key(bucket) + path;
  return "https://" + bucket + ".s3." + settings_.region + ".amazonaws.com" + (path.empty() ? "/" : path);
}

boost::asio::awaitable<S3Result<void>> S3Client::head_bucket(std::string bucket) const {
  auto call = signed_call(settings_, "HEAD", object_url(bucket, ""), "");
  // No body is read; a length header may name what a GET would send.
  call.max_reply_bytes = kMaxObjectBytes;
  auto reply = co_await rpc::async_http_request(std::move(call));
  if (!reply) co_return std::unexpected(from_client(reply.error()));
  if (reply->status != 200) co_return std::unexpected(from_reply(*reply));
  co_return S3Result<void>{};
}

boost::asio::awaitable<S3Result<void>> S3Client::put_object(std::string bucket, std::string key, std::string body,
                                                            std::string content_type) const {
  // Both digests are computed before body is moved away. Content-MD5 lets the service reject a
  // body damaged in transit, while the hex form stays with the object for get_object to check.
  const std::string md5 = md5_hex(body), md5_b64 = md5_base64(body);
  auto call = signed_call(settings_, "PUT", object_url(bucket, key), std::move(body));
  call.headers.emplace_back("Content-Type", std::move(content_type));
  call.headers.emplace_back("Content-MD5", md5_b64);
  call.headers.emplace_back("x-amz-meta-vyn-md5", md5);
  auto reply = co_await rpc::async_http_request(std::move(call));
  if (!reply) co_return std::unexpected(from_client(reply.error()));
  if (reply->status != 200) co_return std::unexpected(from_reply(*reply));
  co_return S3Result<void>{};
}

boost::asio::awaitable<S3Result<std::string>> S3Client::get_object(std::string bucket, std::string key,
                                                                  size_t max_bytes) const {
  auto call = signed_call(settings_, "GET", object_url(bucket, key), "");
  // max_bytes can only lower the ceiling: asking for 4 GiB still allows 2 GiB.
  call.max_reply_bytes = std::min(max_bytes, kMaxObjectBytes);
  auto reply = co_await rpc::async_http_request(std::move(call));
  if (!reply) co_return std::unexpected(from_client(reply.error()));
  if (reply->status != 200) co_return std::unexpected(from_reply(*reply));
  // An object stored without this header is returned unchecked; on a mismatch the caller gets no
  // data at all.
  if (auto stored = reply->header("x-amz-meta-vyn-md5"); stored && *stored != md5_hex(reply->body))
    co_return std::unexpected(S3Error{"BadDigest", "body does not match its digest", reply->status});
  co_return std::move(reply->body);
}

}  // namespace vyn_node::backup
