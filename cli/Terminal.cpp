/*
 * Writes each piece of text under one lock and flushes it at once, so pieces from attempts running
 * together never mix.
 */
#include "cli/Terminal.h"

#include <algorithm>
#include <ostream>

#include "cli/DeviceText.h"

namespace vexa::cli {

std::string Dump(const Json& value) {
  return EscapeDelAndC1InJson(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Terminal::Operator(const std::string& text) {
  // Text arrives with the pane's line ends: "interrupted.\r\n" goes out as "interrupted.\n".
  std::string lines = text;
  lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
  const std::lock_guard lock(mutex_);
  (json_ ? environment_.err : environment_.out) << lines << std::flush;
}

void Terminal::Result(const std::string& text) {
  const std::lock_guard lock(mutex_);
  environment_.out << text << std::flush;
}

void Terminal::JsonLine(const Json& value) {
  // Built before the lock is taken, so other writers don't wait for the JSON.
  const std::string line = Dump(value) + "\n";
  const std::lock_guard lock(mutex_);
  environment_.out << line << std::flush;
}

void Terminal::Error(const std::string& text) {
  const std::lock_guard lock(mutex_);
  environment_.err << "vexa-update: " << text << "\n" << std::flush;
}

bool Terminal::OutputBroken() {
  const std::lock_guard lock(mutex_);
  // Only the output counts here; a failed error stream is not reported.
  return !environment_.out.good();
}

}  // namespace vexa::cli
