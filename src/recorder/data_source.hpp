#pragma once
// The interface through which the source commands and the exit hook drive the
// current data source. Sources are held through shared handles and used from
// several tasks at once, so every operation is const.
#include <expected>
#include <string>
#include <vector>

#include "recorder/errors.hpp"
#include "runtime/runtime.hpp"

namespace zentrovask::recorder {

// Lazy: nothing is sent before the task is first awaited. The task refers to
// the source (and to the caller's symbol list); the caller keeps them alive
// until it has finished.
using RequestTask = runtime::Task<std::expected<void, RecorderError>>;

class DataSource {
 public:
  virtual ~DataSource() = default;

  virtual SourceTexts describe() const = 0;
  virtual RequestTask connect() const = 0;
  // `register` is a C++ keyword, hence the longer names of this pair.
  virtual RequestTask register_symbols(const std::vector<std::string>& symbols) const = 0;
  virtual RequestTask unregister_symbols(const std::vector<std::string>& symbols) const = 0;
  virtual RequestTask unregister_all() const = 0;
  virtual RequestTask start() const = 0;
  virtual RequestTask stop() const = 0;
  virtual bool is_recording() const = 0;
};

}  // namespace zentrovask::recorder
