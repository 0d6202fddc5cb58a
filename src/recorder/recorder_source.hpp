#pragma once
// The data source that talks to the recorder service on 127.0.0.1 over HTTP:
// one POST per operation, each failure a RecorderError.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "recorder/data_source.hpp"

namespace zentrovask::recorder {

inline constexpr std::uint16_t kDefaultRecorderPort = 19000;

// The largest error reply body that is read; a longer one counts as
// unreadable ("recorder error: {status}"). A real envelope is a few hundred
// bytes; the bound keeps a misbehaving service from filling the memory.
inline constexpr size_t kErrorBodyLimit = 64 * 1024;

// The request paths.
inline constexpr const char* kConnectPath = "/connect";
inline constexpr const char* kRegisterPath = "/symbols/register";
inline constexpr const char* kUnregisterPath = "/symbols/unregister";
inline constexpr const char* kUnregisterAllPath = "/symbols/unregister-all";
inline constexpr const char* kStartPath = "/recording/start";
inline constexpr const char* kStopPath = "/recording/stop";

// "recorderPort" of the settings text: a JSON number written as an unsigned
// integer (digits only) up to 65535, in a top-level object (the last one
// when the key is repeated); anything else gives 19000.
std::uint16_t parse_recorder_port(std::string_view settings_text);

// The port from the settings file, read now; 19000 when the file is missing,
// unreadable or holds no usable "recorderPort".
std::uint16_t read_recorder_port();

// Sends one request: the reply when its status is 2xx (its body unread);
// kind unreachable with the client's text when no status came back; else the
// reply's error envelope, or kind other "recorder error: {status}".
runtime::Task<std::expected<net::Response, RecorderError>> send_recorder_request(const net::HttpClient& client,
                                                                                 net::Request request);

class RecorderSource final : public DataSource {
 public:
  // Reads the port from the settings file; never fails.
  RecorderSource();

  const std::string& base_url() const { return base_url_; }

  SourceTexts describe() const override;
  RequestTask connect() const override;
  RequestTask register_symbols(const std::vector<std::string>& symbols) const override;
  RequestTask unregister_symbols(const std::vector<std::string>& symbols) const override;
  RequestTask unregister_all() const override;
  RequestTask start() const override;
  RequestTask stop() const override;
  bool is_recording() const override;

 private:
  // POSTs to base_url + path, with a JSON body when one is given.
  RequestTask post(std::string path, std::optional<std::string> body) const;

  std::string base_url_;
  net::HttpClient client_;  // no time-outs; shared by all requests of this source
  // Set by a successful start, cleared by a successful stop. Mutable because
  // the operations are const: the source is shared between tasks.
  mutable std::atomic<bool> recording_{false};
};

}  // namespace zentrovask::recorder
