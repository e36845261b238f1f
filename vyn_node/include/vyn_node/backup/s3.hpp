#pragma once
// A small S3 client for the backups: HeadBucket, PutObject and GetObject as signed plain HTTP
// calls, with the usual chain for credentials, region and endpoint. No key, token or
// signature ever reaches a log line or an error text.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace vyn_node::backup {

struct S3Error {
  std::string code;     // the service's error code ("NoSuchKey"), or ours ("DispatchFailure")
  std::string message;
  long status = 0;      // HTTP status; 0 when no answer came

  // "<code>: <message> (HTTP <status>)"
  std::string display() const;
  std::string debug() const;
  bool is_no_such_key() const { return status == 404 && code == "NoSuchKey"; }
};

template <class T>
using S3Result = std::expected<T, S3Error>;

struct S3Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};

struct S3Settings {
  std::string region = "us-east-1";
  std::optional<std::string> endpoint;  // set: path-style URLs under it
  S3Credentials credentials;
};

// Reads an environment variable; the process's by default.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> process_env(const std::string& name);

// Region and endpoint from the environment, then the profile; credentials from the
// environment, the shared credentials and config files, then the instance metadata service
// (unless AWS_EC2_METADATA_DISABLED is true).
S3Result<S3Settings> load_s3_settings(const EnvLookup& env = process_env);

class S3Client {
 public:
  explicit S3Client(S3Settings settings) : settings_(std::move(settings)) {}
  static S3Result<S3Client> from_environment(const EnvLookup& env = process_env);

  boost::asio::awaitable<S3Result<void>> head_bucket(std::string bucket) const;
  // Sends Content-MD5 and the digest as metadata, so a later read can check the body.
  boost::asio::awaitable<S3Result<void>> put_object(std::string bucket, std::string key, std::string body,
                                                    std::string content_type) const;
  // The body, checked against its Content-Length and its stored digest when present; one
  // longer than `max_bytes` is refused as it arrives.
  boost::asio::awaitable<S3Result<std::string>> get_object(std::string bucket, std::string key,
                                                           size_t max_bytes = size_t{1} << 31) const;

  // The object's URL: path-style under a set endpoint, else the regional virtual host.
  std::string object_url(const std::string& bucket, const std::string& key) const;
  const S3Settings& settings() const { return settings_; }

 private:
  S3Settings settings_;
};

// Lowercase hex MD5, and its base64 form for Content-MD5.
std::string md5_hex(std::string_view data);
std::string md5_base64(std::string_view data);

}  // namespace vyn_node::backup
