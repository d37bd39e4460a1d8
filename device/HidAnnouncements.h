#pragma once
// The system's announcements that a HID interface arrived or left, heard on
// a thread of the listener's own and passed on by ringing a doorbell. Each
// provider has its listener beside it (device/linux/LinuxHidAnnouncements.cpp,
// device/win32/Win32HidAnnouncements.cpp, chosen by the build;
// device/sim/SimulatedAnnouncements.h for the simulated bus).

#include <chrono>
#include <memory>
#include <optional>

#include "device/Doorbell.h"

namespace vexa {

class HidAnnouncements {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~HidAnnouncements() = default;
  // When an announcement is already planned (the simulated bus brings an
  // interface in at a set time); none for a system's listener, which is
  // only ever woken by the system.
  virtual std::optional<TimePoint> NextPlanned() const { return std::nullopt; }
  // Makes what was planned for `now` happen (announcing it).
  virtual void Advance(TimePoint /*now*/) {}
  // False once the listener can hear the system no more (its socket or its
  // message queue failed); it rings the bell as it stops, so that the
  // caller learns at once and searches at the polling interval instead.
  virtual bool Listening() const { return true; }
};

// Listens to this system's announcements of HID interfaces, ringing `bell`
// at each arrival or removal (and when announcements were lost); null when
// the system will not announce them here, so that the caller polls.
std::unique_ptr<HidAnnouncements> ListenForHidAnnouncements(Doorbell& bell);

}  // namespace vexa
