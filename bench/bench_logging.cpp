// Log records of the libraries go to standard error in the benchmark binary, so that
// `--benchmark_format=json` or `--benchmark_out` leave a clean report on standard output.
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace bench_logging {

namespace {

const bool stderr_logging = [] {
  auto logger = std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  spdlog::set_default_logger(std::move(logger));
  return true;
}();

}  // namespace

}  // namespace bench_logging
