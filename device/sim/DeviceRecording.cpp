/*
 * Turns an inventory of device interfaces into JSON text, and reads such text back into simulated
 * interfaces. Writing puts each interface on a line of its own. Reading streams the document
 * through RecordingSax, which gathers one entry at a time as a small tree and hands it to
 * EntryReader to be checked and copied into a SimInterface. A problem travels as a Refusal, a
 * place and a phrase, up to ReadDocument, which decides which one is told when there are several.
 * Reading is strict: unknown, repeated or contradictory fields are refused.
 */
#include "device/sim/DeviceRecording.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/InterfaceEnumeration.h"
#include "device/Recorder.h"
#include "device/TextEncoding.h"

namespace vexa::sim {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Checked on reading; WriteRecording spells the same name in a literal of its own, so the two must
// change together.
constexpr std::string_view kFormat = "vexa-device-set";
// The version written, the highest one read, and the lowest one that may hold a port.
constexpr std::uint64_t kVersion = 2;
// The first version, without ports, is still read.
constexpr std::uint64_t kOldestVersion = 1;
// The limit ReadSerial applies; its message spells out the number as well.
constexpr std::size_t kMaxSerialUnits = 126;
// Far above what a written entry holds (a path as bytes is the largest);
// keeps one hostile entry from filling memory.
constexpr std::size_t kMaxEntryValues = 8192;
// The entry itself is level 1 and its "path" array level 2, so a fifth container inside another is
// refused.
constexpr std::size_t kMaxEntryDepth = 4;
// The attributes of a "not-recorder" interface name a product that is not the recorder.
constexpr std::uint16_t kOtherProductMask = 0xFFFF;

// One row joins the three forms of a write's outcome: WriteValue goes from outcome to name,
// ReadWrite from name to behaviour.
struct OutcomeName {
  RecordedWrite::Outcome outcome;
  std::string_view name;
  WriteBehaviour behaviour;
};
// The first row is also the name WriteValue falls back on for an outcome that has no row, so its
// position matters.
constexpr OutcomeName kOutcomes[] = {
    {RecordedWrite::Outcome::Completed, "completed", WriteBehaviour::Ok},
    {RecordedWrite::Outcome::Refused, "refused", WriteBehaviour::Refuse},
    {RecordedWrite::Outcome::Failed, "failed", WriteBehaviour::Fail},
    {RecordedWrite::Outcome::TimedOut, "timed-out", WriteBehaviour::Timeout},
    {RecordedWrite::Outcome::Stuck, "stuck", WriteBehaviour::Stuck},
};

// --- writing -------------------------------------------------------------------

// A path that is not UTF-8 cannot be a JSON string; its bytes keep it exact.
OrderedJson PathValue(const std::string& path) {
  if (IsValidUtf8(path)) return path;
  OrderedJson bytes = OrderedJson::array();
  // Where char is signed, byte 0xFF would otherwise be written as -1, which ReadPath refuses; the
  // cast makes it 255.
  for (char byte : path) bytes.push_back(static_cast<unsigned char>(byte));
  return bytes;
}

// The counterpart of ReadOpen. A sharing violation becomes "held" and loses its number, while
// other codes keep theirs, as in {"error": 5}. An interface that was never tried does not get this
// far, because EntryValue returns before it.
OrderedJson OpenValue(const InventoryInterface& entry) {
  using Open = InventoryInterface::Open;
  if (entry.open == Open::Ok) return "free";
  if (entry.open == Open::NotRecorder) return "not-recorder";
  if (entry.openError == kErrorSharingViolation) return "held";
  return OrderedJson{{"error", entry.openError}};
}

// Numbers instead of text, because a serial may hold unpaired surrogates that no UTF-8 string can
// carry: "AB" becomes [65,66].
OrderedJson UnitsValue(const std::u16string& serial) {
  OrderedJson units = OrderedJson::array();
  for (char16_t unit : serial) units.push_back(static_cast<unsigned>(unit));
  return units;
}

OrderedJson WriteValue(const RecordedWrite& write) {
  std::string_view name = kOutcomes[0].name;
  for (const OutcomeName& known : kOutcomes) {
    if (known.outcome == write.outcome) name = known.name;
  }
  return OrderedJson{{"outcome", name}, {"error", write.error}};
}

// An interface the inventory never examined tells nothing beyond its ids.
bool RecordedInFull(const InventoryInterface& entry) {
  // This also decides whether "path" is written, and the presence of "path" is how EntryReader
  // tells the two kinds of entry apart.
  return entry.namesRecorder && entry.open != InventoryInterface::Open::NotTried;
}

OrderedJson EntryValue(const InventoryInterface& entry, const RecordedWrite* write) {
  OrderedJson value = OrderedJson::object();
  // ReadIndex expects each entry's index to equal its position, so the text can be read back only
  // if the member indexes run 0, 1, 2 and so on.
  value["index"] = entry.memberIndex;
  value["vendor_id"] = UsbIdText(entry.pathVendorId);
  value["product_id"] = UsbIdText(entry.pathProductId);
  if (!RecordedInFull(entry)) return value;
  value["path"] = PathValue(entry.path);
  const std::string node = HidrawNodeOfPath(entry.path);
  // The node can be derived from the path; it is written for the reader's eye and compared with
  // the path again in CheckIdsOfPath.
  if (!node.empty()) value["node"] = node;
  if (!entry.port.empty()) value["port"] = entry.port;
  value["open"] = OpenValue(entry);
  if (entry.open == InventoryInterface::Open::Ok) {
    // Null records a serial number that could not be read, which differs from an empty array, a
    // serial number that was read and held nothing.
    value["serial"] = entry.serial ? UnitsValue(*entry.serial) : OrderedJson(nullptr);
    if (entry.reportLengths) {
      value["input_report_length"] = entry.reportLengths->inputReportByteLength;
      value["output_report_length"] = entry.reportLengths->outputReportByteLength;
    } else {
      // Takes the place of both lengths; ReadCapabilities refuses a document that has this beside
      // either of them.
      value["capabilities"] = "failed";
    }
  }
  if (write != nullptr) value["write"] = WriteValue(*write);
  return value;
}

// --- reading: refusals -------------------------------------------------------------

struct Refusal {
  std::string place;  // empty: the document as a whole
  // Continues the sentence the place begins, so it starts with a verb, as in "is missing".
  std::string problem;
};

// Text from the document, fit to stand in a message a terminal shows.
std::string SafeText(std::string_view text, std::size_t shown = 40) {
  std::string safe;
  // The limit counts bytes of input, not of output: 40 control characters come out as 160
  // characters and the dots.
  for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so that an escape shown in a message cannot be mistaken for
    // the same characters in the document. A line feed becomes \x0a and a backslash \x5c.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      safe.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      safe += escaped;
    }
  }
  if (text.size() > shown) safe += "...";
  return safe;
}

