// The recorder service's error reply, read strictly, against a plain JSON
// reader: the strict reader must accept exactly what a plain one accepts
// (except a byte-order mark), build the same values (keeping repeated keys),
// and find an envelope exactly when the plain value has the envelope's shape
// without a repeated member. The envelope's reader takes a number beyond the
// range of a double as an infinity (it reads two members and skips the rest);
// the strict reader does so in that mode and refuses such text otherwise.
#include <cstdint>
#include <string_view>

#include "recorder/errors.hpp"
#include "support/fuzz_support.hpp"
#include "util/json_strict.hpp"
#include "util/utf8.hpp"

using namespace zentrovask;
using util::json;

namespace {

bool has_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

// The value with each repeated key collapsed as a plain reader does: first
// place, last value.
json collapsed(const json& value) {
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(collapsed(item));
    return out;
  }
  if (!value.is_object()) return value;
  json out = json::object();
  for (const auto& [key, member] : value.get_ref<const json::object_t&>()) out[key] = collapsed(member);
  return out;
}

// The shape of an envelope read by the plain parser; repeated keys are
// checked on the strict value, whose members keep every repeat.
bool plain_shape_is_envelope(const json& plain, const json& strict) {
  if (!plain.is_object() || util::member_count(strict, "error") != 1) return false;
  const json& error = plain["error"];
  const json* strict_error = util::unique_member(strict, "error");
  if (!error.is_object()) return false;
  if (util::member_count(*strict_error, "kind") != 1 || util::member_count(*strict_error, "message") != 1) return false;
  return error["kind"].is_string() && error["message"].is_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto strict = util::parse_strict(body);
  const auto strict_huge = util::parse_strict(body, util::HugeNumbers::infinity);
  const auto envelope = recorder::read_err_envelope(body);

  // The plain reader stops at a NUL byte as if the input ended there; the
  // strict one refuses such text.
  const bool plain_accepts = json::accept(body) && body.find('\0') == std::string_view::npos;
  const auto plain = fuzz::plain_parse(body);
  if (has_bom(body)) {
    FUZZ_CHECK(!strict && !strict_huge);
  } else {
    FUZZ_CHECK(strict.has_value() == plain_accepts);
    FUZZ_CHECK(strict_huge.has_value() == plain.has_value());
  }
  if (strict) {
    // The strict value keeps repeats; written out and read plainly it is the
    // plain value of the input (the last repeat wins in both).
    const json again = json::parse(util::dump_compact(*strict));
    FUZZ_CHECK(util::dump_compact(json::parse(body)) == util::dump_compact(again));
  }
  if (strict_huge) {
    FUZZ_CHECK(util::is_valid_utf8(body));
    // Infinities included, which written text cannot tell from null.
    FUZZ_CHECK(collapsed(*strict_huge) == *plain);
    FUZZ_CHECK(envelope.has_value() == plain_shape_is_envelope(*plain, *strict_huge));
  } else {
    FUZZ_CHECK(!envelope);
  }

  if (envelope) {
    const auto error = recorder::error_from_envelope(*envelope);
    FUZZ_CHECK(error.message == envelope->error.message);
    const std::string_view kind = envelope->error.kind;
    const bool known = kind == "unreachable" || kind == "upstream-unreachable" || kind == "auth-failed" ||
                       kind == "symbol-unsupported";
    FUZZ_CHECK(known == (error.kind != recorder::RecorderErrorKind::other));
    if (known) FUZZ_CHECK(recorder::error_kind_text(error.kind) == kind);
    // Its front-end form survives being written and read back.
    const auto answer = util::parse_strict(util::dump_compact(recorder::recorder_error_json(error)));
    FUZZ_CHECK(answer && answer->size() == 2);
    FUZZ_CHECK(answer->begin().key() == "kind");
    FUZZ_CHECK((*answer)["kind"] == recorder::error_kind_text(error.kind));
    FUZZ_CHECK((*answer)["message"] == error.message);
  }
  return 0;
}
