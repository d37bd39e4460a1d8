#pragma once
// Interfaces for the simulated bus, named for what the device tests need.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "device/sim/SimHidBus.h"

namespace vexa::testing_sim {

using sim::Hold;
using sim::SimInterface;

// A recorder interface; interfaceNumber >= 0 puts "&mi_NN" in its path.
inline SimInterface Recorder(std::u16string serial, int interfaceNumber = -1) {
  SimInterface device;
  device.serial = std::move(serial);
  device.interfaceNumber = interfaceNumber;
  return device;
}

inline SimInterface SerialLess(int interfaceNumber = -1) { return Recorder(u"", interfaceNumber); }

inline SimInterface Keyboard() {
  SimInterface device;
  device.vendorId = 0x046D;
  device.productId = 0xC31C;
  return device;
}

inline SimInterface HeldBy(Hold hold, SimInterface device) {
  device.heldBy = hold;
  return device;
}

// Plugged into `port`, as the platform names it.
inline SimInterface PluggedInto(std::string port, SimInterface device) {
  device.port = std::move(port);
  return device;
}

// The device after `change`.
inline SimInterface With(SimInterface device, const std::function<void(SimInterface&)>& change) {
  change(device);
  return device;
}

// A recorder whose writes behave as `write` says.
inline SimInterface Writing(sim::WriteBehaviour write, SimInterface device) {
  device.write = write;
  return device;
}

// A recorder whose output report is `length` bytes long, its id included.
inline SimInterface WithOutputReport(std::uint16_t length, SimInterface device) {
  device.outputReportLength = length;
  return device;
}

inline SimInterface SerialUnreadable(SimInterface device) {
  device.serialReadFails = true;
  return device;
}

// The path carries the recorder's ids, the attributes name another product.
inline SimInterface OtherProductOnRecorderPath(std::u16string serial) {
  SimInterface device = Recorder(std::move(serial));
  device.productId = 0x2012;
  device.path = "\\\\?\\hid#vid_11b7&pid_2011#9&0badc0de&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  return device;
}

// A serial number of `units` UTF-16 units: "0123456789012...".
inline std::u16string LongSerial(std::size_t units) {
  std::u16string serial;
  for (std::size_t i = 0; i < units; ++i) serial.push_back(static_cast<char16_t>('0' + i % 10));
  return serial;
}

inline std::string Narrow(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

}  // namespace vexa::testing_sim
