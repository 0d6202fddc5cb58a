// fake_recorder: the recorder service stand-in as a program, for end-to-end
// tests of the application. Runs until SIGINT or SIGTERM. README.md beside
// this file lists the flags.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "fakes/fake_recorder.hpp"

using zentrovask::fakes::FakeRecorder;
using zentrovask::fakes::FakeRecorderConfig;
using zentrovask::fakes::ScriptedFailure;
using zentrovask::fakes::status_for_kind;

namespace {

const char* kUsage =
    "usage: fake_recorder --port N [--log FILE] [--fail-connect KIND] [--fail-path PATH=STATUS:KIND]...\n"
    "                     [--hang-path PATH]... [--not-envelope] [--unsupported CODE]... [--frames N]\n";

// Exit code 2 means a bad command line; main returns 1 when the recorder itself throws.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "fake_recorder: " << message << "\n" << kUsage;
  std::exit(2);
}

// Takes decimal digits from 0 to max, so a sign or a space is refused. The nine-digit cap keeps
// the value at or below 999999999, which fits even a 32-bit unsigned long, so std::stoul cannot
// throw here.
unsigned long parse_number(const std::string& text, unsigned long max, const char* what) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) {
    usage_error(std::string("bad ") + what + ": " + text);
  }
  unsigned long value = std::stoul(text);
  if (value > max) usage_error(std::string("bad ") + what + ": " + text);
  return value;
}

// PATH=STATUS:KIND
void add_fail_path(FakeRecorderConfig& config, const std::string& spec) {
  auto equals = spec.find('=');
  if (equals == std::string::npos) usage_error("--fail-path wants PATH=STATUS:KIND");
  // Searching from the equals sign leaves colons in the path alone: "/a:b=503:busy" gives path
  // "/a:b", status 503 and kind "busy".
  auto colon = spec.find(':', equals);
  if (colon == std::string::npos) usage_error("--fail-path wants PATH=STATUS:KIND");
  ScriptedFailure failure;
  failure.status = static_cast<unsigned>(parse_number(spec.substr(equals + 1, colon - equals - 1), 999, "status"));
  if (failure.status < 100) usage_error("bad status in " + spec);
  failure.kind = spec.substr(colon + 1);
  // A path given twice keeps its last failure.
  config.fail_paths[spec.substr(0, equals)] = failure;
}

}  // namespace

int main(int argc, char** argv) {
  FakeRecorderConfig config;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    // Moves the loop's own index past the value, so that the value is not read as the next flag.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--port") {
      config.port = static_cast<unsigned short>(parse_number(value(), 65535, "port"));
      have_port = true;
    } else if (flag == "--log") {
      config.log_file = value();
    } else if (flag == "--fail-connect") {
      std::string kind = value();
      // Goes into the same map as the --fail-path entries, so if both name /connect the later flag
      // wins.
      config.fail_paths["/connect"] = ScriptedFailure{status_for_kind(kind), kind, ""};
    } else if (flag == "--fail-path") {
      add_fail_path(config, value());
    } else if (flag == "--hang-path") {
      config.hang_paths.insert(value());
    } else if (flag == "--not-envelope") {
      config.not_envelope = true;
    } else if (flag == "--unsupported") {
      config.unsupported_symbols.insert(value());
    } else if (flag == "--frames") {
      config.frames_per_recording = static_cast<unsigned>(parse_number(value(), 100000, "frame count"));
    } else if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      usage_error("unknown flag " + flag);
    }
  }
  // Needs its own boolean because --port 0 is accepted, so a zero port cannot stand for a missing
  // flag.
  if (!have_port) usage_error("--port is required");

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // New threads inherit this mask, so a stop signal stays pending until sigwait takes it, even one
  // that comes before the wait, instead of ending the process by its default action.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    FakeRecorder recorder(config);
    // std::endl flushes, so a parent reading through a pipe sees the line at once.
    std::cout << "fake_recorder listening on 127.0.0.1:" << recorder.port() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    recorder.stop();
  } catch (const std::exception& error) {
    std::cerr << "fake_recorder: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
