#pragma once
// The command line's device API (device/HidDevices.h) over the dialog's seam:
// Windows' HID services (device/win32/) and the simulated bus (device/sim/)
// speak it through here. The enumeration walks the interface set by member
// index and opens only the interfaces whose path carries the recorder's ids
// (shared, to read their attributes, serial number and capabilities); the
// exclusive open is the dialog's (device/DeviceOpen.h), and a write is the
// dialog's writer's (programming/OutputReportWriter.h) with its cancel and
// its wait for a request the platform still holds.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/HidDevices.h"
#include "device/HidPlatform.h"

namespace vexa {

// The platform's own words for one of its error codes; empty when it has none.
using ErrorDescription = std::function<std::string(std::uint32_t code)>;

class SeamDevices final : public HidDevices {
 public:
  // `describe` may be empty: errors then carry their code alone.
  explicit SeamDevices(std::unique_ptr<HidPlatform> platform, ErrorDescription describe = nullptr);
  ~SeamDevices() override;

  HidEnumeration Enumerate(const std::atomic<bool>* stop, const PortChoice& examined = {}) override;
  HidOpenResult OpenExclusive(const HidInterfaceFacts& facts) override;

  HidPlatform& platform() { return *platform_; }

 private:
  PlatformError ErrorOf(const char* call, std::uint32_t code) const;
  void Examine(HidInterfaceFacts& facts);

  std::unique_ptr<HidPlatform> platform_;
  ErrorDescription describe_;
};

// What a platform code of an open means to its caller.
OpenFailure OpenFailureOfCode(std::uint32_t code);

}  // namespace vexa
