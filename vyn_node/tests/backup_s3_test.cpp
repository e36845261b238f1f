// The S3 client against a real S3-compatible server, and where its settings come from.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "../../vyn_core/tests/support/fake_peer.hpp"
#include "support/backup_await.hpp"
#include "support/s3_server_fixture.hpp"
#include "vyn_node/backup/s3.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

using namespace vyn_node::backup;
namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

using vyn_test::await;

// Reads an object through vyn_test::settled, with BadDigest as the one error code the predicate
// picks out. Tests that read back a fresh write use this; a test that expects the digest error
// itself must call get_object directly, or the predicate would match the very result it checks.
S3Result<std::string> settled_get(const S3Client& c, const std::string& bucket, const std::string& key) {
  return vyn_test::settled([&] { return c.get_object(bucket, key); },
                           [](const S3Error& e) { return e.code == "BadDigest"; });
}

// The secret stays the server's own whatever key is passed, so a test that gives another key
// changes the access key id alone.
S3Settings settings_for(const vyn_test::S3Server& s3, std::string key = vyn_test::S3Server::ACCESS_KEY) {
  return S3Settings{"us-east-1", s3.endpoint(), {std::move(key), vyn_test::S3Server::SECRET_KEY, std::nullopt}};
}

// Stands in for the process environment: a name absent from the map reads as unset, so variables
// of the machine running the tests can't reach the settings under test.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The map is moved into the closure, which therefore owns it and can be called after env_of has
  // returned.
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A directory that lives as long as the object. The process id keeps parallel test processes
// apart, and the object's address keeps apart two instances alive at once in one process.
struct TempDir {
  fs::path path;
  TempDir() : path(fs::temp_directory_path() / ("vyn-s3-conf-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<uintptr_t>(this)))) {
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

// Walks one client through a write, a replacement and the two kinds of absence, a missing key and
// a missing bucket.
TEST(S3Client, PutGetHeadAgainstARealServer) {
  auto s3 = vyn_test::S3Server::start("bk");
  S3Client client(settings_for(*s3));
  EXPECT_TRUE(await(client.head_bucket("bk")));
  const std::string body = R"({"checkpoint_id":1})";
  ASSERT_TRUE(await(client.put_object("bk", "coordinator/changes/1.json", body, "application/json")));
  auto got = settled_get(client, "bk", "coordinator/changes/1.json");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, body);
  // Replacing an object.
  ASSERT_TRUE(await(client.put_object("bk", "coordinator/changes/1.json", "{}", "application/json")));
  EXPECT_EQ(settled_get(client, "bk", "coordinator/changes/1.json").value(), "{}");

  // A plain await is enough here, since a missing key is not the error that settled_get watches
  // for.
  auto missing = await(client.get_object("bk", "coordinator/recovery_info.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_no_such_key()) << missing.error().display();
  // rfind with position 0 matches only at the start, so this checks that the text begins with the
  // error code.
  EXPECT_EQ(missing.error().display().rfind("NoSuchKey: ", 0), 0u);
  EXPECT_NE(missing.error().display().find("(HTTP 404)"), std::string::npos);

  auto no_bucket = await(client.head_bucket("other"));
  ASSERT_FALSE(no_bucket);
  EXPECT_EQ(no_bucket.error().status, 404);
  // A missing bucket answers 404 just as a missing key does, so the status alone must not make
  // is_no_such_key true. Otherwise an absent bucket would pass for an object not written yet.
  EXPECT_FALSE(no_bucket.error().is_no_such_key());
}

TEST(S3Client, AnUnknownKeyIsRefused) {
  auto s3 = vyn_test::S3Server::start("bk");
  // The id is unknown while the secret is the right one, so the refusal has to name the id.
  S3Client wrong(settings_for(*s3, "NOT-A-KEY"));
  auto put = await(wrong.put_object("bk", "k", "x", "application/json"));
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().status, 403);
  EXPECT_EQ(put.error().code, "InvalidAccessKeyId");
  // The displayed error must not carry the secret, even though the request was signed with it.
  EXPECT_EQ(put.error().display().find(vyn_test::S3Server::SECRET_KEY), std::string::npos);
  auto get = await(wrong.get_object("bk", "k"));
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().status, 403);
  EXPECT_FALSE(await(wrong.head_bucket("bk")));
}

TEST(S3Client, ADamagedObjectFailsItsDigest) {
  auto s3 = vyn_test::S3Server::start("bk");
  S3Client client(settings_for(*s3));
  ASSERT_TRUE(await(client.put_object("bk", "realm3/changes/9.json", "0123456789", "application/json")));
  // Change the stored bytes behind the server's back, keeping their length.
  bool damaged = false;
  // The server's file layout is not assumed: the path filter narrows the search, and the content
  // comparison below then picks the file that holds the body itself, passing over any other file
  // whose path also contains the key's name.
  for (const auto& e : fs::recursive_directory_iterator(s3->dir() / "data")) {
    if (!e.is_regular_file() || e.path().string().find("9.json") == std::string::npos) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    if (text != "0123456789") continue;
    // Only the last digit changes, 9 to 0, so the body is still ten bytes and a length check could
    // not notice. The temporary stream closes at the end of the statement, so the new bytes are
    // written out before the read below.
    std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << "0123456780";
    damaged = true;
  }
  // Without this check a changed storage layout would leave the object intact, and the failure
  // below would look like a fault in the digest check.
  ASSERT_TRUE(damaged) << "the object's file was not found under " << s3->dir();
  auto got = await(client.get_object("bk", "realm3/changes/9.json"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "body does not match its digest");
}

// One client object is used before and after the restart, which shows that a failed connection
// leaves nothing behind in it that blocks later calls.
TEST(S3Client, AServerThatIsGoneIsAnErrorAndTheClientRecovers) {
  auto s3 = vyn_test::S3Server::start("bk");
  S3Client client(settings_for(*s3));
  s3->kill();
  auto down = await(client.head_bucket("bk"));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().code, "DispatchFailure");
  s3->restart();
  EXPECT_TRUE(await(client.head_bucket("bk")));
}

TEST(S3Settings, TheChainInItsOrder) {
  TempDir dir;
  // Each temporary stream is closed at its semicolon, so both files are complete before any
  // settings are loaded from them.
  std::ofstream(dir.path / "credentials") << "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = FILESECRET\n"
                                          << "[ops]\naws_access_key_id = OPSKEY\naws_secret_access_key = OPSSECRET\n"
                                          << "aws_session_token = OPSTOKEN\n";
  // The config file heads a named profile with "profile ops", where the credentials file uses
  // plain "ops"; one AWS_PROFILE value has to find both sections.
  std::ofstream(dir.path / "config") << "[default]\nregion = eu-west-1\n"
                                     << "[profile ops]\nregion = ap-south-1\nendpoint_url = http://127.0.0.1:9/\n";
  const std::string creds = (dir.path / "credentials").string(), config = (dir.path / "config").string();
  // The first member is the input environment; the others are the settings expected from it, with
  // nullopt where a value must stay unset.
  struct Case {
    std::map<std::string, std::string> env;
    std::string key, region;
    std::optional<std::string> endpoint, token;
  };
  // In order: variables beat both files, and the S3 endpoint variable beats the general one; with
  // no variables the default profile is used; a named profile brings its token and region, but the
  // general endpoint variable beats its endpoint_url; without that variable the profile's
  // endpoint_url is used, its trailing slash dropped.
  const Case cases[] = {
      {{{"AWS_ACCESS_KEY_ID", "ENVKEY"}, {"AWS_SECRET_ACCESS_KEY", "ENVSECRET"}, {"AWS_SHARED_CREDENTIALS_FILE", creds},
        {"AWS_CONFIG_FILE", config}, {"AWS_REGION", "us-west-2"}, {"AWS_ENDPOINT_URL_S3", "http://s3.local"},
        {"AWS_ENDPOINT_URL", "http://other"}},
       "ENVKEY", "us-west-2", "http://s3.local", std::nullopt},
      {{{"AWS_SHARED_CREDENTIALS_FILE", creds}, {"AWS_CONFIG_FILE", config}, {"AWS_EC2_METADATA_DISABLED", "true"}},
       "FILEKEY", "eu-west-1", std::nullopt, std::nullopt},
      {{{"AWS_SHARED_CREDENTIALS_FILE", creds}, {"AWS_CONFIG_FILE", config}, {"AWS_PROFILE", "ops"},
        {"AWS_ENDPOINT_URL", "http://generic"}},
       "OPSKEY", "ap-south-1", "http://generic", "OPSTOKEN"},
      {{{"AWS_SHARED_CREDENTIALS_FILE", creds}, {"AWS_CONFIG_FILE", config}, {"AWS_PROFILE", "ops"}},
       "OPSKEY", "ap-south-1", "http://127.0.0.1:9", "OPSTOKEN"},
  };
  for (const auto& c : cases) {
    auto s = load_s3_settings(env_of(c.env));
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->credentials.access_key_id, c.key);
    EXPECT_EQ(s->region, c.region);
    EXPECT_EQ(s->endpoint, c.endpoint);
    EXPECT_EQ(s->credentials.session_token, c.token);
  }
  // The files lie directly in this home directory, not in its .aws folder, so the default lookup
  // finds none. The upper-case TRUE must switch the metadata service off as well, which leaves no
  // source of credentials.
  auto none = load_s3_settings(env_of({{"HOME", dir.path.string()}, {"AWS_EC2_METADATA_DISABLED", "TRUE"}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "NoCredentials");
  // With credentials but no region from any source, the region falls back to us-east-1.
  EXPECT_EQ(load_s3_settings(env_of({{"AWS_ACCESS_KEY_ID", "a"}, {"AWS_SECRET_ACCESS_KEY", "b"}}))->region, "us-east-1");
}

TEST(S3Settings, InstanceMetadataLastOnLoopback) {
  namespace rpc = vyn_rollup_utils::rpc;
  rpc::Routes routes;
  // Builds a handler with a fixed answer. Status and body are captured by copy because the handler
  // runs on the server after this call has returned.
  auto reply = [](unsigned status, std::string body) {
    return [status, body](const rpc::HttpRequest&) -> asio::awaitable<rpc::RouteReply> {
      co_return rpc::RouteReply{status, {}, body};
    };
  };
  ASSERT_TRUE(routes.add(http::verb::put, "/latest/api/token", reply(200, "TOKEN1")));
  // These handlers answer 401 unless the request carries the token given out by the PUT route, so
  // the load succeeds only if the client fetches the token first and sends it along.
  auto checked = [](std::string body) {
    return [body](const rpc::HttpRequest& req) -> asio::awaitable<rpc::RouteReply> {
      if (req["X-aws-ec2-metadata-token"] != "TOKEN1") co_return rpc::RouteReply{401, {}, ""};
      co_return rpc::RouteReply{200, {}, body};
    };
  };
  // The role name ends in a newline, while the next route's path has none: the client must trim
  // the name before it builds that path.
  ASSERT_TRUE(routes.add(http::verb::get, "/latest/meta-data/iam/security-credentials/", checked("role-a\n")));
  ASSERT_TRUE(routes.add(http::verb::get, "/latest/meta-data/iam/security-credentials/role-a",
                         checked(R"({"AccessKeyId":"IMDSKEY","SecretAccessKey":"IMDSSECRET","Token":"T"})")));
  auto stub = rpc::BackgroundServer::start({}, {}, std::move(routes));
  ASSERT_TRUE(stub) << stub.error().message;
  // An empty home keeps a developer's own credentials files from answering before the metadata
  // service is reached.
  TempDir empty_home;
  auto s = load_s3_settings(
      env_of({{"HOME", empty_home.path.string()}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", (*stub)->url()}}));
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->credentials.access_key_id, "IMDSKEY");
  EXPECT_EQ(s->credentials.session_token, "T");
  // Switched off, the service is not asked.
  EXPECT_FALSE(load_s3_settings(env_of({{"HOME", empty_home.path.string()},
                                        {"AWS_EC2_METADATA_SERVICE_ENDPOINT", (*stub)->url()},
                                        {"AWS_EC2_METADATA_DISABLED", "true"}})));
}

TEST(S3Client, ObjectUrls) {
  S3Client local(S3Settings{"us-east-1", "http://127.0.0.1:9000", {"a", "b", std::nullopt}});
  EXPECT_EQ(local.object_url("bk", "realm3/changes/17.json"), "http://127.0.0.1:9000/bk/realm3/changes/17.json");
  // The space becomes %20 and the plus %2B, whereas the slashes of the key above stay as path
  // separators.
  EXPECT_EQ(local.object_url("bk", "a b+c"), "http://127.0.0.1:9000/bk/a%20b%2Bc");
  // An empty key gives the bucket's own address, without a trailing slash.
  EXPECT_EQ(local.object_url("bk", ""), "http://127.0.0.1:9000/bk");
  // With no endpoint set, the bucket moves from the path into the host name, and the region
  // becomes part of the host.
  S3Client aws(S3Settings{"eu-west-1", std::nullopt, {"a", "b", std::nullopt}});
  EXPECT_EQ(aws.object_url("bk", "coordinator/recovery_info.json"),
            "https://bk.s3.eu-west-1.amazonaws.com/coordinator/recovery_info.json");
}

// A service that answers with megabytes: a call other than an object's read takes a short
// reply only, and the service's words enter the error cut, since each attempt logs it.
TEST(S3Client, AHostileServicesRepliesAreBoundedAndItsWordsCut) {
  using rpc_test::RawServer;
  // 4 << 20 is 4,194,304 bytes.
  const std::string words(4 << 20, 'w');
  const auto error_document = [](const std::string& message) {
    return "<?xml version=\"1.0\"?><Error><Code>SlowDown</Code><Message>" + message + "</Message></Error>";
  };
  struct Case {
    const char* name;
    rpc_test::RawReply reply;
    const char* error;
  };
  // The first and third replies exceed the bound on a reply's body, the third despite its status
  // 200. The second, with 60,000 characters, fits, so its code and message are parsed and only the
  // message has to be cut.
  const Case cases[] = {
      {"a long error document", rpc_test::reply(error_document(words), 503), "response body exceeds"},
      {"a long message under the bound", rpc_test::reply(error_document(std::string(60'000, 'w')), 503), "SlowDown: www"},
      {"a long body to a write", rpc_test::reply(words, 200), "response body exceeds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer s3([&](const std::string&) { return c.reply; });
    S3Client client(S3Settings{"us-east-1", s3.url(), {"key", "secret", std::nullopt}});
    auto put = await(client.put_object("bk", "k", "x", "application/json"));
    ASSERT_FALSE(put);
    // The failure text is itself cut to 300 characters, so a failing run doesn't print megabytes.
    EXPECT_LT(put.error().debug().size(), 2048u) << put.error().debug().substr(0, 300);
    EXPECT_NE(put.error().display().find(c.error), std::string::npos) << put.error().display().substr(0, 300);
  }
}
