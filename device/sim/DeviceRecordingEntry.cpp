/*
 * Turns one parsed JSON entry into the simulated interface that replays it, or into a refusal that
 * names the field at fault. An entry without a path needs only its ids; one with a path goes on
 * through its path, ids, port, open result, serial number, report lengths and write outcome, and
 * the first refusal ends the reading. Later steps lean on earlier ones: the path decides how an
 * open error is replayed, and the open result decides which fields must or must not follow. The
 * set of paths and the version 3 flag belong to the caller, so duplicates are found across
 * entries.
 */
#include "device/sim/DeviceRecordingEntry.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "device/InterfaceEnumeration.h"
#include "device/HidPlatform.h"
#include "device/HidrawPath.h"
#include "device/Recorder.h"
#include "device/SerialNumber.h"
#include "device/TextEncoding.h"

namespace vexa::sim::recording {
namespace {

// Reads the id digit by digit, each step shifting the earlier digits up by 16: "11b7" goes 1, 17,
// 283, 4535, which is 0x11b7. Capitals are refused, as is a text of another length.
std::optional<std::uint16_t> UsbId(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 4) return std::nullopt;
  unsigned id = 0;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    id = id * 16 + static_cast<unsigned>(digit);
  }
  // Four hexadecimal digits reach 0xFFFF at most, so the cast loses nothing.
  return static_cast<std::uint16_t>(id);
}

