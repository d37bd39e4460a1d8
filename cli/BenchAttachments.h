#pragma once
// Which recorders a bench has seen before. A recorder's attachment begins
// with the search that lists it after one that did not, and ends with the
// first search that no longer lists it. From one search to the next, a
// recorder stays the same attachment while it keeps its serial number, its
// USB device where the platform numbers them (Linux renews busnum:devnum
// each time a device is enumerated, so a unit swapped for another between
// two searches is a new attachment even on the same port with the same
// serial number) and its port; where the platform names no port, while it
// keeps one of its interface paths (a path names one interface for as long
// as it is attached). One that another program holds exclusively, so that a
// search cannot open it, stays attached; one first seen so held begins its
// attachment then, its serial number not yet known, and is listed as in
// use. Pure logic over the searches it is shown, so that it is tested
// without devices.

#include <chrono>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "device/RecorderInventory.h"

namespace vexa::cli {

struct Attachment {
  std::uint64_t id = 0;  // unique within the run: an attempt on a thread of its own names it by this
  std::u16string serial;
  std::string port;             // empty: the platform names none
  std::string usbDevice;        // empty: the platform does not number USB devices
  std::set<std::string> paths;  // its interfaces' paths in the last search that listed it
  std::chrono::system_clock::time_point began;
  // Held by another program since it was first seen: its serial number is
  // not known yet, and no search has listed it.
  bool heldUnlisted = false;
  // At a port the bench was not to open (another station's): never listed.
  bool otherStation = false;
  // What the bench did with it: an attempt running, one settled (programmed
  // or failed), and what the operator was told once instead of an attempt.
  bool inFlight = false;
  bool attempted = false;
  // Its attempt failed because no interface listed took the report: it is
  // due again once an interface it did not have appears.
  bool awaitsTakingInterface = false;
  bool toldNotAgain = false;
  bool toldInUse = false;
  bool toldOtherPort = false;
};

class AttachmentTracker {
 public:
  // After each search: the attachment of each recorder it listed, in the
  // inventory's order; those it no longer lists have ended.
  std::vector<Attachment*> Follow(const Inventory& inventory, std::chrono::system_clock::time_point now);
  // The current attachment with this id, or null once it has ended.
  Attachment* Find(std::uint64_t id);
  // Every current attachment: those the last search listed, in its order,
  // then those held (by another program, or by this one's attempts).
  const std::list<Attachment>& Current() const { return current_; }
  std::list<Attachment>& Current() { return current_; }

 private:
  // A new attachment of interfaces no search could list.
  Attachment Unlisted(const std::vector<const InventoryInterface*>& group, std::chrono::system_clock::time_point now);

  std::list<Attachment> current_;  // a list: the pointers handed out stay valid until the next Follow
  std::uint64_t lastId_ = 0;
};

// Whether a recorder at `port` is one of those --port asked for: every port
// when none was given; otherwise one of them, or a port below one of them
// (behind a hub plugged into it: "1-1" covers "1-1.2", as a location path
// covers the ones it begins, followed by "#").
bool PortCovered(const std::vector<std::string>& asked, const std::string& port);

}  // namespace vexa::cli
