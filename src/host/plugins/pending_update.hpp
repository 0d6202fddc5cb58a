#pragma once
// An installed update whose program has not yet shown that it starts. The
// program it replaced is kept beside it until then: the updater installs
// through this, and the process plug-in lets the old program go once the new
// one has reported that it started, or puts it back when the new one does not
// start (or when this program ends first). Any thread may call it.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/executable.hpp"

namespace zentrovask::host::plugins {

class PendingUpdate {
 public:
  // Puts `replacement` (a file beside `target`) in the place of `target`,
  // keeping the program it replaces. An earlier installation still pending is
  // undone first, so that what is kept is the program that last started.
  std::expected<void, std::string> install(const std::filesystem::path& replacement,
                                           const std::filesystem::path& target);
  // Puts the replaced program back, when one is kept; the error text when it
  // cannot be.
  std::expected<void, std::string> put_back();
  // The new program stays; the replaced one is removed.
  void let_go();
  bool pending() const;

 private:
  std::expected<void, std::string> put_back_locked();

  mutable std::mutex mutex_;
  std::optional<platform::ReplacedFile> replaced_;
};

}  // namespace zentrovask::host::plugins
