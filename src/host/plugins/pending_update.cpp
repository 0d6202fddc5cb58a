/*
 * Keeps, under one mutex, at most one replaced program: `install` stores it, and `put_back` or
 * `let_go` settles it.
 */
#include "host/plugins/pending_update.hpp"

#include "platform/io_error.hpp"

namespace zentrovask::host::plugins {

std::expected<void, std::string> PendingUpdate::install(const std::filesystem::path& replacement,
                                                        const std::filesystem::path& target) {
  std::lock_guard lock(mutex_);
  // The locked helper is used because the mutex, already held here, cannot be taken twice. If the
  // undo fails, nothing new is installed.
  if (auto undone = put_back_locked(); !undone) return undone;
  auto replaced = platform::ReplacedFile::replace(replacement, target);
  if (!replaced) return std::unexpected("cannot install the update: " + platform::io_error_text(replaced.error()));
  replaced_ = std::move(*replaced);
  return {};
}

std::expected<void, std::string> PendingUpdate::put_back() {
  std::lock_guard lock(mutex_);
  return put_back_locked();
}

std::expected<void, std::string> PendingUpdate::put_back_locked() {
  if (!replaced_) return {};
  // On failure `replaced_` stays set, so a later call can try again.
  if (auto moved = replaced_->put_back(); !moved) {
    return std::unexpected("the previous program could not be put back at " + replaced_->target().string() +
                           " (it is kept as " + replaced_->kept().string() +
                           "): " + platform::io_error_text(moved.error()));
  }
  replaced_.reset();
  return {};
}

void PendingUpdate::let_go() {
  std::lock_guard lock(mutex_);
  // A failed removal is ignored, and the update stops being pending all the same.
  if (replaced_) (void)replaced_->let_go();
  replaced_.reset();
}

bool PendingUpdate::pending() const {
  std::lock_guard lock(mutex_);
  return replaced_.has_value();
}

}  // namespace zentrovask::host::plugins
