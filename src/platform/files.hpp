#pragma once
// File access. POSIX opens never lock a file against other readers, writers
// or its deletion, which is the sharing the recorder service relies on while
// we read a recording it still writes.
#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace zentrovask::platform {

// An open file descriptor that closes itself.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Reads up to `size` bytes; 0 at the end. Retries on EINTR.
  std::expected<size_t, int> read(void* buffer, size_t size);
  // Reads up to `size` bytes at `offset` without moving the file position.
  std::expected<size_t, int> read_at(void* buffer, size_t size, uint64_t offset);
  // Writes all of `bytes`, completing short writes and retrying on EINTR.
  std::expected<void, int> write_all(std::string_view bytes);
  // Forces the written bytes to disk.
  std::expected<void, int> sync();
  std::expected<void, int> set_mode(unsigned mode);
  std::expected<uint64_t, int> size() const;
  // Closes now, to see the error a close may report.
  std::expected<void, int> close();

 private:
  int fd_ = -1;
};

// Every open of a file the application expects (settings, machine id, queue,
// recordings, companions, lock files) takes only a regular file, links
// followed. A FIFO would block the open, or every read, until some other
// process writes to it, and a device or socket is no file of ours either
// (nor may a terminal ever become the process's own): such an open fails at
// once with kNotRegularFile (io_error.hpp), so that the caller takes its
// "cannot be read" way. A folder fails with EISDIR.

// Opens for reading; the error is the errno value.
std::expected<File, int> open_for_reading(const std::filesystem::path& path);

// Opens for reading and appending, creating the file when missing.
std::expected<File, int> open_for_appending(const std::filesystem::path& path);

// A new, empty file beside `target`, named "." + its name + `infix` + six
// random characters, and its path. `mode` is given to the creation, so the
// umask (or the folder's default ACL) applies to it as to any new file.
struct TempFile {
  File file;
  std::filesystem::path path;
};
std::expected<TempFile, int> create_temp_beside(const std::filesystem::path& target, std::string_view infix,
                                                unsigned mode = 0600);

// An exclusive advisory lock (flock) on a lock file, held until `file` is
// closed. A holder that dies lets go of it with its last descriptor, so a
// crashed instance never keeps it. Within one process every attempt opens
// its own descriptor, so two holders exclude each other there too.
struct FileLock {
  enum class State {
    held,
    busy,         // another holds it; `file` is the lock file, to wait on
    unsupported,  // the file system keeps no locks (ENOLCK, EOPNOTSUPP, ENOSYS)
  };
  State state = State::busy;
  File file;
};

// Tries once, without waiting, to take the lock on the file `path`, created
// when missing. The file is opened for reading only: a lock needs no more,
// so a lock file the user cannot write (left by a run as another user) does
// not stand in the way.
std::expected<FileLock, int> try_lock_file(const std::filesystem::path& path);

// Waits, without a bound, for the lock on an open lock file: held or
// unsupported, or the errno value.
std::expected<FileLock, int> lock_file_waiting(File file);

// The size of the file a path names; the errno value when it cannot be looked at.
std::expected<uint64_t, int> file_size(const std::filesystem::path& path);

// Size and birth time (seconds since the epoch), links followed; no birth
// time where the file system keeps none.
struct FileFacts {
  uint64_t size = 0;
  std::optional<int64_t> created;
};
std::expected<FileFacts, int> file_facts(const std::filesystem::path& path);

// Removes a file, never a folder.
std::expected<void, int> remove_file(const std::filesystem::path& path);

std::expected<void, int> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a file to a new name beside it, failing with EEXIST when the name is taken.
std::expected<void, int> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts a folder's entries (a rename in it) on disk; best effort.
void sync_folder(const std::filesystem::path& folder);

// The file a path finally names: symbolic links followed, also to a target
// that does not exist yet.
std::filesystem::path follow_links(std::filesystem::path file);

// The file that writing `path` as one of our files replaces: the final
// target of its links (the links stay), unless that is a special file (a
// FIFO, a device, a socket); then `path` itself. So a link to a FIFO or to
// a device such as /dev/null is replaced as a link; its target is never
// touched.
std::filesystem::path file_to_replace(const std::filesystem::path& path);

// Replaces the file's content in one step: a temporary file beside it gets
// all of `content` and is synced, then renamed over it. The file replaced is
// file_to_replace(path); a folder there fails with EISDIR. Missing folders
// are made. The new file keeps the permissions of the regular file it
// replaces; otherwise it gets those of any new file (0666 less the umask).
// What stood there is never opened: a FIFO or a device in the file's place
// is replaced, not written to.
std::expected<void, int> write_file_atomically(const std::filesystem::path& path, std::string_view content);

// Reads a whole file; the error is the errno value.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// Writes `content` to the file, creating it or cutting it to nothing first.
// Only a regular file is written (kNotRegularFile otherwise), never waiting
// on a FIFO.
std::expected<void, int> write_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace zentrovask::platform
