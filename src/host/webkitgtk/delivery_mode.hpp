#pragma once
// How events travel into the page. Only the benchmark switches this, to
// measure the alternatives against the default in the same engine.
namespace zentrovask::host::webkitgtk {

enum class DeliveryMode {
  // The payload (checked to be JSON text when it was emitted) is written
  // into the delivering script as a literal: the engine's script parser
  // reads the data once. The fastest for single events into an empty page.
  ScriptLiteral,
  // The payload is a string argument of a function call; the page parses it
  // once with JSON.parse. The default: with a replay's data already held by
  // the page, a full day streamed about 15% faster this way than as literals
  // (bench/run_load_bench).
  StringArgument,
  // The payload is written into the script as an escaped string literal and
  // then parsed with JSON.parse: two parses.
  EscapedStringLiteral,
};

void set_delivery_mode(DeliveryMode mode);

}  // namespace zentrovask::host::webkitgtk
