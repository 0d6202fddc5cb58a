#include "recorder/errors.hpp"

#include <array>

#include "util/utf8.hpp"

namespace zentrovask::recorder {

namespace {

constexpr std::array<std::string_view, 5> kKindTexts = {
    "unreachable", "upstream-unreachable", "auth-failed", "symbol-unsupported", "other",
};

constexpr std::array<std::string_view, 5> kKindTelemetryTexts = {
    "unreachable", "upstream_unreachable", "auth_failed", "symbol_unsupported", "other",
};

// A kind out of range cannot be built through the enumeration's names; should
// one appear anyway (a cast), it reads as other rather than out of bounds.
size_t index_of(RecorderErrorKind kind) {
  auto index = static_cast<size_t>(kind);
  return index < kKindTexts.size() ? index : static_cast<size_t>(RecorderErrorKind::other);
}

// A member that occurs exactly once and is a string.
const json* unique_string(const json& object, std::string_view key) {
  const json* member = util::unique_member(object, key);
  if (member == nullptr || !member->is_string()) return nullptr;
  return member;
}

}  // namespace

std::string_view error_kind_text(RecorderErrorKind kind) { return kKindTexts[index_of(kind)]; }

std::string_view error_kind_telemetry_text(RecorderErrorKind kind) { return kKindTelemetryTexts[index_of(kind)]; }

RecorderErrorKind error_kind_from_text(std::string_view text) {
  if (text == "unreachable") return RecorderErrorKind::unreachable;
  if (text == "upstream-unreachable") return RecorderErrorKind::upstream_unreachable;
  if (text == "auth-failed") return RecorderErrorKind::auth_failed;
  if (text == "symbol-unsupported") return RecorderErrorKind::symbol_unsupported;
  return RecorderErrorKind::other;
}

json recorder_error_json(const RecorderError& error) {
  json object = json::object();
  object["kind"] = std::string(error_kind_text(error.kind));
  object["message"] = error.message;
  return object;
}

std::optional<ErrEnvelope> read_err_envelope(std::string_view body) {
  // 1. One JSON value in UTF-8 with only white space around it; not empty.
  if (!util::is_valid_utf8(body)) return std::nullopt;
  auto value = util::parse_strict(body, util::HugeNumbers::infinity);
  if (!value) return std::nullopt;
  // 2. An object with "error" exactly once.
  if (!value->is_object()) return std::nullopt;
  const json* error = util::unique_member(*value, "error");
  // 3. "error" is an object with "kind" and "message" once each, both strings.
  if (error == nullptr || !error->is_object()) return std::nullopt;
  const json* kind = unique_string(*error, "kind");
  const json* message = unique_string(*error, "message");
  if (kind == nullptr || message == nullptr) return std::nullopt;
  // 4. The reader has resolved the escapes; the texts are used as they are.
  return ErrEnvelope{ErrBody{kind->get<std::string>(), message->get<std::string>()}};
}

RecorderError error_from_envelope(const ErrEnvelope& envelope) {
  return RecorderError{error_kind_from_text(envelope.error.kind), envelope.error.message};
}

SourceTexts recorder_source_texts() {
  return SourceTexts{
      .display_name = "ヴァルトム",
      .connect_failed_hint = "ヴァルトムが起動しているか確認してください",
      .upstream_unreachable_hint =
          "ヴァルトムは起動していますが、データ取得元に接続できません。取得元が起動・ログイン済みか確認してください",
      .symbol_unsupported_hint = "は登録できません",
  };
}

json source_texts_json(const SourceTexts& texts) {
  json object = json::object();
  object["displayName"] = texts.display_name;
  object["connectFailedHint"] = texts.connect_failed_hint;
  object["upstreamUnreachableHint"] = texts.upstream_unreachable_hint;
  object["symbolUnsupportedHint"] = texts.symbol_unsupported_hint;
  return object;
}

}  // namespace zentrovask::recorder
