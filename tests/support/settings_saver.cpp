// Another instance of the application and its settings file, as host_test
// and the journeys need one:
//
//   settings_saver <file> <key> <saves>
//     sets one key of the settings store to 1, 2, ... n, saving after each;
//     host_test starts a few of these at once on the same file;
//   settings_saver --failing <call>=<errno name> <file> <key> <saves>
//     the same, with every such call of this process failing with that
//     error as a file system would answer it: "flock" (a file system without
//     locks) or "open-to-read" (the non-blocking open that reads a file);
//   settings_saver --hold <file>
//     takes the file's save lock, says "held" on standard output and keeps
//     it until ended.
//
// Exit status: 0 done, 1 the store failed (its text on standard error),
// 2 usage, 3 calls cannot be made to fail here.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/plugins/settings_store.hpp"

using zentrovask::host::plugins::SettingsStore;
using zentrovask::host::plugins::StoreLock;

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArch = 0;
#endif

int errno_named(std::string_view name) {
  if (name == "ENOLCK") return ENOLCK;
  if (name == "EOPNOTSUPP") return EOPNOTSUPP;
  if (name == "ENOSYS") return ENOSYS;
  if (name == "EINVAL") return EINVAL;
  return 0;
}

// Makes the kernel answer the call with `error` from now on (a seccomp
// filter: nothing reaches the file system).
bool fail_calls(std::string_view call, int error) {
  if (kArch == 0) return false;
  const auto answer = static_cast<uint32_t>(SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA));
  constexpr uint32_t allow = SECCOMP_RET_ALLOW;
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, allow),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  if (call == "flock") {
    program.insert(program.end(), {
                                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 1),
                                      BPF_STMT(BPF_RET | BPF_K, answer),
                                      BPF_STMT(BPF_RET | BPF_K, allow),
                                  });
  } else if (call == "open-to-read") {
    // openat(dir, path, flags, mode): the flags' low word (little-endian).
    program.insert(program.end(), {
                                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 4),
                                      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
                                      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 2, 0),
                                      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_NONBLOCK, 0, 1),
                                      BPF_STMT(BPF_RET | BPF_K, answer),
                                      BPF_STMT(BPF_RET | BPF_K, allow),
                                  });
  } else {
    return false;
  }
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

int hold(const char* file) {
  auto lock = StoreLock::take(file, std::chrono::seconds(30));
  if (!lock) {
    std::fprintf(stderr, "settings_saver: %s\n", lock.error().text.c_str());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

int save(const char* file, const char* key, int saves) {
  auto store = SettingsStore::load(file);
  if (!store) {
    std::fprintf(stderr, "settings_saver: %s\n", store.error().c_str());
    return 1;
  }
  for (int i = 1; i <= saves; ++i) {
    store->set(key, i);
    if (auto saved = store->save(); !saved) {
      std::fprintf(stderr, "settings_saver: %s\n", saved.error().c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) return hold(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "--failing") == 0) {
    const std::string_view failing = argv[2];
    const size_t equals = failing.find('=');
    const int error = equals == std::string_view::npos ? 0 : errno_named(failing.substr(equals + 1));
    if (error == 0) return 2;
    if (!fail_calls(failing.substr(0, equals), error)) return 3;
    return save(argv[3], argv[4], std::atoi(argv[5]));
  }
  if (argc == 4) return save(argv[1], argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: settings_saver [--failing <call>=<errno>] <file> <key> <saves>\n"
               "       settings_saver --hold <file>\n");
  return 2;
}
