// The API service as a program of its own, for the tests that run it as a child process
// (signals, exit status, a database killed under it).
//   vyn_api_services_test_server <database-url> [port]
// The admin token comes from API_ADMIN_TOKEN, the telemetry token from TELEMETRY_TOKEN
// (without one ingestion is open), the reward deadline from REWARD_DEADLINE_SECS. Prints
// "listening <port>" once serving.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "vyn_api_services/service.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <database-url> [port]\n", argv[0]);
    return 2;
  }
  // Standard output carries only the "listening" line; the log goes to standard error.
  spdlog::set_default_logger(spdlog::stderr_logger_mt("api"));
  spdlog::set_level(spdlog::level::info);
  vyn_api_services::Config c;
  c.server.host = "127.0.0.1";
  c.server.port = argc > 2 ? uint16_t(std::atoi(argv[2])) : 0;
  c.database.url = argv[1];
  c.database.max_connections = 10;
  if (const char* t = std::getenv("API_ADMIN_TOKEN")) c.admin_token = t;
  if (const char* t = std::getenv("TELEMETRY_TOKEN")) c.telemetry_token = t;
  else c.telemetry_open = true;
  if (const char* d = std::getenv("REWARD_DEADLINE_SECS")) c.reward_deadline = std::chrono::seconds(std::atoll(d));
  boost::asio::io_context ioc;
  auto done = boost::asio::co_spawn(ioc,
                                    vyn_api_services::run(c,
                                                          [](uint16_t port) {
                                                            std::printf("listening %u\n", unsigned(port));
                                                            std::fflush(stdout);
                                                          }),
                                    boost::asio::use_future);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : threads) t.join();
  auto r = done.get();
  if (!r) {
    spdlog::error("API service failed: {}", r.error().message);
    return 1;
  }
  return 0;
}
