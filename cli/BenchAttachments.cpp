/*
 * Carries what the bench knows of each recorder from one search to the next. Follow sets the
 * previous attachments aside, moves back those that a listed recorder continues, then those still
 * present but unlisted, and starts new ones for what remains unknown. Whatever is left aside has
 * ended and is destroyed when Follow returns. Attachments move between lists as whole nodes, so
 * their addresses and flags survive, while code that outlasts a search looks them up again by id
 * with Find.
 */
#include "cli/BenchAttachments.h"

#include <algorithm>
#include <iterator>

namespace vexa::cli {
namespace {

std::set<std::string> PathsOf(const Inventory& inventory, const InventoryRecorder& recorder) {
  std::set<std::string> paths;
  for (const std::size_t index : recorder.interfaces) paths.insert(inventory.interfaces[index].path);
  return paths;
}

// One common path is enough, as a recorder's interfaces may come and go between searches.
bool SharePath(const std::set<std::string>& a, const std::set<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& path) { return b.count(path) != 0; });
}

// The same USB device, or one the platform does not tell apart from it.
bool SameUsbDevice(const std::string& a, const std::string& b) { return a.empty() || b.empty() || a == b; }

// The tests run from strongest to weakest. Differing USB devices settle it even on the same port;
// two known ports settle it without looking at paths; paths decide only when either side has no
// port.
bool SamePlace(const Attachment& attachment, const std::string& port, const std::string& usbDevice,
               const std::set<std::string>& paths) {
  if (!SameUsbDevice(attachment.usbDevice, usbDevice)) return false;
  if (!attachment.port.empty() && !port.empty()) return attachment.port == port;
  return SharePath(attachment.paths, paths);
}

// An attachment first seen held has no serial number to compare, so its place alone decides. One
// at another station's port is never continued here: if it gets listed after all, it starts
// afresh.
bool Continues(const Attachment& attachment, const InventoryRecorder& recorder, const std::set<std::string>& paths) {
  if (attachment.otherStation) return false;
  if (!attachment.heldUnlisted && attachment.serial != recorder.serial) return false;
  return SamePlace(attachment, recorder.port, recorder.usbDevice, paths);
}

bool IsHeldElsewhere(const InventoryInterface& entry) { return entry.HeldByAnother(); }

bool IsOtherStations(const InventoryInterface& entry) {
  return entry.namesRecorder && entry.open == InventoryInterface::Open::NotExamined;
}

// Present, though no search can list it: another program holds it, or the
// search was not to open it.
bool PresentUnlisted(const InventoryInterface& entry) { return IsHeldElsewhere(entry) || IsOtherStations(entry); }

bool StillThereUnlisted(const Inventory& inventory, const Attachment& attachment) {
  return std::any_of(inventory.interfaces.begin(), inventory.interfaces.end(), [&](const InventoryInterface& entry) {
    return PresentUnlisted(entry) && attachment.paths.count(entry.path) != 0;
  });
}

// The interfaces `kind` picks that no current attachment has, one group for
// each recorder they may be: by USB device, else by port, else each on its own.
std::vector<std::vector<const InventoryInterface*>> UnknownUnlisted(const Inventory& inventory,
                                                                     const std::list<Attachment>& current,
                                                                     bool (*kind)(const InventoryInterface&)) {
  // `keys` and `groups` run in parallel: keys[i] is the key of groups[i]. A group is created with
  // its first entry, so none is empty, which Unlisted relies on. The pointers refer into
  // `inventory`.
  std::vector<std::vector<const InventoryInterface*>> groups;
  std::vector<std::string> keys;
  for (const InventoryInterface& entry : inventory.interfaces) {
    if (!kind(entry)) continue;
    const bool known = std::any_of(current.begin(), current.end(),
                                   [&](const Attachment& attachment) { return attachment.paths.count(entry.path) != 0; });
    if (known) continue;
    // The prefix keeps a port from matching a USB device or path of the same text. Two entries
    // with USB device 3:12 share a group even if their ports differ.
    const std::string key = !entry.usbDevice.empty() ? "usb " + entry.usbDevice
                            : !entry.port.empty()    ? "port " + entry.port
                                                     : "path " + entry.path;
    const auto at = std::find(keys.begin(), keys.end(), key);
    if (at != keys.end()) {
      groups[static_cast<std::size_t>(at - keys.begin())].push_back(&entry);
      continue;
    }
    keys.push_back(key);
    groups.push_back({&entry});
  }
  return groups;
}

}  // namespace

