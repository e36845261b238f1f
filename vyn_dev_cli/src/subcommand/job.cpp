// Decodes a proving-job data id from the hexadecimal text of logs, keys and requests.

#include <cstdio>
#include <string>

#include "subcommand/bodies.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/job/id.hpp"

namespace vyn_dev_cli::subcommand::job {

Outcome decode_job_id(const std::string& job_id) {
  std::string_view text = job_id;
  // At most one lower-case "0x" is dropped; a "0X" stays in the text and goes to hex_decode with
  // the digits.
  if (text.starts_with("0x")) text.remove_prefix(2);
  auto bytes = vyn_core::hex_decode(text);
  if (!bytes) return ErrorReport{"Failed to decode hex: " + bytes.error().message, {}};
  auto id = vyn_core::VProvingJobDataID::try_from_byte_vec(*bytes);
  if (!id) return ErrorReport{"Failed to parse job ID: " + id.error().message, {}};
  using vyn_core::name;
  // The id is printed from the parsed value, not from the argument, so the line shows what the
  // fields below were read from.
  std::string out = "Job ID: " + id->to_hex_string() + "\n";
  out += "  Topic: " + std::string(name(id->topic)) + "\n";
  out += "  Goal ID: " + std::to_string(id->goal_id) + "\n";
  out += "  Circuit Type: " + std::string(name(id->circuit_type)) + "\n";
  out += "  Group ID: " + std::to_string(id->group_id) + "\n";
  out += "  Sub Group ID: " + std::to_string(id->sub_group_id) + "\n";
  out += "  Task Index: " + std::to_string(id->task_index) + "\n";
  out += "  Data Type: " + std::string(name(id->data_type)) + "\n";
  out += "  Data Index: " + std::to_string(id->data_index) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return std::nullopt;
}

// args is taken by value so that the visitor can bind a non-const DecodeArgs&. The lambda accepts
// that one type: a further command alternative stops compiling here until the visitor handles it.
Outcome run(JobArgs args) {
  return std::visit([](DecodeArgs& d) { return decode_job_id(d.job_id); }, args.command);
}

}  // namespace vyn_dev_cli::subcommand::job
