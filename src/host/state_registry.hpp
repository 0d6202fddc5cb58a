#pragma once
// Shared values of the program, one per type, handed to commands and
// callbacks by type.
#include <any>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace zentrovask::host {

class StateRegistry {
 public:
  // Holds a shared handle. A second value of a type already held is a
  // programming error and ends the process.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) {
      std::fprintf(stderr, "state for type %s is already managed\n", typeid(T).name());
      std::abort();
    }
  }

  // The handle of type T, or null when none is held.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace zentrovask::host
