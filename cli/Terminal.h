#pragma once
// Where a command's words go: the operator's lines to the output in text
// mode and to the error stream in JSON mode, where the output carries only
// JSON; results to the output; errors, prefixed, to the error stream.

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>

#include "cli/Cli.h"

namespace vexa::cli {

using Json = nlohmann::json;

// JSON text of a value. Device text can never make the writer throw: it is
// valid UTF-8 by construction, and anything else would be replaced, not
// refused. Every control comes out escaped, C1 and DEL included.
std::string Dump(const Json& value);

class Terminal {
 public:
  Terminal(const CliEnvironment& environment, bool json) : environment_(environment), json_(json) {}

  // Operator text as the dialog's pane would receive it, with the line ends
  // of a terminal.
  void Operator(const std::string& text);
  void Result(const std::string& text);
  void JsonLine(const Json& value);
  void Error(const std::string& text);
  bool json() const { return json_; }
  bool OutputBroken();

  // While a board shows the bench (program --each on a terminal), operator
  // text is not written (the board tells it) and errors go to `errors`;
  // Draw writes the board's drawings as they are.
  void ShowBoard(std::function<void(const std::string&)> errors);
  void EndBoard();
  void Draw(const std::string& drawing);

 private:
  const CliEnvironment& environment_;
  bool json_;
  std::function<void(const std::string&)> boardErrors_;  // set while a board shows
  // Attempts running at once write through one terminal: each piece of text
  // goes out whole.
  std::mutex mutex_;
};

}  // namespace vexa::cli