// A path the platform would never give, made up from the ids. Ids of the
// recorder are written in capitals so that the made-up path, like the
// recorded one, does not name the recorder.
std::string OtherMakersPath(std::uint16_t vendorId, std::uint16_t productId, std::size_t index) {
  // The index keeps the paths of two entries with the same ids apart; it is padded to four digits,
  // so entry 7 gives 0007. Even a twenty-digit index leaves the text well within the buffer.
  char path[128];
  std::snprintf(path, sizeof path,
                "\\\\?\\HID#VID_%04X&PID_%04X#8&7ec0d0ed&0&%04zu#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                static_cast<unsigned>(vendorId), static_cast<unsigned>(productId), index);
  return path;
}

// Reads a single entry and is then dropped. It keeps references to the entry, the path set and the
// version 3 flag, so all three must outlive it; through those references its const methods still
// record paths and set the flag.
class EntryReader {
 public:
  EntryReader(const Json& entry, std::size_t index, std::set<std::string>& recorderPaths, bool& usesVersion3)
      : entry_(entry),
        index_(index),
        place_(Element("interfaces", index)),
        recorderPaths_(recorderPaths),
        usesVersion3_(usesVersion3) {}

  // Checks field names before any value, so an unknown field is told ahead of a wrong value. On a
  // refusal `out` may be partly filled and must not be used.
  std::optional<Refusal> Read(SimInterface& out) {
    if (!entry_.is_object()) return Refusal{place_, "needs an object"};
    // The presence of "path" alone decides whether the entry is read as a recorder; the ids do
    // not.
    const bool recorder = entry_.contains("path");
    if (auto refusal = CheckFields(recorder)) return refusal;
    if (auto refusal = ReadIndex()) return refusal;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    if (auto refusal = ReadId("vendor_id", vendorId)) return refusal;
    if (auto refusal = ReadId("product_id", productId)) return refusal;
    if (!recorder) {
      out.vendorId = vendorId;
      out.productId = productId;
      // Ids equal to the recorder's without a path still mean an interface that did not name the
      // recorder, so it is given a path here. With other ids `out.path` stays as the caller passed
      // it.
      if (vendorId == RecorderVendorId && productId == RecorderProductId) {
        out.path = OtherMakersPath(vendorId, productId, index_);
      }
      return std::nullopt;
    }
    return ReadRecorder(vendorId, productId, out);
  }

 private:
  Refusal At(std::string_view field, std::string problem) const { return {Place(place_, field), std::move(problem)}; }

  // Tells a field that no entry may hold from one that is known but needs a path beside it, so
  // that the message fits the mistake. A new field must be added to kRecorders, or every document
  // that holds it is refused.
  std::optional<Refusal> CheckFields(bool recorder) const {
    static const std::set<std::string, std::less<>> kOthers = {"index", "vendor_id", "product_id"};
    static const std::set<std::string, std::less<>> kRecorders = {
        "index",  "vendor_id",           "product_id",           "path",         "node", "interface", "port", "open",
        "serial", "input_report_length", "output_report_length", "capabilities", "write"};
    for (const auto& [key, value] : entry_.items()) {
      if (kRecorders.count(key) == 0) return At(key, "is not a known field");
      if (!recorder && kOthers.count(key) == 0) {
        return At(key, "belongs only to an interface with a path (one that names the recorder)");
      }
    }
    return std::nullopt;
  }

  std::optional<Refusal> ReadIndex() const {
    const auto found = entry_.find("index");
    if (found == entry_.end()) return At("index", "is missing");
    // Low and high bound are the same, so one value passes: the third entry must hold 2.
    if (!Unsigned(*found, index_, index_)) {
      return At("index", "needs " + std::to_string(index_) + " (entries follow the member-index order)");
    }
    return std::nullopt;
  }

  std::optional<Refusal> ReadId(std::string_view field, std::uint16_t& id) const {
    const auto found = entry_.find(field);
    if (found == entry_.end()) return At(field, "is missing");
    const auto value = UsbId(*found);
    if (!value) return At(field, "needs four lower-case hexadecimal digits");
    id = *value;
    return std::nullopt;
  }

  // Reads both forms of the path into the same bytes and claims them in the shared set. `path`
  // must come in empty, since the array form appends to it.
  std::optional<Refusal> ReadPath(std::string& path) const {
    const Json& value = entry_.at("path");
    if (value.is_string()) {
      path = value.get<std::string>();
    } else if (value.is_array()) {
      // Checked before the loop, so an overlong array is refused without being copied.
      if (value.size() > kMaxRecordedPathBytes) return At("path", "is longer than 4096 bytes");
      for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = Unsigned(value[i], 1, 255);
        if (!byte) return Refusal{Element(Place(place_, "path"), i), "needs a byte from 1 to 255"};
        path.push_back(static_cast<char>(*byte));
      }
    } else {
      return At("path", "needs a text or an array of bytes");
    }
    if (path.size() > kMaxRecordedPathBytes) return At("path", "is longer than 4096 bytes");
    // Only the string form can get here with a NUL byte, through an escape in the JSON text; the
    // array form has already refused 0.
    if (path.find('\0') != std::string::npos) return At("path", "holds a NUL byte");
    // The insert is the duplicate test as well: it reports false when an earlier entry recorded
    // the same bytes.
    if (!recorderPaths_.insert(path).second) return At("path", "repeats the path of an earlier interface");
    return std::nullopt;
  }

  // A path of the platform's own that is no Windows path (version 3: a
  // Linux node, "/dev/hidraw3") replays under a path in the Windows layout
  // that names the same node, so that the dialog's rules hold on the replay.
  std::optional<Refusal> PathForNode(std::uint16_t vendorId, std::uint16_t productId, std::string& path) const {
    // Set before the checks; the caller looks at the flag only when the entry was read without a
    // refusal.
    usesVersion3_ = true;
    const auto node = entry_.find("node");
    const auto number = node != entry_.end() && node->is_string()
                            ? HidrawNumberOfName(node->get_ref<const std::string&>())
                            : std::nullopt;
    if (!number) {
      return At("path", "needs a path that names the recorder (vid_11b7&pid_2011), or a hidraw node beside it");
    }
    // The recorded path carries no ids to compare with, so the entry's own ids must be the
    // recorder's before they are written into the new path.
    if (vendorId != RecorderVendorId || productId != RecorderProductId) {
      return At("vendor_id", "needs the recorder's ids (11b7:2011) beside a hidraw node");
    }
    HidrawPathParts parts;
    parts.node = *number;
    parts.vendorId = vendorId;
    parts.productId = productId;
    const auto interface = entry_.find("interface");
    // Without "interface" the marker keeps the default of HidrawPathParts.
    if (interface != entry_.end()) {
      const auto value = Unsigned(*interface, 0, 255);
      if (!value) return At("interface", "needs a USB interface number from 0 to 255");
      parts.interfaceMarker = static_cast<int>(*value);
    }
    path = FormatHidrawPath(parts);
    // The set now holds the recorded path and the built one. Two entries whose recorded paths
    // differ are therefore still refused when they build the same path.
    if (!recorderPaths_.insert(path).second) return At("node", "repeats the node of an earlier interface");
    return std::nullopt;
  }

  // What a version 3 document's open failure is on the simulated bus, whose
  // codes are Windows'.
  static std::uint32_t SimulatedCode(std::string_view failure) {
    if (failure == "refused") return kErrorAccessDenied;
    if (failure == "gone") return kErrorFileNotFound;
    return kErrorGenFailure;
  }

  // Runs on the path as it will be replayed, which for a hidraw node is the one PathForNode built.
  // The ids and the node are stored twice in a document, and this refuses one where the copies
  // disagree.
  std::optional<Refusal> CheckIdsOfPath(const std::string& path, std::uint16_t vendorId,
                                        std::uint16_t productId) const {
    std::uint16_t pathVendorId = 0;
    std::uint16_t pathProductId = 0;
    IdsOfPath(path, pathVendorId, pathProductId);
    if (vendorId != pathVendorId)
      return At("vendor_id", "differs from the id the path carries (" + UsbIdText(pathVendorId) + ")");
    if (productId != pathProductId) {
      return At("product_id", "differs from the id the path carries (" + UsbIdText(pathProductId) + ")");
    }
    const auto node = entry_.find("node");
    if (node != entry_.end()) {
      const auto number = HidrawNumberInPath(path);
      // An empty name stands for a path that names no node; any "node" beside such a path is
      // refused, with its own message.
      const std::string named = number ? HidrawNodeName(*number) : std::string();
      if (named.empty() || !node->is_string() || node->get_ref<const std::string&>() != named) {
        return At("node", named.empty() ? "stands beside a path that names no hidraw node"
                                        : "differs from the node the path names (" + named + ")");
      }
    }
    return std::nullopt;
  }

  // How the opens went; true when the interface opened.
  std::optional<Refusal> ReadOpen(SimInterface& out, bool& opened, bool nodePath) const {
    const auto found = entry_.find("open");
    if (found == entry_.end()) return At("open", "is missing");
    const Json& open = *found;
    opened = IsText(open, "free");
    if (opened) return std::nullopt;
    if (IsText(open, "held")) {
      out.heldBy = Hold::Exclusive;
    } else if (IsText(open, "not-recorder")) {
      // Flipping all sixteen bits gives an id that differs from the recorder's whatever that is:
      // 0x2011 becomes 0xDFEE.
      out.productId = RecorderProductId ^ kOtherProductMask;
    } else if (open.is_object() && open.contains("error") &&
               (open.size() == 1 || (open.size() == 2 && open.contains("failure")))) {
      const auto code = Unsigned(open["error"], 1, 0xFFFFFFFFu);
      if (!code) return At("open.error", "needs a platform code from 1 to 4294967295");
      out.openError = static_cast<std::uint32_t>(*code);
      if (open.contains("failure")) {
        usesVersion3_ = true;
        const Json& failure = open["failure"];
        if (!IsText(failure, "refused") && !IsText(failure, "gone") && !IsText(failure, "other")) {
          return At("open.failure", "needs \"refused\", \"gone\" or \"other\"");
        }
        // A code recorded beside a hidraw node is the other platform's errno, which would mean
        // something else on the simulated bus. An errno of 13 with "refused" is thus replayed as
        // kErrorAccessDenied, while beside a Windows path the recorded code stays.
        if (nodePath) out.openError = SimulatedCode(failure.get<std::string>());
      }
    } else {
      return At("open", "needs \"free\", \"held\", \"not-recorder\" or {\"error\": CODE}");
    }
    return std::nullopt;
  }

  std::optional<Refusal> ReadPort(SimInterface& out) const {
    const auto found = entry_.find("port");
    if (found == entry_.end()) return std::nullopt;
    if (!found->is_string() || !IsKeptPort(found->get_ref<const std::string&>())) {
      return At("port", "needs a text of 1 to 256 characters from '!' to '~'");
    }
    out.port = found->get<std::string>();
    return std::nullopt;
  }

  // Null and an empty array are different results: null makes the replayed read fail, an empty
  // array is a serial number that was read and has no units.
  std::optional<Refusal> ReadSerial(SimInterface& out) const {
    const auto found = entry_.find("serial");
    if (found == entry_.end()) return At("serial", "is missing");
    if (found->is_null()) {
      out.serialReadFails = true;
      return std::nullopt;
    }
    if (!found->is_array()) return At("serial", "needs an array of UTF-16 code units, or null");
    // The length is checked before the units, so no more than kFullSerialUnits are ever copied.
    if (found->size() > kFullSerialUnits) {
      return At("serial", "holds more than " + std::to_string(kFullSerialUnits) + " units");
    }
    out.serial.clear();
    for (std::size_t i = 0; i < found->size(); ++i) {
      // A unit of 0 would end the serial number as the device reads it.
      const auto unit = Unsigned((*found)[i], 1, 0xFFFF);
      if (!unit) return Refusal{Element(Place(place_, "serial"), i), "needs a number from 1 to 65535"};
      out.serial.push_back(static_cast<char16_t>(*unit));
    }
    return std::nullopt;
  }

  std::optional<Refusal> ReadLength(std::string_view field, std::uint16_t& length) const {
    const auto found = entry_.find(field);
    if (found == entry_.end()) return At(field, "is missing");
    const auto value = Unsigned(*found, 0, 0xFFFF);
    if (!value) return At(field, "needs a byte length from 0 to 65535");
    length = static_cast<std::uint16_t>(*value);
    return std::nullopt;
  }

  // Takes either both report lengths or "capabilities" alone. A length beside "failed" would
  // contradict it and is refused rather than ignored.
  std::optional<Refusal> ReadCapabilities(SimInterface& out) const {
    const auto capabilities = entry_.find("capabilities");
    if (capabilities == entry_.end()) {
      if (auto refusal = ReadLength("input_report_length", out.inputReportLength)) return refusal;
      return ReadLength("output_report_length", out.outputReportLength);
    }
    if (!IsText(*capabilities, "failed")) return At("capabilities", "needs \"failed\"");
    for (std::string_view length : {"input_report_length", "output_report_length"}) {
      if (entry_.contains(length)) return At(length, "cannot stand beside capabilities \"failed\"");
    }
    out.capabilitiesFail = true;
    return std::nullopt;
  }

  // Refuses what can only be learnt from an open interface, so that a document cannot claim a
  // failed open and a serial number at once.
  std::optional<Refusal> CheckNotOpened() const {
    for (std::string_view field : {"serial", "input_report_length", "output_report_length", "capabilities"}) {
      if (entry_.contains(field)) return At(field, "belongs only to an interface that opened (open is \"free\")");
    }
    return std::nullopt;
  }

  // A missing "write" is no fault and leaves the write behaviour of `out` as it was. The error
  // code may be left out; when present its range is checked, but only the outcome shapes the
  // replay.
  std::optional<Refusal> ReadWrite(SimInterface& out) const {
    const auto found = entry_.find("write");
    if (found == entry_.end()) return std::nullopt;
    if (!found->is_object()) return At("write", "needs an object with outcome and error");
    for (const auto& [key, value] : found->items()) {
      if (key != "outcome" && key != "error") return At("write." + key, "is not a known field");
    }
    const auto outcome = found->find("outcome");
    if (outcome == found->end()) return At("write.outcome", "is missing");
    const OutcomeName* known = nullptr;
    // The shared table links each outcome's name to its simulated behaviour, so an outcome added
    // there is accepted here without further code.
    for (const OutcomeName& candidate : kOutcomes) {
      if (IsText(*outcome, candidate.name)) known = &candidate;
    }
    if (known == nullptr) return At("write.outcome", "needs completed, refused, failed, timed-out, stuck or late");
    const auto error = found->find("error");
    if (error != found->end() && !Unsigned(*error, 0, 0xFFFFFFFFu)) {
      return At("write.error", "needs a platform code from 0 to 4294967295");
    }
    out.write = known->behaviour;
    if (out.write == WriteBehaviour::Late) out.slowMs = kReplayedLateWriteMs;
    return std::nullopt;
  }

  // Fills `out` in an order that matters: the path must be settled before the ids are compared
  // with it, and the ids set before ReadOpen may change one.
  std::optional<Refusal> ReadRecorder(std::uint16_t vendorId, std::uint16_t productId, SimInterface& out) const {
    std::string path;
    if (auto refusal = ReadPath(path)) return refusal;
    // Taken from the recorded text now, because PathForNode overwrites `path` with one in the
    // Windows layout and the difference could no longer be seen. ReadOpen needs it to choose the
    // error code.
    const bool nodePath = !PathNamesRecorder(path);
    if (nodePath) {
      if (auto refusal = PathForNode(vendorId, productId, path)) return refusal;
    } else if (entry_.contains("interface")) {
      return At("interface", "stands only beside a path that is no Windows path (its marker says it)");
    }
    if (auto refusal = CheckIdsOfPath(path, vendorId, productId)) return refusal;
    out.vendorId = RecorderVendorId;
    out.productId = RecorderProductId;
    out.interfaceNumber = InterfaceNumberOfPath(path);
    // The move comes after the last use of `path`, the interface number having been read from it
    // above.
    out.path = std::move(path);
    if (auto refusal = ReadPort(out)) return refusal;
    bool opened = false;
    if (auto refusal = ReadOpen(out, opened, nodePath)) return refusal;
    if (opened) {
      if (auto refusal = ReadSerial(out)) return refusal;
      if (auto refusal = ReadCapabilities(out)) return refusal;
    } else if (auto refusal = CheckNotOpened()) {
      return refusal;
    }
    return ReadWrite(out);
  }

  const Json& entry_;
  const std::size_t index_;
  const std::string place_;
  std::set<std::string>& recorderPaths_;
  bool& usesVersion3_;
};

}  // namespace

std::optional<Refusal> ReadRecordedEntry(const Json& entry, std::size_t index, std::set<std::string>& recorderPaths,
                                         SimInterface& out, bool& usesVersion3) {
  return EntryReader(entry, index, recorderPaths, usesVersion3).Read(out);
}

}  // namespace vexa::sim::recording
