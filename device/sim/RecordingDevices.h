#pragma once
// --record at the seam: devices that pass everything to the devices they
// wrap and keep what a recording holds, the last search that ended and what
// each write did, by the path it went to (a later search may list other
// interfaces at its index). No command knows it is recording.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/HidDevices.h"
#include "device/RecorderInventory.h"
#include "device/sim/DeviceRecording.h"

namespace vexa::sim {

class RecordingDevices final : public HidDevices {
 public:
  explicit RecordingDevices(std::unique_ptr<HidDevices> inner);
  ~RecordingDevices() override;

  HidEnumeration Enumerate(const std::atomic<bool>* stop, const PortChoice& examined = {}) override;
  HidOpenResult OpenExclusive(const HidInterfaceFacts& facts) override;

  // The recording (DeviceRecording.h) of the last search that ended, with
  // the writes made to the interfaces it listed; an empty one before any.
  std::string Document() const;

  // What a write's outcome, and then its late outcome, records.
  void NoteWrite(const std::string& path, const HidWriteOutcome& outcome);
  void NoteLateOutcome(const std::string& path, bool whole);

 private:
  std::unique_ptr<HidDevices> inner_;
  mutable std::mutex mutex_;  // attempts run on threads of their own
  std::optional<Inventory> lastSearch_;
  std::map<std::string, RecordedWrite> writes_;
};

}  // namespace vexa::sim
