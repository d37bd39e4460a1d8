/*
 * Chooses a loader by the text's first character; file access is left to the caller's reader and
 * the checking to the two parsers.
 */
#include "device/sim/SimulatedSetSource.h"

#include "device/sim/DeviceRecording.h"

namespace vexa::sim {
namespace {

SimSetParse LoadRecording(const std::string& file, const WholeFileReader& read) {
  std::string document, reason;
  if (!read(file, kMaxRecordingBytes, document, reason)) {
    return {false, {}, "cannot read the recording " + file + ": " + reason};
  }
  return ParseRecording(document, file);
}

}  // namespace

SimSetParse LoadSimulatedSet(const std::string& text, const WholeFileReader& read) {
  if (text.empty()) return {true, DefaultSimulatedSet(), {}};
  // The empty text is handled above because front() needs a character.
  if (text.front() == '@') return LoadRecording(text.substr(1), read);
  return ParseSimulatedSet(text);
}

}  // namespace vexa::sim
