// The host under a real display: a test page runs its checks through the
// bridge against the test commands below and reports; then it closes the
// window, which must raise exit requested.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include "host/app.hpp"
#include "host/plugins/plugins.hpp"

using namespace zentrovask;
using host::json;

namespace host_it {
std::span<const host::EmbeddedAsset> page_assets();
}

namespace {

std::atomic<bool> g_reported{false};
std::atomic<bool> g_passed{false};
std::atomic<bool> g_exit_requested{false};

runtime::Task<void> echo_later(host::CommandCall call) {
  co_await runtime::sleep_for(std::chrono::milliseconds(20));
  call.reply.resolve(call.arguments);
}

// Emits `count` numbered events from a worker, with other events in between.
runtime::Task<void> emit_sequence(host::CommandCall call, std::shared_ptr<runtime::EventSink> events) {
  int count = call.arguments.value("count", 0);
  for (int i = 0; i < count; ++i) {
    (void)events->emit("seq", json{{"n", i}, {"text", "ゼ\"\\\n" + std::to_string(i)}}.dump());
    if (i % 10 == 0) (void)events->emit("other", json(i).dump());
    if (i % 50 == 0) co_await runtime::yield_once();
  }
  call.reply.resolve(nullptr);
}

// Emits `count` events at once, with nothing in between.
runtime::Task<void> emit_burst(host::CommandCall call, std::shared_ptr<runtime::EventSink> events) {
  int count = call.arguments.value("count", 0);
  for (int i = 0; i < count; ++i) (void)events->emit("burst", json(i).dump());
  call.reply.resolve(nullptr);
  co_return;
}

runtime::Task<void> emit_big(host::CommandCall call, std::shared_ptr<runtime::EventSink> events) {
  json lines = json::array();
  for (int i = 0; i < 5000; ++i) {
    lines.push_back(json{{"t", "09:00:00." + std::to_string(i)}, {"bids", {{1000 + i, 300}, {999, 200}}}}.dump());
  }
  auto sent = events->emit("big", lines.dump());
  call.reply.resolve(sent.has_value());
  co_return;
}

}  // namespace

// With "--exit-code N" the page ends through the process plug-in's exit with
// code N instead of closing its window. With "--software-gl", run on a
// display without a GPU and with nothing telling Mesa so, the host must have
// noticed software GL itself: the engine paints on the CPU and the page is
// not composited (WebKit's "-webkit-transform-3d" media feature holds only
// with compositing). On a machine with a GPU render node it skips (77).
int main(int argc, char** argv) {
  static std::optional<int> exit_code;
  static bool software_gl = false;
  if (argc == 3 && std::string_view(argv[1]) == "--exit-code") exit_code = std::atoi(argv[2]);
  if (argc == 2 && std::string_view(argv[1]) == "--software-gl") {
    std::error_code error;
    for (const auto& node : std::filesystem::directory_iterator("/dev/dri", error)) {
      if (node.path().filename().string().starts_with("renderD")) {
        std::printf("host_it: skipped, a GPU render node is present (%s)\n", node.path().c_str());
        return 77;
      }
    }
    software_gl = true;
  }

  // A page that never reports must not hang the test run.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    std::fprintf(stderr, "host_it: no report within 90 s\n");
    std::_Exit(2);
  }).detach();

  static runtime::Runtime rt(2);
  host::Builder builder;
  builder.executor(rt.executor());
  builder.plugin(host::plugins::process());
  auto events = builder.events();
  builder.invoke_handler([events](host::CommandCall& call) {
    if (call.name == "echo") return call.reply.resolve(call.arguments), true;
    if (call.name == "echo_later") return runtime::spawn_detached(rt.executor(), echo_later(std::move(call))), true;
    if (call.name == "fail") return call.reply.reject(json{{"kind", "other"}, {"message", "failed on purpose"}}), true;
    if (call.name == "emit_sequence") {
      runtime::spawn_detached(rt.executor(), emit_sequence(std::move(call), events));
      return true;
    }
    if (call.name == "emit_burst") {
      runtime::spawn_detached(rt.executor(), emit_burst(std::move(call), events));
      return true;
    }
    if (call.name == "emit_big") return runtime::spawn_detached(rt.executor(), emit_big(std::move(call), events)), true;
    if (call.name == "report") {
      bool passed = call.arguments.value("failures", json::array()).empty() && call.arguments.value("passed", 0) > 0;
      std::printf("page report: %s\n", call.arguments.dump(2).c_str());
      if (software_gl) {
        const char* cpu = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
        bool composited = call.arguments["seen"].value("transform3d", true);
        std::printf("software GL: painting on the CPU %s, page composited %s\n", cpu ? cpu : "(unset)",
                    composited ? "yes" : "no");
        passed = passed && cpu != nullptr && std::string_view(cpu) == "1" && !composited;
      }
      std::fflush(stdout);
      g_passed = passed;
      g_reported = true;
      call.reply.resolve(exit_code ? json{{"exitCode", *exit_code}} : json::object());
      return true;
    }
    return false;
  });
  bool setup_ran = false;
  builder.setup([&setup_ran](host::App&) -> std::expected<void, std::string> {
    setup_ran = true;
    return {};
  });

  host::Context context;
  context.identity = {"Host test", "9.9.9", "com.zentrovask.hosttest", "host_it"};
  context.window = {"main", "index.html", "Host test", 800, 600, 400, 300, true};
  context.grants.window_label = "main";
  // "plugin:app|name" exists but is not granted: it must be refused.
  context.grants.commands = {"plugin:event|listen", "plugin:event|unlisten", "plugin:app|version",
                             "plugin:process|exit"};
  context.assets = host::AssetTable(host_it::page_assets());

  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "host_it: %s\n", app.error().c_str());
    return 1;
  }
  app->run([&setup_ran](host::App&, const host::RunEvent& event) {
    if (event.kind == host::RunEvent::Kind::Ready && !setup_ran) {
      std::fprintf(stderr, "host_it: ready before the set-up hook\n");
      std::_Exit(3);
    }
    // Exit requested carries the code an exit asked for; none for a closed window.
    if (event.kind == host::RunEvent::Kind::ExitRequested) g_exit_requested = event.exit_code == exit_code;
    if (event.kind == host::RunEvent::Kind::Exit) {
      std::printf("exit requested as expected: %s, report: %s\n", g_exit_requested ? "yes" : "no",
                  g_reported ? (g_passed ? "passed" : "failed") : "none");
      std::fflush(stdout);
      std::_Exit(g_exit_requested && g_reported && g_passed ? 0 : 1);
    }
  });
}
