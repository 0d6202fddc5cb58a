// Event delivery into the page, against the floor of a bare JSON.parse of
// the same payload in the same engine.
//
// The payload is a replay chunk: a JSON array of 5,000 record lines (each a
// JSON object as text), several MB. The page first times JSON.parse of the
// payload text it already holds; then, for each way the host can deliver an
// event, it times `count` events from a worker thread until its listener has
// received the last one: the array's JSON as a string argument, as a script
// literal, as an escaped string literal, and the lines joined by "\n" as a
// string argument ("lines", the way a replay's chunks travel) and as a
// string literal in the delivering script ("lines-literal"). Rates are bytes
// of the array's JSON per second; the ratio is delivery rate / JSON.parse
// rate (above 1.0: faster than parsing the array alone).
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/app.hpp"
#include "host/webkitgtk/backend.hpp"
#include "util/json_escape.hpp"

using namespace zentrovask;
using host::json;

namespace bench {
std::span<const host::EmbeddedAsset> page_assets();
}

namespace {

// A record line as the recorder writes it: a header-less order-book snapshot.
std::string record_line(int i) {
  json asks = json::array(), bids = json::array();
  for (int level = 0; level < 10; ++level) {
    asks.push_back({{"price", 2500.5 + level + i % 7}, {"qty", 100 * (level + 1) + i % 13}});
    bids.push_back({{"price", 2499.5 - level - i % 5}, {"qty", 200 * (level + 1) + i % 11}});
  }
  asks[0]["condition"] = "continuousExecution";
  json board = {
      {"quotes",
       {{"asks", asks},
        {"bids", bids},
        {"marketSellQty", 1200},
        {"marketBuyQty", 900},
        {"overQty", 453200},
        {"underQty", 512300}}},
      {"trade",
       {{"price", 2500.0}, {"time", "2025-01-06T09:00:01.123+09:00"}, {"change", -12.5}, {"changePercent", -0.497}}},
      {"daily",
       {{"open", 2510.0},
        {"high", 2521.5},
        {"low", 2488.0},
        {"previousClose", 2512.5},
        {"volume", 1234500 + i * 100},
        {"vwap", 2503.1234}}},
      {"marketCap", 40812345678900}};
  return json{{"t", "f"}, {"ms", 1736121601123LL + i * 250}, {"board", board}}.dump();
}

std::string chunk_payload() {
  json lines = json::array();
  for (int i = 0; i < 5000; ++i) lines.push_back(record_line(i));
  return lines.dump();
}

// The same lines joined by "\n".
std::string chunk_lines() {
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    if (i > 0) text += '\n';
    text += record_line(i);
  }
  return text;
}

// How events travel into the page.
enum class DeliveryMode {
  // The host's way: the payload is a string argument of a function call; the
  // page parses it once with JSON.parse (or splits joined lines). With a
  // replay's data already held by the page, a full day streamed about 15%
  // faster this way than as literals (bench/run_load_bench).
  StringArgument,
  // The payload (checked to be JSON text when it was emitted) is written into
  // the delivering script as a literal: the engine's script parser reads the
  // data once. The fastest for single events into an empty page. Joined
  // lines go as a string literal.
  ScriptLiteral,
  // The payload is written into the script as an escaped string literal and
  // then parsed with JSON.parse: two parses.
  EscapedStringLiteral,
};

DeliveryMode g_mode = DeliveryMode::StringArgument;  // UI thread only

// The host's backend, with the host's deliveries rewritten into the mode
// being measured.
class ModalDelivery final : public host::webkitgtk::WebKitBackend {
 public:
  void evaluate(host::PageScript script, zentrovask::util::move_only_function<void()> done) override {
    if (g_mode == DeliveryMode::StringArgument || script.body != host::kDeliverBody) {
      return WebKitBackend::evaluate(std::move(script), std::move(done));
    }
    auto argument = [&](std::string_view name) -> std::string& {
      for (auto& [key, value] : script.arguments) {
        if (key == name) return value;
      }
      std::abort();
    };
    const std::string& payload = argument("p");
    const bool lines = argument("f") == "lines";
    // Joined texts always go as a string literal.
    const bool literal = g_mode == DeliveryMode::ScriptLiteral && !lines;
    std::string text;
    text.reserve(payload.size() + 256);
    text += "window.__ZENTROVASK__&&window.__ZENTROVASK__.__deliver(";
    text += json(argument("e")).dump() + "," + argument("t") + ",";
    if (literal) {
      text.append(payload);
      text += ",true)";
    } else {
      util::append_json_string(text, payload);
      text += lines ? ",\"lines\")" : ")";
    }
    WebKitBackend::evaluate(host::PageScript{std::move(text), {}}, std::move(done));
  }
};

