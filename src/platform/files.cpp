#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace zentrovask::platform {

namespace {

// Opens without waiting (an open of a FIFO for reading waits for a writer,
// one for writing for a reader) and without ever taking a terminal as the
// process's own, keeps the descriptor only when it names a regular file,
// and then lets its reads and writes wait as usual again.
std::expected<File, int> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  // No such device or address: a FIFO without a reader opened for writing,
  // a socket, a device without its driver; no regular file either way.
  if (fd < 0) return std::unexpected(errno == ENXIO ? kNotRegularFile : errno);
  File file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(kNotRegularFile);
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  return file;
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<size_t, int> File::read(void* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<size_t, int> File::read_at(void* buffer, size_t size, uint64_t offset) {
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<void, int> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, int> File::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> File::set_mode(unsigned mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return std::unexpected(errno);
  return {};
}

std::expected<uint64_t, int> File::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return std::unexpected(errno);
  return static_cast<uint64_t>(info.st_size);
}

std::expected<void, int> File::close() {
  if (::close(release()) != 0) return std::unexpected(errno);
  return {};
}

std::expected<File, int> open_for_appending(const std::filesystem::path& path) {
  return open_regular(path, O_RDWR | O_APPEND | O_CREAT, 0644);
}

std::expected<TempFile, int> create_temp_beside(const std::filesystem::path& target, std::string_view infix,
                                                unsigned mode) {
  // mkstemp's names, with the mode of our choosing (mkstemp always makes 0600).
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string base = (target.parent_path() / ("." + target.filename().string() + std::string(infix))).string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return std::unexpected(errno);
    std::string name = base;
    for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return TempFile{File(fd), std::move(name)};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

namespace {

std::expected<FileLock, int> lock(File file, int operation) {
  while (::flock(file.fd(), LOCK_EX | operation) != 0) {
    switch (errno) {
      case EINTR: continue;
      case EWOULDBLOCK: return FileLock{FileLock::State::busy, std::move(file)};
      case ENOLCK:
      case EOPNOTSUPP:
      case ENOSYS: return FileLock{FileLock::State::unsupported, {}};
      default: return std::unexpected(errno);
    }
  }
  return FileLock{FileLock::State::held, std::move(file)};
}

}  // namespace

std::expected<FileLock, int> try_lock_file(const std::filesystem::path& path) {
  auto file = open_regular(path, O_RDONLY | O_CREAT, 0644);
  if (!file) return std::unexpected(file.error());
  return lock(std::move(*file), LOCK_NB);
}

std::expected<FileLock, int> lock_file_waiting(File file) { return lock(std::move(file), 0); }

std::expected<uint64_t, int> file_size(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno);
  return static_cast<uint64_t>(info.st_size);
}

std::expected<FileFacts, int> file_facts(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_BTIME, &info) != 0) return std::unexpected(errno);
  FileFacts facts;
  facts.size = info.stx_size;
  if (info.stx_mask & STATX_BTIME) facts.created = info.stx_btime.tv_sec;
  return facts;
}

std::expected<void, int> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  // A file system without the no-replace rename: a new hard link fails
  // just the same when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  ::unlink(from.c_str());
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::filesystem::path follow_links(std::filesystem::path file) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) break;
    auto target = std::filesystem::read_symlink(file, ec);
    if (ec) break;
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  return file;
}

std::filesystem::path file_to_replace(const std::filesystem::path& path) {
  std::filesystem::path target = follow_links(path);
  struct stat info {};
  // Only what is known to be special is kept out of it; a target that cannot
  // be looked at fails the write where it stands, as any other would.
  if (::stat(target.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return target;
  return path;
}

std::expected<void, int> write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  // The rename below would replace a symbolic link by a plain file and leave
  // its target as it was: write beside the target instead, unless the target
  // is no file of ours (a FIFO, a device), which must never be replaced.
  const std::filesystem::path file = file_to_replace(path);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec.value());
  // The replaced file's permissions are the user's choice; a new file's are
  // made as any other's. Only looked at: a FIFO here must not be opened.
  std::optional<unsigned> kept_mode;
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) kept_mode = info.st_mode & 07777;
  auto temp = create_temp_beside(file, ".", kept_mode ? 0600 : 0666);
  if (!temp) return std::unexpected(temp.error());
  std::expected<void, int> done = temp->file.write_all(content);
  if (done && kept_mode) done = temp->file.set_mode(*kept_mode);
  if (done) done = temp->file.sync();
  if (done) done = temp->file.close();
  if (done) done = rename_file(temp->path, file);
  if (!done) {
    ::unlink(temp->path.c_str());
    return done;
  }
  // The rename itself survives a crash only once the folder is on disk.
  sync_folder(file.parent_path());
  return {};
}

std::expected<File, int> open_for_reading(const std::filesystem::path& path) { return open_regular(path, O_RDONLY); }

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  std::string content;
  char buffer[65536];
  for (;;) {
    auto n = file->read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    content.append(buffer, *n);
  }
  return content;
}

std::expected<void, int> write_whole_file(const std::filesystem::path& path, std::string_view content) {
  // Cut only once it is known to be a regular file.
  auto file = open_regular(path, O_WRONLY | O_CREAT, 0644);
  if (!file) return std::unexpected(file.error());
  if (::ftruncate(file->fd(), 0) != 0) return std::unexpected(errno);
  return file->write_all(content);
}

}  // namespace zentrovask::platform
