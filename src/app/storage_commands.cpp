/*
 * Answers requests about saved recordings: each command reads its argument, if it takes one, makes
 * one storage call and settles the reply once, rejecting with the error it got or resolving with
 * the result.
 */
#include "app/storage_commands.hpp"

#include "storage/saved_data.hpp"

namespace zentrovask::app {

void list_saved_data_command(host::CommandCall& call, const AppContext&) {
  auto entries = storage::scan_saved_data();
  if (!entries) return call.reply.reject(entries.error());
  // Starts as an array, so a scan that finds nothing answers [] and not null.
  host::json list = host::json::array();
  for (const auto& entry : *entries) list.push_back(storage::to_json(entry));
  call.reply.resolve(std::move(list));
}

void delete_saved_data_command(host::CommandCall& call, const AppContext&) {
  auto filename = host::arg_string(call, "filename");
  if (!filename) return call.reply.reject(filename.error());
  auto result = storage::delete_data_file(*filename);
  if (!result) return call.reply.reject(result.error());
  call.reply.resolve(nullptr);
}

void load_timing_command(host::CommandCall& call, const AppContext&) {
  auto filename = host::arg_string(call, "filename");
  if (!filename) return call.reply.reject(filename.error());
  auto values = storage::read_timing_file(*filename);
  if (!values) return call.reply.reject(values.error());
  call.reply.resolve(*values);
}

}  // namespace zentrovask::app
