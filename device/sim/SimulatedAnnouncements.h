#pragma once
// The simulated bus's announcements, heard as a system's: each arrival and
// removal on the bus rings the bell, and interfaces planned to arrive
// (arrive=MS) come in at their time on the bus's clock (the command's, set
// by RunCli), so that a test with a clock of its own sees them without
// waiting.

#include "device/HidAnnouncements.h"
#include "device/sim/SimHidBus.h"

namespace vexa::sim {

class SimulatedAnnouncements final : public HidAnnouncements {
 public:
  SimulatedAnnouncements(sim::SimHidBus& bus, Doorbell& bell);
  ~SimulatedAnnouncements() override;
  SimulatedAnnouncements(const SimulatedAnnouncements&) = delete;
  SimulatedAnnouncements& operator=(const SimulatedAnnouncements&) = delete;

  std::optional<TimePoint> NextPlanned() const override { return bus_.NextArrival(); }
  void Advance(TimePoint) override { bus_.BringInArrivals(); }

 private:
  sim::SimHidBus& bus_;
};

}  // namespace vexa::sim
