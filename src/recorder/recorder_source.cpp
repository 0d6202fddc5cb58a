/*
 * Turns each source operation into one HTTP POST to the recorder service on this machine and
 * reduces the outcome to success or a RecorderError. The port is read from the settings when a
 * source is constructed, so a changed setting reaches only sources made later. An operation builds
 * its path and optional JSON body and hands them to post(), which goes through
 * send_recorder_request(), where transport failures, 2xx replies and error replies are told apart.
 * Only start() and stop() change state, the atomic recording flag, and only once the service has
 * accepted the request.
 */
#include "recorder/recorder_source.hpp"

#include "net/status.hpp"
#include "platform/path_text.hpp"
#include "storage/settings.hpp"
#include "util/json_strict.hpp"

namespace zentrovask::recorder {

std::uint16_t parse_recorder_port(std::string_view settings_text) {
  // One JSON value (a byte-order mark or trailing text makes it invalid).
  auto value = util::parse_strict(settings_text, util::HugeNumbers::infinity);
  if (!value || !value->is_object()) return kDefaultRecorderPort;
  // Of a repeated key the last one counts, as for "dataDir".
  const util::json* port = util::last_member(*value, "recorderPort");
  // The reader keeps a number written with digits only as an unsigned
  // integer; a sign, a fraction or an exponent makes it another number type.
  if (port == nullptr || !port->is_number_unsigned()) return kDefaultRecorderPort;
  // Fetched as 64 bits so that the range test sees the whole number: 65535 passes, while 65536
  // narrowed first would become 0 and slip through.
  auto number = port->get<std::uint64_t>();
  if (number > 65535) return kDefaultRecorderPort;
  return static_cast<std::uint16_t>(number);
}

std::uint16_t read_recorder_port() {
  auto text = storage::read_settings_text();
  if (!text) return kDefaultRecorderPort;
  return parse_recorder_port(*text);
}

runtime::Task<std::expected<net::Response, RecorderError>> send_recorder_request(const net::HttpClient& client,
                                                                                 net::Request request) {
  // Only an error reply's body is read, and only up to the limit.
  request.read_body = true;
  request.read_body_on_success = false;
  request.body_limit = kErrorBodyLimit;
  auto reply = co_await client.send(std::move(request));
  if (!reply) co_return std::unexpected(RecorderError{RecorderErrorKind::unreachable, reply.error()});

  const unsigned status = reply->status;
  if (status >= 200 && status <= 299) co_return std::move(*reply);

  // A body that was not read to its end is never parsed, and a complete one that is no envelope
  // falls through as well. Both end below as kind other with the status, so a 500 with a
  // plain-text body still gives a usable message.
  if (reply->body_complete) {
    if (auto envelope = read_err_envelope(reply->body)) co_return std::unexpected(error_from_envelope(*envelope));
  }
  co_return std::unexpected(RecorderError{RecorderErrorKind::other, "recorder error: " + net::status_text(status)});
}

RecorderSource::RecorderSource() : base_url_("http://127.0.0.1:" + std::to_string(read_recorder_port())) {}

SourceTexts RecorderSource::describe() const { return recorder_source_texts(); }

// Path and body are taken by value because the task is lazy: its frame has to own them until the
// request is sent. The source itself is used through `this` and must outlive the task.
RequestTask RecorderSource::post(std::string path, std::optional<std::string> body) const {
  net::Request request;
  request.method = "POST";
  request.url = base_url_ + path;
  request.json_body = std::move(body);
  auto reply = co_await send_recorder_request(client_, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::expected<void, RecorderError>{};
}

namespace {

// Codes "A" and "B" give {"symbols":["A","B"]}; an empty list gives {"symbols":[]}, which is still
// sent.
std::string symbols_body(const std::vector<std::string>& symbols) {
  util::json list = util::json::array();
  for (const auto& code : symbols) list.push_back(code);
  util::json body = util::json::object();
  body["symbols"] = std::move(list);
  return util::dump_compact(body);
}

}  // namespace

RequestTask RecorderSource::connect() const {
  // The data folder afresh on every connect; parts of it that are not valid
  // Unicode become U+FFFD.
  util::json body = util::json::object();
  body["dataDir"] = platform::path_to_text_lossy(storage::resolve_data_dir());
  std::string text = util::dump_compact(body);
  std::string path = kConnectPath;
  co_return co_await post(std::move(path), std::move(text));
}

// The body is built only when the task runs, so the caller's vector must still exist then, not
// just at the call.
RequestTask RecorderSource::register_symbols(const std::vector<std::string>& symbols) const {
  std::string text = symbols_body(symbols);
  std::string path = kRegisterPath;
  co_return co_await post(std::move(path), std::move(text));
}

RequestTask RecorderSource::unregister_symbols(const std::vector<std::string>& symbols) const {
  std::string text = symbols_body(symbols);
  std::string path = kUnregisterPath;
  co_return co_await post(std::move(path), std::move(text));
}

RequestTask RecorderSource::unregister_all() const {
  std::string path = kUnregisterAllPath;
  std::optional<std::string> no_body;
  co_return co_await post(std::move(path), std::move(no_body));
}

RequestTask RecorderSource::start() const {
  std::string path = kStartPath;
  std::optional<std::string> no_body;
  auto result = co_await post(std::move(path), std::move(no_body));
  // A failed start leaves the flag as it was, so a source that was already recording goes on
  // saying so.
  if (result) recording_.store(true);
  co_return result;
}

RequestTask RecorderSource::stop() const {
  std::string path = kStopPath;
  std::optional<std::string> no_body;
  auto result = co_await post(std::move(path), std::move(no_body));
  if (result) recording_.store(false);
  co_return result;
}

// Answers from the flag alone, without asking the service, so it reflects only starts and stops
// made through this source.
bool RecorderSource::is_recording() const { return recording_.load(); }

}  // namespace zentrovask::recorder
