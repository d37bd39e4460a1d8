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

bool SharePath(const std::set<std::string>& a, const std::set<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& path) { return b.count(path) != 0; });
}

bool Continues(const Attachment& attachment, const InventoryRecorder& recorder, const std::set<std::string>& paths) {
  if (attachment.serial != recorder.serial) return false;
  if (!attachment.port.empty() && !recorder.port.empty()) return attachment.port == recorder.port;
  return SharePath(attachment.paths, paths);
}

bool HeldElsewhere(const Inventory& inventory, const Attachment& attachment) {
  return std::any_of(inventory.interfaces.begin(), inventory.interfaces.end(), [&](const InventoryInterface& entry) {
    return entry.open == InventoryInterface::Open::Failed && entry.openFailure == OpenFailure::InUse &&
           attachment.paths.count(entry.path) != 0;
  });
}

}  // namespace

std::vector<Attachment*> AttachmentTracker::Follow(const Inventory& inventory,
                                                   std::chrono::system_clock::time_point now) {
  std::list<Attachment> before;
  before.swap(current_);
  std::vector<Attachment*> attachments;
  for (const InventoryRecorder& recorder : inventory.recorders) {
    std::set<std::string> paths = PathsOf(inventory, recorder);
    const auto continued = std::find_if(before.begin(), before.end(),
                                        [&](const Attachment& earlier) { return Continues(earlier, recorder, paths); });
    if (continued != before.end()) {
      current_.splice(current_.end(), before, continued);
    } else {
      current_.push_back(Attachment{++lastId_, recorder.serial, recorder.port, {}, now});
    }
    current_.back().paths = std::move(paths);
    attachments.push_back(&current_.back());
  }
  // One that another program holds exclusively is not listed, yet it is
  // still plugged in: its attachment goes on.
  for (auto it = before.begin(); it != before.end();) {
    const auto next = std::next(it);
    if (HeldElsewhere(inventory, *it)) current_.splice(current_.end(), before, it);
    it = next;
  }
  return attachments;
}

Attachment* AttachmentTracker::Find(std::uint64_t id) {
  const auto found =
      std::find_if(current_.begin(), current_.end(), [id](const Attachment& attachment) { return attachment.id == id; });
  return found == current_.end() ? nullptr : &*found;
}

bool PortCovered(const std::vector<std::string>& asked, const std::string& port) {
  if (asked.empty()) return true;
  return std::any_of(asked.begin(), asked.end(), [&](const std::string& given) {
    if (port.size() < given.size() || port.compare(0, given.size(), given) != 0) return false;
    return port.size() == given.size() || port[given.size()] == '.' || port[given.size()] == '#';
  });
}

}  // namespace vexa::cli
