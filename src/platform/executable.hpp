#pragma once
// The running executable, the programs it starts, and the replacement of an
// executable file by a new one that can be undone.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace zentrovask::platform {

// The path of the running executable, read while it still names the file
// that was started (a replaced file keeps its path, not its name).
std::optional<std::filesystem::path> current_executable_path();

// What a program file that exists names as its interpreter (its "#!" line,
// or an ELF program's loader) when that does not exist: the system then
// refuses to start the program with ENOENT, as if the program itself were
// missing. None when it names none, or what it names exists.
std::optional<std::filesystem::path> missing_interpreter(const std::filesystem::path& program);

// A program this one started, with a channel to it: one end of a connected
// pair of sockets, whose other end the program holds.
class ChildProgram {
 public:
  ChildProgram(pid_t pid, File channel) : pid_(pid), channel_(std::move(channel)) {}
  ChildProgram(ChildProgram&&) = default;
  ChildProgram& operator=(ChildProgram&&) = default;

  pid_t pid() const { return pid_; }
  // This end: readable once the program writes to its end, or closes it
  // (as it does when it ends).
  File& channel() { return channel_; }
  // Its wait status once it has ended (it is then reaped); none while it runs.
  std::optional<int> ended();
  // Ends it at once (SIGKILL) and reaps it; its wait status.
  int end_now();

 private:
  pid_t pid_;
  File channel_;
  std::optional<int> status_;
};

// Starts the program at `path` with no arguments and this process's
// environment, without waiting for it, giving it its end of the channel as an
// open descriptor whose number the environment variable `channel_variable`
// holds. The error number when it cannot be started (missing, not
// executable, not a program this system runs, its interpreter missing).
std::expected<ChildProgram, int> start_program(const std::filesystem::path& path, std::string_view channel_variable);

// In a started program: takes the channel the program that started it gave
// it (see `start_program`), and removes the variable, so that the programs
// this one starts get neither. None when there is none.
std::optional<File> take_channel(std::string_view channel_variable);

// Says `text` on a channel; a channel whose other end is closed is an error,
// never a signal.
std::expected<void, int> say_on_channel(File& channel, std::string_view text);

// How a program ended, from its wait status: "exit status 127",
// "signal SIGSEGV (Segmentation fault)".
std::string wait_status_text(int status);

// A file replaced by another from the same folder. The replaced one is kept
// there (the same file: its content, permissions and owner untouched), under
// the name the replacement had, until it is put back or let go.
class ReplacedFile {
 public:
  // Puts `replacement` in the place of `target`, in one step where the file
  // system can exchange two names.
  static std::expected<ReplacedFile, int> replace(const std::filesystem::path& replacement,
                                                  const std::filesystem::path& target);
  // The replaced file back in its place; the replacement is gone.
  std::expected<void, int> put_back();
  // The replaced file is removed; the replacement stays.
  std::expected<void, int> let_go();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& kept() const { return kept_; }

 private:
  ReplacedFile(std::filesystem::path target, std::filesystem::path kept)
      : target_(std::move(target)), kept_(std::move(kept)) {}

  std::filesystem::path target_;
  std::filesystem::path kept_;
};

}  // namespace zentrovask::platform
