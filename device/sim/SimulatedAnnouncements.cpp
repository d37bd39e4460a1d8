/*
 * Rings a doorbell whenever the bus announces an arrival or removal, until destroyed; bus and bell
 * must outlive it.
 */
#include "device/sim/SimulatedAnnouncements.h"

namespace vexa::sim {

SimulatedAnnouncements::SimulatedAnnouncements(sim::SimHidBus& bus, Doorbell& bell) : bus_(bus) {
  bus_.SetAnnouncementListener([&bell] { bell.Ring(); });
}

SimulatedAnnouncements::~SimulatedAnnouncements() { bus_.SetAnnouncementListener({}); }

}  // namespace vexa::sim
