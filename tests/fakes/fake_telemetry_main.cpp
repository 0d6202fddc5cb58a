// A stand-in telemetry endpoint for end-to-end runs of the real application:
// it listens on 127.0.0.1, answers every request with one scripted reply and
// logs each request as one JSON line.
//
//   fake_telemetry [--port N] [--log FILE] [--status N] [--hang]
//
// Prints "listening on 127.0.0.1:<port>" once it accepts connections, then
// runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.hpp"

namespace {

using zentrovask::fakes::Action;
using zentrovask::fakes::FakeHttpServer;
using zentrovask::fakes::RecordedRequest;

struct Options {
  unsigned short port = 0;
  std::optional<std::string> log;
  unsigned status = 200;
  bool hang = false;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "fake_telemetry: " << problem << "\n"
            << "usage: fake_telemetry [--port N] [--log FILE] [--status N] [--hang]\n";
  std::exit(2);
}

unsigned long number(std::string_view flag, const char* text, unsigned long max) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value > max || text[0] == '-') {
    usage("bad value for " + std::string(flag) + ": " + text);
  }
  return value;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--port") {
      options.port = static_cast<unsigned short>(number(arg, value(), 65535));
    } else if (arg == "--log") {
      options.log = value();
    } else if (arg == "--status") {
      options.status = static_cast<unsigned>(number(arg, value(), 999));
      if (options.status < 100) usage("--status must be from 100 to 999");
    } else if (arg == "--hang") {
      options.hang = true;
    } else {
      usage("unknown argument " + std::string(arg));
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);

  // Block the stop signals before any thread starts, then wait for them here.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::ofstream log;
  if (options.log) {
    log.open(*options.log, std::ios::app | std::ios::binary);
    if (!log) usage("cannot open log file " + *options.log);
  }
  std::mutex log_mutex;

  FakeHttpServer server(options.port);
  server.set_handler([&](const RecordedRequest& request) {
    if (log.is_open()) {
      nlohmann::ordered_json line = {
          {"method", request.method},
          {"path", request.target},
          {"content_type", request.header("content-type") ? nlohmann::ordered_json(*request.header("content-type"))
                                                          : nlohmann::ordered_json(nullptr)},
          {"body", request.body},
      };
      std::lock_guard lock(log_mutex);
      log << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n' << std::flush;
    }
    return Action{.status = options.status, .hang = options.hang};
  });

  std::cout << "listening on 127.0.0.1:" << server.port() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  server.stop();
  return 0;
}