// Joins "interfaces[3]" and "open" to "interfaces[3].open". The field is escaped because
// CheckFields passes keys taken from the document.
std::string Place(const std::string& parent, std::string_view field) {
  return parent.empty() ? SafeText(field) : parent + "." + SafeText(field);
}

std::string Element(const std::string& parent, std::size_t index) {
  return parent + "[" + std::to_string(index) + "]";
}

// --- reading: one entry ----------------------------------------------------------

std::optional<std::uint64_t> Unsigned(const Json& value, std::uint64_t low, std::uint64_t high) {
  // The parser stores 5 as unsigned, -1 as a signed integer and 5.0 as a float, so this test
  // refuses the last two whatever the range. Both bounds are inclusive.
  if (!value.is_number_unsigned()) return std::nullopt;
  const std::uint64_t number = value.get<std::uint64_t>();
  if (number < low || number > high) return std::nullopt;
  return number;
}

// The type is tested first because get_ref throws on a value that is not a string.
bool IsText(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Takes exactly four digits, so "1b7" and "11B7" are both refused. "11b7" builds up as 1, 17, 283,
// 4535, which is 0x11B7; four digits cannot exceed 16 bits, so the final cast loses nothing.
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
  return static_cast<std::uint16_t>(id);
}

// A path the platform would never give, made up from the ids. Ids of the
// recorder are written in capitals so that the made-up path, like the
// original one, does not name the recorder.
std::string OtherMakersPath(std::uint16_t vendorId, std::uint16_t productId, std::size_t index) {
  // The index keeps the made-up paths of several such entries apart. Even with five digits the
  // text stays below 100 characters and is not cut.
  char path[128];
  std::snprintf(path, sizeof path, "\\\\?\\HID#VID_%04X&PID_%04X#8&7ec0d0ed&0&%04zu#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                static_cast<unsigned>(vendorId), static_cast<unsigned>(productId), index);
  return path;
}

// Checks one entry and copies it into a SimInterface. Each step returns nothing when it succeeds
// and a Refusal at the first problem, which ends the reading. The output may then be half filled,
// and FinishEntry drops it. An instance serves a single entry, but the set of paths is shared with
// the readers of earlier entries.
class EntryReader {
 public:
  EntryReader(const Json& entry, std::size_t index, std::set<std::string>& recorderPaths)
      : entry_(entry), index_(index), place_(Element("interfaces", index)), recorderPaths_(recorderPaths) {}

  std::optional<Refusal> Read(SimInterface& out) {
    if (!entry_.is_object()) return Refusal{place_, "needs an object"};
    // A path marks an interface that was recorded in full. Without one, the index and the two ids
    // are all the entry may hold.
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
      // Ids equal to the recorder's need a path that does not name it; with other ids the output's
      // path stays as it was.
      if (vendorId == RecorderVendorId && productId == RecorderProductId) {
        out.path = OtherMakersPath(vendorId, productId, index_);
      }
      return std::nullopt;
    }
    return ReadRecorder(vendorId, productId, out);
  }

 private:
  Refusal At(std::string_view field, std::string problem) const { return {Place(place_, field), std::move(problem)}; }

  std::optional<Refusal> CheckFields(bool recorder) const {
    // The second set holds all the known fields, so a new field must be added there, and here too
    // if it fits an entry without a path. A known field in the wrong kind of entry gets a message
    // of its own: "serial" without "path" is told as misplaced, not as unknown.
    static const std::set<std::string, std::less<>> kOthers = {"index", "vendor_id", "product_id"};
    static const std::set<std::string, std::less<>> kRecorders = {
        "index", "vendor_id", "product_id", "path", "node", "port", "open", "serial",
        "input_report_length", "output_report_length", "capabilities", "write"};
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
    // With both bounds equal, a single number passes: the third entry needs 2.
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

  // Takes both forms PathValue writes, a string or an array of bytes, and appends to a path the
  // caller passes in empty. The checks after the two branches hold for both forms.
  std::optional<Refusal> ReadPath(std::string& path) const {
    const Json& value = entry_.at("path");
    if (value.is_string()) {
      path = value.get<std::string>();
    } else if (value.is_array()) {
      // Refuses an overlong array before its bytes are copied; the same test after the branches is
      // there for the string form.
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
    if (path.find('\0') != std::string::npos) return At("path", "holds a NUL byte");
    if (!PathNamesRecorder(path)) return At("path", "needs a path that names the recorder (vid_11b7&pid_2011)");
    // Comes last so that only a path that passed the other checks is remembered. The set belongs
    // to RecordingSax, which is why a const method can change it.
    if (!recorderPaths_.insert(path).second) return At("path", "repeats the path of an earlier interface");
    return std::nullopt;
  }

  // The ids and the node repeat what the path says, so a document edited in one place but not the
  // other is refused here. It needs the path ReadPath has accepted.
  std::optional<Refusal> CheckIdsOfPath(const std::string& path, std::uint16_t vendorId, std::uint16_t productId) const {
    std::uint16_t pathVendorId = 0;
    std::uint16_t pathProductId = 0;
    IdsOfPath(path, pathVendorId, pathProductId);
    if (vendorId != pathVendorId) return At("vendor_id", "differs from the id the path carries (" + UsbIdText(pathVendorId) + ")");
    if (productId != pathProductId) {
      return At("product_id", "differs from the id the path carries (" + UsbIdText(pathProductId) + ")");
    }
    const auto node = entry_.find("node");
    if (node != entry_.end()) {
      const std::string named = HidrawNodeOfPath(path);
      // An empty name means the path carries no hidraw node, and then a "node" field of whatever
      // value is refused.
      if (named.empty() || !node->is_string() || node->get_ref<const std::string&>() != named) {
        return At("node", named.empty() ? "stands beside a path that names no hidraw node"
                                        : "differs from the node the path names (" + named + ")");
      }
    }
    return std::nullopt;
  }

  // How the opens went; true when the interface opened.
  std::optional<Refusal> ReadOpen(SimInterface& out, bool& opened) const {
    const auto found = entry_.find("open");
    if (found == entry_.end()) return At("open", "is missing");
    const Json& open = *found;
    // "free" changes nothing in the output; the flag tells ReadRecorder which fields must follow
    // and which must not.
    opened = IsText(open, "free");
    if (opened) return std::nullopt;
    if (IsText(open, "held")) {
      out.heldBy = Hold::Exclusive;
    } else if (IsText(open, "not-recorder")) {
      // Flipping all 16 bits gives an id that cannot equal the recorder's: 0x2011 would become
      // 0xDFEE. The path goes on naming the recorder while the attributes do not. ReadRecorder
      // must set the product id before this runs, or it would overwrite the change.
      out.productId = RecorderProductId ^ kOtherProductMask;
    } else if (open.is_object() && open.size() == 1 && open.contains("error")) {
      // The size and the key were tested above: a const object must not be indexed with a key it
      // lacks, and an extra field beside "error" is refused.
      const auto code = Unsigned(open["error"], 1, 0xFFFFFFFFu);
      if (!code) return At("open.error", "needs a platform code from 1 to 4294967295");
      out.openError = static_cast<std::uint32_t>(*code);
    } else {
      return At("open", "needs \"free\", \"held\", \"not-recorder\" or {\"error\": CODE}");
    }
    return std::nullopt;
  }

  std::optional<Refusal> ReadPort(SimInterface& out) const {
    const auto found = entry_.find("port");
    // A port is optional. One that is kept makes FinishEntry note the entry, and CheckFormat then
    // asks for version 2.
    if (found == entry_.end()) return std::nullopt;
    if (!found->is_string() || !IsKeptPort(found->get_ref<const std::string&>())) {
      return At("port", "needs a text of 1 to 256 characters from '!' to '~'");
    }
    out.port = found->get<std::string>();
    return std::nullopt;
  }

  std::optional<Refusal> ReadSerial(SimInterface& out) const {
    const auto found = entry_.find("serial");
    if (found == entry_.end()) return At("serial", "is missing");
    // The null that EntryValue writes for a failed read; the simulated device fails the same read.
    // An empty array passes the checks below and gives an empty serial number.
    if (found->is_null()) {
      out.serialReadFails = true;
      return std::nullopt;
    }
    if (!found->is_array()) return At("serial", "needs an array of UTF-16 code units, or null");
    if (found->size() > kMaxSerialUnits) return At("serial", "holds more than 126 units");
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

  // Accepts either both lengths or "failed", never a mixture. Without "capabilities" both lengths
  // are required.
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

  // These values are recorded from an interface that opened, so beside any other "open" they
  // contradict it.
  std::optional<Refusal> CheckNotOpened() const {
    for (std::string_view field : {"serial", "input_report_length", "output_report_length", "capabilities"}) {
      if (entry_.contains(field)) return At(field, "belongs only to an interface that opened (open is \"free\")");
    }
    return std::nullopt;
  }

  // Optional, and accepted whether or not the interface opened. The error code may be left out;
  // when present its range is checked, but the simulated interface gets the behaviour alone.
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
    for (const OutcomeName& candidate : kOutcomes) {
      // The pointer leads into the constant table, so it stays good after the loop.
      if (IsText(*outcome, candidate.name)) known = &candidate;
    }
    if (known == nullptr) return At("write.outcome", "needs completed, refused, failed, timed-out or stuck");
    const auto error = found->find("error");
    if (error != found->end() && !Unsigned(*error, 0, 0xFFFFFFFFu)) {
      return At("write.error", "needs a platform code from 0 to 4294967295");
    }
    out.write = known->behaviour;
    return std::nullopt;
  }

  // The order matters: the path comes first because the ids and the node are compared with it, the
  // ids are set before ReadOpen may change one, and how the open went decides which of the later
  // fields are required or refused.
  std::optional<Refusal> ReadRecorder(std::uint16_t vendorId, std::uint16_t productId, SimInterface& out) const {
    std::string path;
    if (auto refusal = ReadPath(path)) return refusal;
    if (auto refusal = CheckIdsOfPath(path, vendorId, productId)) return refusal;
    out.vendorId = RecorderVendorId;
    out.productId = RecorderProductId;
    // Must come before the next line, which moves the path away.
    out.interfaceNumber = InterfaceNumberOfPath(path);
    out.path = std::move(path);
    if (auto refusal = ReadPort(out)) return refusal;
    bool opened = false;
    if (auto refusal = ReadOpen(out, opened)) return refusal;
    if (opened) {
      if (auto refusal = ReadSerial(out)) return refusal;
      if (auto refusal = ReadCapabilities(out)) return refusal;
    } else if (auto refusal = CheckNotOpened()) {
      return refusal;
    }
    return ReadWrite(out);
  }

  // A reference, so the tree must outlive the reader; FinishEntry creates, uses and drops the
  // reader before it clears the tree.
  const Json& entry_;
  const std::size_t index_;
  const std::string place_;
  std::set<std::string>& recorderPaths_;
};

// --- reading: the document ----------------------------------------------------------

// Reads the document as it streams by: the top level by hand, each interface
// entry as a small tree of its own that is read and dropped at its end, so
// that memory follows one entry, not the whole document.
class RecordingSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The callbacks answer the parser: true goes on, false ends the parse. Scalars all pass through
  // Value and brackets through Open and Close, so the rules about position stand in those three
  // and in key.
  bool null() { return Value(Json(nullptr)); }
  bool boolean(bool value) { return Value(Json(value)); }
  bool number_integer(number_integer_t value) { return Value(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return Value(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return Value(Json(value)); }
  bool string(string_t& value) { return Value(Json(std::move(value))); }
  bool binary(binary_t&) { return Stop({}, "is not JSON text"); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(string_t& key);
  // Called for bad syntax, not when a callback has returned false, so a document ends with either
  // a syntax position or a refusal, not both.
  bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
    syntaxPosition_ = position;
    syntaxReason_ = error.what();
    return false;
  }

  std::optional<std::size_t> syntaxPosition() const { return syntaxPosition_; }
  const std::string& syntaxReason() const { return syntaxReason_; }
  const std::optional<Refusal>& refusal() const { return refusal_; }
  const std::optional<Refusal>& entryRefusal() const { return entryRefusal_; }
  const std::optional<Json>& format() const { return format_; }
  const std::optional<Json>& version() const { return version_; }
  bool sawInterfaces() const { return sawInterfaces_; }
  // The first entry read with a port, which a version 1 document cannot hold.
  std::optional<std::size_t> firstPortEntry() const { return firstPortEntry_; }
  // Not const, so that ReadDocument can move the result out.
  std::vector<SimInterface>& interfaces() { return interfaces_; }

 private:
  // The position in the document: Root inside the outer object, Interfaces inside its array, Entry
  // inside an interface at whatever depth. Open leads inwards and Close back out. An entry that is
  // a bare scalar is handled without leaving Interfaces.
  enum class Where { Start, Root, Interfaces, Entry, Done };

  // Returns false so that a callback can record the refusal and end the parse in one statement.
  bool Stop(std::string place, std::string problem) {
    refusal_ = Refusal{std::move(place), std::move(problem)};
    return false;
  }
  // Names the entry being read. With 3 entries kept and 2 skipped, the current one is
  // interfaces[5].
  std::string EntryPlace() const { return Element("interfaces", interfaces_.size() + skipped_); }

  bool Value(Json value);
  bool Open(Json container);
  bool Close();
  bool AddToEntry(Json value, bool container);
  bool BeginEntry(Json value);
  void FinishEntry();

  Where where_ = Where::Start;
  // The top-level key last seen; Value and Open use it to tell whose value has arrived.
  std::string rootKey_;
  std::set<std::string> rootKeys_;
  std::optional<Json> format_;
  std::optional<Json> version_;
  bool sawInterfaces_ = false;

  Json entry_;
  // The open containers, from the entry itself to the innermost. The pointers lead into entry_ and
  // stay valid because only the innermost container grows: when an array moves its elements, none
  // of those elements is still on the stack.
  std::vector<Json*> entryStack_;
  std::string entryKey_;
  // Counts the entry and the values inside it at every depth, but not the keys.
  std::size_t entryValues_ = 0;

  std::vector<SimInterface> interfaces_;
  std::size_t skipped_ = 0;  // entries after the first that could not be read
  std::optional<std::size_t> firstPortEntry_;
  std::set<std::string> recorderPaths_;
  // The first entry that could not be read. Unlike refusal_, it does not end the parse;
  // ReadDocument tells it after the format has been checked.
  std::optional<Refusal> entryRefusal_;
  std::optional<Refusal> refusal_;
  std::optional<std::size_t> syntaxPosition_;
  std::string syntaxReason_;
};

bool RecordingSax::key(string_t& key) {
  if (where_ == Where::Entry) {
    Json* object = entryStack_.back();
    // Needed because storing a repeated key in the tree would silently replace the earlier value.
    // Keys occur only in objects, so the innermost container is one here.
    if (object->contains(key)) return Stop(EntryPlace() + "." + SafeText(key), "appears twice");
    entryKey_ = std::move(key);
    return true;
  }
  if (key != "format" && key != "version" && key != "interfaces") return Stop(SafeText(key), "is not a known field");
  // The key is one of the three known names by now, so it can stand in the message without being
  // escaped.
  if (!rootKeys_.insert(key).second) return Stop(key, "appears twice");
  rootKey_ = std::move(key);
  return true;
}

bool RecordingSax::Value(Json value) {
  switch (where_) {
    case Where::Start:
      return Stop({}, "needs a JSON object with format, version and interfaces");
    case Where::Root:
      // A scalar for "format" or "version" is stored whatever its type; CheckFormat judges it once
      // the whole document has been read.
      if (rootKey_ == "interfaces") return Stop(rootKey_, "needs an array");
      (rootKey_ == "format" ? format_ : version_) = std::move(value);
      return true;
    case Where::Interfaces:
      // A bare scalar in the array still counts as an entry, begun and finished at once, and
      // EntryReader refuses it because it is no object.
      if (!BeginEntry(std::move(value))) return false;
      FinishEntry();
      return true;
    case Where::Entry:
      return AddToEntry(std::move(value), false);
    case Where::Done:
      break;
  }
  return Stop({}, "goes on after its end");
}

bool RecordingSax::Open(Json container) {
  switch (where_) {
    case Where::Start:
      if (!container.is_object()) return Stop({}, "needs a JSON object with format, version and interfaces");
      where_ = Where::Root;
      return true;
    case Where::Root:
      // An object or array can be neither a known format nor a known version, so it gets the
      // message CheckFormat gives for a wrong value.
      if (rootKey_ != "interfaces") return Stop(rootKey_, "names an unknown format version");
      if (!container.is_array()) return Stop(rootKey_, "needs an array");
      sawInterfaces_ = true;
      where_ = Where::Interfaces;
      return true;
    case Where::Interfaces:
      if (!BeginEntry(std::move(container))) return false;
      // Entries that are arrays are gathered as well; EntryReader refuses them when they end.
      entryStack_.push_back(&entry_);
      where_ = Where::Entry;
      return true;
    case Where::Entry:
      return AddToEntry(std::move(container), true);
    case Where::Done:
      break;
  }
  return Stop({}, "goes on after its end");
}

bool RecordingSax::Close() {
  switch (where_) {
    case Where::Entry:
      entryStack_.pop_back();
      // An empty stack means the entry itself has ended. Closing its "serial" array, for instance,
      // leaves the entry on the stack, and reading goes on inside it.
      if (entryStack_.empty()) {
        FinishEntry();
        where_ = Where::Interfaces;
      }
      return true;
    case Where::Interfaces:
      where_ = Where::Root;
      return true;
    case Where::Root:
      where_ = Where::Done;
      return true;
    default:
      return Stop({}, "is not JSON text");
  }
}

bool RecordingSax::BeginEntry(Json value) {
  // Skipped entries count too, so the limit holds even after an entry has been refused.
  if (interfaces_.size() + skipped_ >= kMaxRecordedInterfaces) {
    return Stop("interfaces", "holds more than 65536 interfaces");
  }
  entry_ = std::move(value);
  // The entry itself is the first value counted.
  entryValues_ = 1;
  return true;
}

// Both limits are tested before the value is stored. A path of 5000 bytes passes here and is
// refused by ReadPath as too long; one of 9000 bytes already ends the parse here.
bool RecordingSax::AddToEntry(Json value, bool container) {
  if (++entryValues_ > kMaxEntryValues) return Stop(EntryPlace(), "holds more than 8192 values");
  if (container && entryStack_.size() >= kMaxEntryDepth) return Stop(EntryPlace(), "nests deeper than 4 levels");
  Json* parent = entryStack_.back();
  Json* added = nullptr;
  if (parent->is_array()) {
    parent->push_back(std::move(value));
    added = &parent->back();
  } else {
    // This replaces nothing, because key() has refused a key the object already holds.
    added = &((*parent)[entryKey_] = std::move(value));
  }
  // Later values go into this container until Close takes it off the stack.
  if (container) entryStack_.push_back(added);
  return true;
}

// After the first entry that cannot be read, the rest are only counted: the
// whole document is still read so that a format it does not know is told first.
void RecordingSax::FinishEntry() {
  if (!entryRefusal_) {
    SimInterface device;
    // Whatever serial number a new SimInterface starts with must not pass for a recorded one.
    device.serial.clear();
    // While no entry has been refused none has been skipped, so the number of kept interfaces is
    // this entry's index.
    entryRefusal_ = EntryReader(entry_, interfaces_.size(), recorderPaths_).Read(device);
    if (!entryRefusal_) {
      if (!device.port.empty() && !firstPortEntry_) firstPortEntry_ = interfaces_.size();
      interfaces_.push_back(std::move(device));
    }
  }
  // Counts the refused entry as well as those after it, which keeps EntryPlace and the limit in
  // BeginEntry right.
  if (entryRefusal_) ++skipped_;
  entry_ = Json();
}

// --- reading: messages -------------------------------------------------------------

// "line L, column C" of the byte the parser stopped at (it counts the bytes
// read, that byte included).
std::string LineAndColumn(std::string_view document, std::size_t position) {
  const std::size_t at = std::min(position == 0 ? 0 : position - 1, document.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (document[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
}

// The parser's own words, without its prefix and without the bytes it read.
std::string SyntaxReason(const std::string& what) {
  std::string reason = what;
  const std::size_t dash = reason.find(" - ");
  if (dash != std::string::npos) {
    reason = reason.substr(dash + 3);
  } else if (const std::size_t colon = reason.rfind(": "); colon != std::string::npos) {
    reason = reason.substr(colon + 2);
  }
  const std::size_t lastRead = reason.find("; last read");
  if (lastRead != std::string::npos) reason.resize(lastRead);
  std::string safe = SafeText(reason, 100);
  return safe.empty() ? "is not JSON" : "is not JSON: " + safe;
}

// Builds messages such as "set.json: interfaces[3].open: is missing"; with an empty place the
// problem follows the source directly.
SimSetParse Refused(const std::string& source, const Refusal& refusal) {
  SimSetParse result;
  result.error = source + ": " + (refusal.place.empty() ? "" : refusal.place + ": ") + refusal.problem;
  return result;
}

// Runs after the whole document has been read, because JSON keys may come in any order and
// "version" may stand after the interfaces it governs.
std::optional<Refusal> CheckFormat(const RecordingSax& sax) {
  if (!sax.format()) return Refusal{"format", "is missing"};
  if (!IsText(*sax.format(), kFormat)) return Refusal{"format", "names an unknown format version"};
  if (!sax.version()) return Refusal{"version", "is missing"};
  if (!Unsigned(*sax.version(), kOldestVersion, kVersion)) return Refusal{"version", "names an unknown format version"};
  // The conversion cannot throw, since the test above has shown the version to be an unsigned
  // number.
  if (sax.firstPortEntry() && sax.version()->get<std::uint64_t>() < kVersion) {
    return Refusal{Element("interfaces", *sax.firstPortEntry()) + ".port", "needs format version 2"};
  }
  if (!sax.sawInterfaces()) return Refusal{"interfaces", "is missing"};
  return std::nullopt;
}

SimSetParse ReadDocument(std::string_view document, const std::string& source) {
  // Tested before parsing, so an oversized document costs no work.
  if (document.size() > kMaxRecordingBytes) return Refused(source, {{}, "is larger than 16 MiB"});
  RecordingSax sax;
  const bool parsed = Json::sax_parse(document, &sax);
  // The order decides which problem is told: bad syntax, then whatever ended the parse, then the
  // format and version, and last the first entry that could not be read. A document of an unknown
  // version is thus told as such, not blamed for an entry this code does not understand.
  if (sax.syntaxPosition()) {
    return Refused(source, {LineAndColumn(document, *sax.syntaxPosition()), SyntaxReason(sax.syntaxReason())});
  }
  if (sax.refusal()) return Refused(source, *sax.refusal());
  if (!parsed) return Refused(source, {{}, "is not JSON"});
  if (auto refusal = CheckFormat(sax)) return Refused(source, *refusal);
  if (sax.entryRefusal()) return Refused(source, *sax.entryRefusal());
  SimSetParse result;
  result.ok = true;
  result.interfaces = std::move(sax.interfaces());
  return result;
}

}  // namespace

// Writes the outer frame by hand and lets the library print the entries, so that each interface
// takes one line and two recordings can be compared line by line.
std::string WriteRecording(const Inventory& inventory, const std::map<std::uint32_t, RecordedWrite>& writes) {
  std::string document =
      "{\n  \"format\": \"vexa-device-set\",\n  \"version\": " + std::to_string(kVersion) + ",\n  \"interfaces\": [";
  const char* separator = "\n    ";
  for (const InventoryInterface& entry : inventory.interfaces) {
    // Writes are keyed by member index; an interface without one gets no "write" field.
    const auto write = writes.find(entry.memberIndex);
    document += separator;
    document += EntryValue(entry, write == writes.end() ? nullptr : &write->second).dump(-1, ' ', true);
    separator = ",\n    ";
  }
  // Without interfaces the brackets close at once, as "[]".
  document += inventory.interfaces.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return document;
}

// Turns an exception thrown while reading into a result with an error text, so callers have one
// way to learn of failure. Running out of memory has a message of its own, and its handler must
// stand before the general one.
SimSetParse ParseRecording(std::string_view document, const std::string& source) {
  try {
    return ReadDocument(document, source);
  } catch (const std::bad_alloc&) {
    return Refused(source, {{}, "could not be read (out of memory)"});
  } catch (...) {
    return Refused(source, {{}, "could not be read"});
  }
}

}  // namespace vexa::sim
