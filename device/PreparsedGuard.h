#pragma once

#include "device/HidPlatform.h"

namespace vexa {

// Owns the driver's parsed descriptor of an open interface while its
// capabilities are read.
class PreparsedGuard {
 public:
  PreparsedGuard(HidPlatform& hid, PlatformHandle device) : hid_(hid) {
    obtained_ = hid.GetPreparsedData(device, data_);
  }
  ~PreparsedGuard() {
    if (obtained_) hid_.FreePreparsedData(data_);
  }
  PreparsedGuard(const PreparsedGuard&) = delete;
  PreparsedGuard& operator=(const PreparsedGuard&) = delete;

  bool obtained() const { return obtained_; }
  PreparsedData get() const { return data_; }

 private:
  HidPlatform& hid_;
  PreparsedData data_ = 0;
  bool obtained_ = false;
};

}  // namespace vexa
