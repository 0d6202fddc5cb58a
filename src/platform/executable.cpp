#include "platform/executable.hpp"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace zentrovask::platform {

namespace {

// The kernel reads at most this much of a "#!" line.
constexpr size_t kScriptLineLimit = 256;
// Interpreters may be scripts themselves, up to a few levels deep.
constexpr int kInterpreterDepth = 4;

bool exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> script_interpreter(std::string_view head) {
  if (!head.starts_with("#!")) return std::nullopt;
  head.remove_prefix(2);
  head = head.substr(0, head.find('\n'));
  const auto start = head.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  head.remove_prefix(start);
  return std::string(head.substr(0, head.find_first_of(" \t")));
}

template <class Header, class ProgramHeader>
std::optional<std::string> elf_interpreter(File& file) {
  Header header{};
  auto got = file.read_at(&header, sizeof header, 0);
  if (!got || *got != sizeof header || header.e_phentsize != sizeof(ProgramHeader)) return std::nullopt;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ProgramHeader entry{};
    got = file.read_at(&entry, sizeof entry, header.e_phoff + uint64_t(i) * sizeof entry);
    if (!got || *got != sizeof entry) return std::nullopt;
    if (entry.p_type != PT_INTERP) continue;
    if (entry.p_filesz == 0 || entry.p_filesz > 4096) return std::nullopt;
    std::string path(entry.p_filesz, '\0');
    got = file.read_at(path.data(), path.size(), entry.p_offset);
    if (!got || *got != path.size()) return std::nullopt;
    path.resize(std::strlen(path.c_str()));
    return path;
  }
  return std::nullopt;
}

// The interpreter a program file names, if it names one.
std::optional<std::string> interpreter_of(const std::filesystem::path& program) {
  auto file = open_for_reading(program);
  if (!file) return std::nullopt;
  char head[kScriptLineLimit];
  auto got = file->read_at(head, sizeof head, 0);
  if (!got) return std::nullopt;
  std::string_view text(head, *got);
  if (auto script = script_interpreter(text)) return script;
  if (text.size() < EI_NIDENT || !text.starts_with(ELFMAG) || text[EI_DATA] != ELFDATA2LSB) return std::nullopt;
  if (text[EI_CLASS] == ELFCLASS64) return elf_interpreter<Elf64_Ehdr, Elf64_Phdr>(*file);
  if (text[EI_CLASS] == ELFCLASS32) return elf_interpreter<Elf32_Ehdr, Elf32_Phdr>(*file);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> current_executable_path() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
  std::string path(buffer.data(), static_cast<size_t>(n));
  // Linux marks a file replaced since it was started; its old path is the one we want.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return std::filesystem::path(path);
}

std::optional<std::filesystem::path> missing_interpreter(const std::filesystem::path& program) {
  std::filesystem::path current = program;
  for (int depth = 0; depth < kInterpreterDepth; ++depth) {
    auto named = interpreter_of(current);
    if (!named || named->empty()) return std::nullopt;
    if (!exists(*named)) return std::filesystem::path(*named);
    current = *named;
  }
  return std::nullopt;
}

std::optional<int> ChildProgram::ended() {
  if (status_) return status_;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    status_ = status;
  } else if (done < 0 && errno == ECHILD) {
    status_ = -1;  // reaped elsewhere: its status is lost
  }
  return status_;
}

int ChildProgram::end_now() {
  if (ended()) return *status_;
  ::kill(pid_, SIGKILL);
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  status_ = done == pid_ ? status : -1;
  return *status_;
}

std::expected<ChildProgram, int> start_program(const std::filesystem::path& path, std::string_view channel_variable) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(errno);
  File ours(ends[0]);
  File theirs(ends[1]);

  // This environment, with the variable naming the program's end.
  const std::string prefix = std::string(channel_variable) + "=";
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(prefix)) variables.emplace_back(*entry);
  }
  variables.push_back(prefix + std::to_string(theirs.fd()));
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  // Both ends are closed on exec; the program's end is handed to it by a
  // duplication onto itself, which clears that flag in the new program only.
  posix_spawn_file_actions_t actions;
  if (int error = ::posix_spawn_file_actions_init(&actions); error != 0) return std::unexpected(error);
  int error = ::posix_spawn_file_actions_adddup2(&actions, theirs.fd(), theirs.fd());
  std::string program = path.string();
  char* argv[] = {program.data(), nullptr};
  pid_t child = 0;
  // The C library reports a failed exec here as well, not only a failed fork.
  if (error == 0) error = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected(error);
  // Only the program holds its end now: when it ends, ours reads the end.
  theirs = File();
  return ChildProgram(child, std::move(ours));
}

std::optional<File> take_channel(std::string_view channel_variable) {
  const std::string name(channel_variable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  const std::string text(value);
  ::unsetenv(name.c_str());
  int fd = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc() || end != text.data() + text.size() || fd < 0) return std::nullopt;
  // Only a socket is a channel: any other descriptor is not ours to touch.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return File(fd);
}

std::expected<void, int> say_on_channel(File& channel, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(channel.fd(), text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string wait_status_text(int status) {
  if (status >= 0 && WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (status >= 0 && WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = ::sigabbrev_np(signal);
    const char* description = ::sigdescr_np(signal);
    std::string text = name != nullptr ? "signal SIG" + std::string(name) : "signal " + std::to_string(signal);
    if (description != nullptr) text += " (" + std::string(description) + ")";
    return text;
  }
  return "an unknown status";
}

std::expected<ReplacedFile, int> ReplacedFile::replace(const std::filesystem::path& replacement,
                                                       const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    sync_folder(target.parent_path());
    return ReplacedFile(target, replacement);
  }
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  // A file system that cannot exchange names (NFS, say): the old file is
  // moved aside to a new name first, so the target's name is missing for
  // the moment between the two renames.
  auto aside = create_temp_beside(target, ".previous-");
  if (!aside) return std::unexpected(aside.error());
  aside->file = File();
  if (auto moved = rename_file(target, aside->path); !moved) {
    (void)remove_file(aside->path);
    return std::unexpected(moved.error());
  }
  if (auto moved = rename_file(replacement, target); !moved) {
    (void)rename_file(aside->path, target);
    return std::unexpected(moved.error());
  }
  sync_folder(target.parent_path());
  return ReplacedFile(target, aside->path);
}

std::expected<void, int> ReplacedFile::put_back() {
  auto moved = rename_file(kept_, target_);
  if (moved) sync_folder(target_.parent_path());
  return moved;
}

std::expected<void, int> ReplacedFile::let_go() { return remove_file(kept_); }

}  // namespace zentrovask::platform
