#pragma once
// What the recording's writer, its entry reader and its document reader
// share: the format's names and bounds, the write outcomes' names, and how a
// refusal names its place. Internal to device/sim/; the format itself is
// described in DeviceRecording.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "device/sim/DeviceRecording.h"

namespace vexa::sim::recording {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::string_view kFormat = "vexa-device-set";
inline constexpr std::uint64_t kVersion = 3;
// The first versions, without ports (1) and with Windows paths only (2), are still read.
inline constexpr std::uint64_t kOldestVersion = 1;
// Far above what a written entry holds (a path as bytes is the largest);
// keeps one hostile entry from filling memory.
inline constexpr std::size_t kMaxEntryValues = 8192;
inline constexpr std::size_t kMaxEntryDepth = 4;
// The attributes of a "not-recorder" interface name a product that is not the recorder.
inline constexpr std::uint16_t kOtherProductMask = 0xFFFF;

struct OutcomeName {
  RecordedWrite::Outcome outcome;
  std::string_view name;
  WriteBehaviour behaviour;
};
inline constexpr OutcomeName kOutcomes[] = {
    {RecordedWrite::Outcome::Completed, "completed", WriteBehaviour::Ok},
    {RecordedWrite::Outcome::Refused, "refused", WriteBehaviour::Refuse},
    {RecordedWrite::Outcome::Failed, "failed", WriteBehaviour::Fail},
    {RecordedWrite::Outcome::TimedOut, "timed-out", WriteBehaviour::Timeout},
    {RecordedWrite::Outcome::Stuck, "stuck", WriteBehaviour::Stuck},
    {RecordedWrite::Outcome::Late, "late", WriteBehaviour::Late},
};

struct Refusal {
  std::string place;  // empty: the document as a whole
  std::string problem;
};

// Text from the document, fit to stand in a message a terminal shows: at
// most `shown` bytes, every byte outside printable ASCII (and the backslash)
// as \xHH.
std::string SafeText(std::string_view text, std::size_t shown = 40);

// "parent.field" and "parent[index]", the places refusals name.
std::string Place(const std::string& parent, std::string_view field);
std::string Element(const std::string& parent, std::size_t index);

// The value as a number from low to high; nothing for anything else.
std::optional<std::uint64_t> Unsigned(const Json& value, std::uint64_t low, std::uint64_t high);

bool IsText(const Json& value, std::string_view text);

}  // namespace vexa::sim::recording
