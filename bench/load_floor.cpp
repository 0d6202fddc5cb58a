// The web engine's share of the load benchmark's floor: a bare JSON.parse of
// every line of a recording, inside a page of the same web engine the
// application uses. The lines (of the decompressed recording named on the
// command line) reach the page untimed, in batches; the page then times
// JSON.parse of each line, best of several runs, and the program prints
//   {"lines": N, "bytes": B, "parse_ms": T, "runs": R}
// on standard output and ends.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/app.hpp"

using namespace zentrovask;
using host::json;

namespace bench {
std::span<const host::EmbeddedAsset> load_floor_assets();
}

namespace {

constexpr size_t kBatch = 5000;

std::vector<std::string> read_lines(const char* path, size_t& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "load_floor: cannot read %s\n", path);
    std::exit(2);
  }
  std::vector<std::string> lines;
  std::string line;
  bytes = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    bytes += line.size();
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_floor <decompressed recording>\n");
    return 2;
  }
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(600));
    std::fprintf(stderr, "load_floor: no report within 600 s\n");
    std::_Exit(2);
  }).detach();

  static size_t bytes = 0;
  static const std::vector<std::string> lines = read_lines(argv[1], bytes);
  static runtime::Runtime rt(2);

  host::Builder builder;
  builder.executor(rt.executor());
  builder.invoke_handler([](host::CommandCall& call) {
    if (call.name == "count") return call.reply.resolve(json(lines.size())), true;
    if (call.name == "lines") {
      size_t from = call.arguments.value("from", size_t{0});
      json batch = json::array();
      for (size_t i = from; i < lines.size() && i < from + kBatch; ++i) batch.push_back(lines[i]);
      return call.reply.resolve(std::move(batch)), true;
    }
    if (call.name == "report") {
      const json& r = call.arguments;
      if (r.contains("error")) {
        std::fprintf(stderr, "load_floor: %s\n", r["error"].dump().c_str());
        std::_Exit(1);
      }
      json out = {{"lines", lines.size()}, {"bytes", bytes}, {"parse_ms", r["parseMs"]}, {"runs", r["runs"]}};
      std::printf("%s\n", out.dump().c_str());
      std::fflush(stdout);
      std::_Exit(0);
    }
    return false;
  });

  host::Context context;
  context.identity = {"Load floor", "1.0.0", "com.zentrovask.bench", "bench"};
  context.window = {"main", "index.html", "Load floor", 800, 600, 0, 0, true};
  context.grants.window_label = "main";
  context.assets = host::AssetTable(bench::load_floor_assets());
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "load_floor: %s\n", app.error().c_str());
    return 1;
  }
  app->run([](host::App&, const host::RunEvent&) {});
}