// Sends the chunks as the playback stream does: as joined lines when
// `lines`, and asking the sink for room after each.
runtime::Task<void> emit_chunks(host::CommandCall call, std::shared_ptr<runtime::EventSink> events,
                                const std::string* payload, const std::string* lines) {
  int count = call.arguments.value("count", 1);
  bool as_lines = call.arguments.value("lines", false);
  for (int i = 0; i < count; ++i) {
    (void)(as_lines ? events->emit_lines("chunk", *lines) : events->emit("chunk", *payload));
    co_await events->room();
  }
  call.reply.resolve(nullptr);
  co_return;
}

}  // namespace

int main() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(300));
    std::fprintf(stderr, "bench: no report within 300 s\n");
    std::_Exit(2);
  }).detach();

  static runtime::Runtime rt(2);
  static const std::string payload = chunk_payload();
  static const std::string lines = chunk_lines();
  host::Builder builder;
  builder.executor(rt.executor());
  auto events = builder.events();
  builder.invoke_handler([events](host::CommandCall& call) {
    if (call.name == "payload") return call.reply.resolve(payload), true;
    if (call.name == "set_mode") {
      std::string mode = call.arguments.value("mode", "");
      g_mode = mode == "script-literal" || mode == "lines-literal" ? DeliveryMode::ScriptLiteral
               : mode == "escaped-string"                          ? DeliveryMode::EscapedStringLiteral
                                                                   : DeliveryMode::StringArgument;
      return call.reply.resolve(nullptr), true;
    }
    if (call.name == "emit")
      return runtime::spawn_detached(rt.executor(), emit_chunks(std::move(call), events, &payload, &lines)), true;
    if (call.name == "report") {
      const json& r = call.arguments;
      double mb = r["bytes"].get<double>() / 1e6;
      double parse_rate = mb * r["count"].get<double>() / (r["parseMs"].get<double>() / 1000);
      std::printf("payload: %.2f MB per event (5000 record lines), %d events per run, best of %d runs\n", mb,
                  r["count"].get<int>(), r["runs"].get<int>());
      std::printf("%-34s %10.1f MB/s  (floor)\n", "JSON.parse in the page", parse_rate);
      for (const char* mode : {"string-argument", "script-literal", "escaped-string", "lines", "lines-literal"}) {
        if (!r["modes"].contains(mode)) continue;
        double rate = mb * r["count"].get<double>() / (r["modes"][mode].get<double>() / 1000);
        std::printf("%-34s %10.1f MB/s  ratio %.2f%s\n", (std::string("delivery: ") + mode).c_str(), rate,
                    rate / parse_rate, std::string(mode) == "lines" ? "  (the host's for joined lines)" : "");
      }
      if (!r["errors"].empty()) std::printf("errors: %s\n", r["errors"].dump().c_str());
      std::fflush(stdout);
      std::_Exit(r["errors"].empty() ? 0 : 1);
    }
    return false;
  });

  host::Context context;
  context.identity = {"Event delivery", "1.0.0", "com.zentrovask.bench", "bench"};
  context.window = {"main", "index.html", "Event delivery", 800, 600, 0, 0, true};
  context.grants.window_label = "main";
  context.grants.commands = {"plugin:event|listen", "plugin:event|unlisten"};
  context.assets = host::AssetTable(bench::page_assets());
  auto app =
      builder.build(std::move(context),
                    [](const host::Identity& identity) -> std::expected<std::unique_ptr<host::Backend>, std::string> {
                      if (auto opened = host::webkitgtk::WebKitBackend::open_display(identity); !opened) {
                        return std::unexpected(opened.error());
                      }
                      return std::make_unique<ModalDelivery>();
                    });
  if (!app) {
    std::fprintf(stderr, "bench: %s\n", app.error().c_str());
    return 1;
  }
  app->run([](host::App&, const host::RunEvent&) {});
}
