#pragma once
// The failure values of the recorder service client and the source commands,
// how they are read from the service's error replies, how they are written
// for the front end and for telemetry, and the texts that name the service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_strict.hpp"

namespace zentrovask::recorder {

using util::json;

// The value is the index into both text tables below.
enum class RecorderErrorKind : std::uint8_t {
  unreachable = 0,           // no HTTP status came back
  upstream_unreachable = 1,  // the service runs but cannot reach its market-data source
  auth_failed = 2,           // the service's login to its source failed
  symbol_unsupported = 3,    // a security code cannot be registered
  other = 4,                 // everything else
};

struct RecorderError {
  RecorderErrorKind kind = RecorderErrorKind::other;
  std::string message;

  friend bool operator==(const RecorderError&, const RecorderError&) = default;
};

// "unreachable", "upstream-unreachable", "auth-failed", "symbol-unsupported",
// "other": the form of the service's replies and of the front end's failures.
std::string_view error_kind_text(RecorderErrorKind kind);

// "unreachable", "upstream_unreachable", "auth_failed", "symbol_unsupported",
// "other": the form of the "connect_failed" telemetry payload only.
std::string_view error_kind_telemetry_text(RecorderErrorKind kind);

// The kind a service reply names: exact and case-sensitive; any other text,
// "other" and the empty text included, is other.
RecorderErrorKind error_kind_from_text(std::string_view text);

// {"kind", "message"}, in that order: how a failed source command answers.
json recorder_error_json(const RecorderError& error);

// The service's error reply {"error": {"kind", "message"}}.
struct ErrBody {
  std::string kind;  // kept as the service wrote it
  std::string message;
};
struct ErrEnvelope {
  ErrBody error;
};

// Reads a whole reply body as the error envelope, or nothing when it is not
// one. Strict: one JSON value with only white space around it; "error" once
// and an object; "kind" and "message" once each and strings; other members
// skipped. Why it is not an envelope is deliberately not reported.
std::optional<ErrEnvelope> read_err_envelope(std::string_view body);

// The error that a reply's envelope stands for.
RecorderError error_from_envelope(const ErrEnvelope& envelope);

// The four texts with which the front end names the service and words its hints.
struct SourceTexts {
  std::string display_name;               // "displayName"
  std::string connect_failed_hint;        // "connectFailedHint"
  std::string upstream_unreachable_hint;  // "upstreamUnreachableHint"
  std::string symbol_unsupported_hint;    // "symbolUnsupportedHint"

  friend bool operator==(const SourceTexts&, const SourceTexts&) = default;
};

// The recorder service's texts.
SourceTexts recorder_source_texts();

// The four members in their order; `source_describe` answers it.
json source_texts_json(const SourceTexts& texts);

}  // namespace zentrovask::recorder
