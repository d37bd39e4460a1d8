/*
 * Puts whole pieces of text on the output or error stream, one at a time under mutex_ and flushed
 * at once. The same mutex guards boardErrors_, which while set silences Operator and diverts
 * Error.
 */
#include "cli/Terminal.h"

#include <algorithm>
#include <ostream>

#include "cli/DeviceText.h"

namespace vexa::cli {

std::string Dump(const Json& value) {
  // The -1 keeps the JSON on one line, which JsonLine relies on to write one value per line.
  return EscapeDelAndC1InJson(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Terminal::Operator(const std::string& text) {
  std::string lines = text;
  lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
  const std::lock_guard lock(mutex_);
  if (boardErrors_) return;
  (json_ ? environment_.err : environment_.out) << lines << std::flush;
}

void Terminal::Result(const std::string& text) {
  const std::lock_guard lock(mutex_);
  environment_.out << text << std::flush;
}

void Terminal::JsonLine(const Json& value) {
  const std::string line = Dump(value) + "\n";
  const std::lock_guard lock(mutex_);
  environment_.out << line << std::flush;
}

void Terminal::Error(const std::string& text) {
  std::function<void(const std::string&)> toBoard;
  {
    const std::lock_guard lock(mutex_);
    if (!boardErrors_) {
      environment_.err << "vexa-update: " << text << "\n" << std::flush;
      return;
    }
    // Copied so that the call can run unlocked while EndBoard clears the member. EndBoard does not
    // wait for such a call, so whatever the function refers to must outlive it.
    toBoard = boardErrors_;
  }
  // Outside the lock: the board draws itself through Draw.
  toBoard("vexa-update: " + text);
}

void Terminal::ShowBoard(std::function<void(const std::string&)> errors) {
  const std::lock_guard lock(mutex_);
  boardErrors_ = std::move(errors);
}

void Terminal::EndBoard() {
  const std::lock_guard lock(mutex_);
  boardErrors_ = nullptr;
}

void Terminal::Draw(const std::string& drawing) {
  const std::lock_guard lock(mutex_);
  environment_.out << drawing << std::flush;
}

bool Terminal::OutputBroken() {
  const std::lock_guard lock(mutex_);
  // A failed write leaves the stream's state bad until it is cleared, so asking now and then still
  // notices it.
  return !environment_.out.good();
}

}  // namespace vexa::cli