std::vector<Attachment*> AttachmentTracker::Follow(const Inventory& inventory,
                                                   std::chrono::system_clock::time_point now) {
  std::list<Attachment> before;
  before.swap(current_);
  std::vector<Attachment*> attachments;
  for (const InventoryRecorder& recorder : inventory.recorders) {
    std::set<std::string> paths = PathsOf(inventory, recorder);
    // The splice below takes the match out of `before`, so one attachment cannot continue for two
    // recorders of the same search.
    const auto continued = std::find_if(before.begin(), before.end(),
                                        [&](const Attachment& earlier) { return Continues(earlier, recorder, paths); });
    if (continued != before.end()) {
      current_.splice(current_.end(), before, continued);
    } else {
      // Ids start at 1, so the default id 0 never names an attachment.
      current_.push_back(Attachment{++lastId_, recorder.serial, recorder.port, recorder.usbDevice, {}, now});
    }
    Attachment& attachment = current_.back();
    // Must run before `paths` is overwritten below. Going from {a} to {a, b} makes the recorder
    // due again; from {a, b} to {a} does not. std::includes needs sorted ranges, which the sets
    // give.
    if (attachment.awaitsTakingInterface && !std::includes(attachment.paths.begin(), attachment.paths.end(),
                                                           paths.begin(), paths.end())) {
      attachment.attempted = false;
      attachment.awaitsTakingInterface = false;
    }
    attachment.paths = std::move(paths);
    // For one first seen held, this is where its serial number becomes known; from the next search
    // on it has to match.
    attachment.serial = recorder.serial;
    attachment.heldUnlisted = false;
    if (attachment.usbDevice.empty()) attachment.usbDevice = recorder.usbDevice;
    attachments.push_back(&attachment);
  }
  // One that another program holds exclusively, or at another station's
  // port, is not listed, yet it is still plugged in: its attachment goes on.
  for (auto it = before.begin(); it != before.end();) {
    // Taken before the splice, after which `it` belongs to current_ and stepping it would walk the
    // wrong list.
    const auto next = std::next(it);
    if (StillThereUnlisted(inventory, *it)) current_.splice(current_.end(), before, it);
    it = next;
  }
  // One first seen held begins its attachment now: the bench that holds it
  // may record it before this one can open it.
  for (const auto& group : UnknownUnlisted(inventory, current_, IsHeldElsewhere)) {
    current_.push_back(Unlisted(group, now));
    current_.back().heldUnlisted = true;
  }
  // Runs after the held ones are added, so paths they took count as known and get no second
  // attachment.
  for (const auto& group : UnknownUnlisted(inventory, current_, IsOtherStations)) {
    current_.push_back(Unlisted(group, now));
    current_.back().otherStation = true;
  }
  return attachments;
}

// Needs a non-empty group, whose first entry supplies the port and USB device. The serial number
// stays empty, and the caller sets the flag that says why it is unlisted.
Attachment AttachmentTracker::Unlisted(const std::vector<const InventoryInterface*>& group,
                                      std::chrono::system_clock::time_point now) {
  Attachment attachment{++lastId_, {}, group.front()->port, group.front()->usbDevice, {}, now};
  for (const InventoryInterface* entry : group) attachment.paths.insert(entry->path);
  return attachment;
}

Attachment* AttachmentTracker::Find(std::uint64_t id) {
  const auto found =
      std::find_if(current_.begin(), current_.end(), [id](const Attachment& attachment) { return attachment.id == id; });
  return found == current_.end() ? nullptr : &*found;
}

// The character after the prefix must be a separator: "1-1" covers "1-1" and "1-1.2" but not
// "1-10". A recorder without a known port is not covered by a non-empty port asked for.
bool PortCovered(const std::vector<std::string>& asked, const std::string& port) {
  if (asked.empty()) return true;
  return std::any_of(asked.begin(), asked.end(), [&](const std::string& given) {
    if (port.size() < given.size() || port.compare(0, given.size(), given) != 0) return false;
    return port.size() == given.size() || port[given.size()] == '.' || port[given.size()] == '#';
  });
}

}  // namespace vexa::cli
