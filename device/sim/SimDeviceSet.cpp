/*
 * Parses the text form of a simulated device set into SimInterface values. ParseSimulatedSet
 * splits the text into items and the items into fields, and ApplyField changes one setting of the
 * interface being built per field, reporting a problem as text. The first problem ends the parse
 * with an error that names item and field, and no interfaces are returned.
 */
#include "device/sim/SimDeviceSet.h"

#include <charconv>
#include <optional>
#include <utility>

#include "device/TextEncoding.h"

namespace vexa::sim {
namespace {

// Keeps empty parts and returns at least one: "a;;b" gives "a", "" and "b", and an empty text
// gives one empty part. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base = 10) {
  Number value{};
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, base);
  // The whole text must be the number: "12x" stops before the end and is rejected, as is a value
  // too large for Number. from_chars takes no leading space or plus sign, and no "0x" in base 16.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> ParseUsbId(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  return ParseNumber<std::uint16_t>(text, 16);
}

std::optional<WriteBehaviour> ParseWrite(std::string_view text, std::uint32_t& slowMs) {
  if (text == "ok") return WriteBehaviour::Ok;
  if (text == "refuse") return WriteBehaviour::Refuse;
  if (text == "fail") return WriteBehaviour::Fail;
  if (text == "timeout") return WriteBehaviour::Timeout;
  if (text == "stuck") return WriteBehaviour::Stuck;
  // Both forms store their time in the same slowMs: "late:250" sets it to 250 and returns Late. If
  // the number does not parse, slowMs is left alone and the result is nullopt.
  for (const auto& [prefix, behaviour] : {std::pair{std::string_view("slow:"), WriteBehaviour::Slow},
                                          std::pair{std::string_view("late:"), WriteBehaviour::Late}}) {
    if (text.substr(0, prefix.size()) != prefix) continue;
    if (auto ms = ParseNumber<std::uint32_t>(text.substr(prefix.size()))) {
      slowMs = *ms;
      return behaviour;
    }
  }
  return std::nullopt;
}

// Applies one field to `device`; returns what was wrong, or empty.
std::string ApplyField(std::string_view field, SimInterface& device) {
  const std::size_t equals = field.find('=');
  // The first '=' splits the field, so "serial=A=B" has the value "A=B". Without one, npos makes
  // the whole field the name.
  const std::string_view name = field.substr(0, equals);
  const std::string_view value = equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
  const bool hasValue = equals != std::string_view::npos;

  auto flag = [&](bool& target) -> std::string {
    if (hasValue) return "takes no value";
    target = true;
    return {};
  };
  if (name == "noserial") return flag(device.serialReadFails);
  if (name == "nocaps") return flag(device.capabilitiesFail);
  // Comes after the two flags, the only fields without a value. "serial=" passes, since an empty
  // value is still a value.
  if (!hasValue) return "needs a value (NAME=VALUE)";

  if (name == "serial") {
    if (!IsValidUtf8(value)) return "is not valid UTF-8";
    device.serial = Utf16FromUtf8(value);
  } else if (name == "vid" || name == "pid") {
    auto id = ParseUsbId(value);
    if (!id) return "needs four hexadecimal digits";
    (name == "vid" ? device.vendorId : device.productId) = *id;
  } else if (name == "mi") {
    auto number = ParseNumber<int>(value);
    if (!number || *number < 0 || *number > 255) return "needs an interface number from 0 to 255";
    device.interfaceNumber = *number;
  } else if (name == "port") {
    // Taken as a platform would report it, odd text included: what the
    // inventory keeps of it is the inventory's to decide.
    if (!IsValidUtf8(value)) return "is not valid UTF-8";
    device.port = std::string(value);
  } else if (name == "held") {
    if (value == "exclusive")
      device.heldBy = Hold::Exclusive;
    else if (value == "shared")
      device.heldBy = Hold::Shared;
    else
      return "needs exclusive or shared";
  } else if (name == "in" || name == "out") {
    // The upper limit needs no check of its own: parsing as a 16-bit number already rejects 65536.
    auto length = ParseNumber<std::uint16_t>(value);
    if (!length) return "needs a byte length from 0 to 65535";
    (name == "in" ? device.inputReportLength : device.outputReportLength) = *length;
  } else if (name == "write") {
    auto behaviour = ParseWrite(value, device.slowMs);
    if (!behaviour) return "needs ok, refuse, fail, timeout, stuck, slow:MS or late:MS";
    device.write = *behaviour;
  } else if (name == "open") {
    constexpr std::string_view kSlow = "slow:";
    constexpr std::string_view kError = "error:";
    if (value.substr(0, kError.size()) == kError) {
      auto code = ParseNumber<std::uint32_t>(value.substr(kError.size()));
      // Zero is refused because the bus reads an openError of 0 as no error at all.
      if (!code || *code == 0) return "needs error:CODE with a code from 1";
      device.openError = *code;
      return {};
    }
    auto ms =
        value.substr(0, kSlow.size()) == kSlow ? ParseNumber<std::uint32_t>(value.substr(kSlow.size())) : std::nullopt;
    if (!ms) return "needs slow:MS or error:CODE";
    device.openDelayMs = *ms;
  } else if (name == "unplug") {
    auto opens = ParseNumber<unsigned>(value);
    // Zero is refused because the bus takes an unplugAfterOpens of 0 to mean that the interface
    // stays.
    if (!opens || *opens == 0) return "needs a number of opens from 1";
    device.unplugAfterOpens = *opens;
  } else if (name == "arrive") {
    constexpr std::uint32_t kLatestArrivalMs = 86400000;  // a day
    auto ms = ParseNumber<std::uint32_t>(value);
    // Zero is allowed and differs from leaving the field out: the interface still starts absent
    // and has to arrive.
    if (!ms || *ms > kLatestArrivalMs) return "needs a time in milliseconds from 0 to 86400000";
    device.arriveAtMs = *ms;
  } else {
    return "is not a known field";
  }
  return {};
}

}  // namespace

SimSetParse ParseSimulatedSet(std::string_view set) {
  SimSetParse result;
  const std::vector<std::string_view> items = Split(set, ';');
  for (std::size_t i = 0; i < items.size(); ++i) {
    SimInterface device;
    // An item that names no serial number gets an empty one, whatever SimInterface starts with.
    device.serial.clear();
    // Splitting an empty item would give one empty field, which ApplyField rejects. A stray comma
    // inside an item does give such a field and is an error.
    if (!items[i].empty()) {
      for (std::string_view field : Split(items[i], ',')) {
        const std::string problem = ApplyField(field, device);
        if (!problem.empty()) {
          // Items are counted from 1 in the message.
          result.error =
              "simulated set, item " + std::to_string(i + 1) + ", field '" + std::string(field) + "': " + problem;
          result.interfaces.clear();
          return result;
        }
      }
    }
    result.interfaces.push_back(std::move(device));
  }
  // Set only once all items have parsed. An empty set text is one empty item, and so yields one
  // interface with defaults.
  result.ok = true;
  return result;
}

std::vector<SimInterface> DefaultSimulatedSet() {
  SimInterface recorder;
  recorder.serial = u"SIM0001";
  return {recorder};
}

}  // namespace vexa::sim
