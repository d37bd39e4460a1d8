#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/LogSink.h"

namespace vexa::testing {

// Records what a task did to its pane: "<clear>" for each clearing, then
// each appended text as it came.
class RecordingLogSink final : public LogSink {
 public:
  static constexpr const char* kClear = "<clear>";

  void ClearPane() override {
    std::lock_guard lock(mutex_);
    events_.push_back(kClear);
  }
  void AppendText(const char* text) override {
    std::lock_guard lock(mutex_);
    events_.push_back(text);
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace vexa::testing
