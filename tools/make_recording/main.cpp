// make_recording: see --help.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/make_recording/recording.hpp"

// Exit status 2 means the arguments were refused, 1 that writing failed, 0 success or help. Errors
// go to stderr, so stdout carries just the help text or the result lines, path first.
int main(int argc, char** argv) {
  using namespace zentrovask::make_recording;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = parse_arguments(args);
  if (!options) {
    std::fprintf(stderr, "make_recording: %s\n", options.error().c_str());
    return 2;
  }
  // An empty inner optional means help was asked for; write_recording dereferences both layers, so
  // this check must come before it.
  if (!*options) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  auto written = write_recording(**options);
  if (!written) {
    std::fprintf(stderr, "make_recording: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("%s\n", written->recording.c_str());
  if (written->timing) std::printf("%s\n", written->timing->c_str());
  std::printf("record lines %llu, snapshots %llu, text bytes %llu, file bytes %llu\n",
              static_cast<unsigned long long>(written->record_lines),
              static_cast<unsigned long long>(written->snapshots), static_cast<unsigned long long>(written->text_bytes),
              static_cast<unsigned long long>(written->file_bytes));
  return 0;
}
