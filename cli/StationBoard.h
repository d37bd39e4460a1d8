#pragma once
// program --each's station board: what an operator reads at a glance on a
// terminal. One row per port the bench has seen (or per recorder that names
// no port), in the order of their ports, each with its state; the totals,
// the rate per hour and, with --target, how many are left; the latest few
// messages. It is drawn again in place, as a whole screen, each time a row
// changes or a second passes, and fits the terminal it is given.
//
// The board keeps no device: the bench tells it what happens, from any
// thread. Drawing goes through the writer it is given.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"

namespace vexa::cli {

enum class RowState {
  Waiting,       // nothing plugged in there now
  Programming,   // an attempt runs
  Programmed,    // at `when`
  NotAgain,      // the log or this run programmed it at `when`
  InUse,         // another program holds it
  Failed,        // `detail` says why and what to do
  OtherStation,  // not a port of this station
};

class StationBoard {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  // Writes one whole drawing; `size` is asked before each.
  using Writer = std::function<void(const std::string& drawing)>;
  using SizeSource = std::function<TerminalSize()>;

  struct Settings {
    std::string title;                   // the first line
    std::optional<unsigned> target;      // --target: how many are to be programmed
    bool bell = true;                    // the terminal's bell at each failure
    std::size_t keptMessages = 3;        // the latest messages shown
  };

  StationBoard(Settings settings, Writer writer, SizeSource size, std::function<WallTime()> now);

  // The row of `key` (a port, or a recorder's own key when it names none),
  // labelled `label` (its serial number as shown), is now in `state`.
  void Set(const std::string& key, const std::string& label, RowState state, const std::string& detail = {},
           std::optional<WallTime> when = std::nullopt);
  // The recorder at `key` left: its row waits for the next one, keeping
  // what became of the last.
  void Left(const std::string& key);
  // A message of the bench that is about no one row.
  void Message(const std::string& text);
  // Draws it again (the time and the rate change by themselves).
  void Redraw();

  // The board as lines of at most `size.columns - 1` characters, fewer
  // lines than `size.rows` (rows beyond what fits are counted in one line).
  std::vector<std::string> Lines(TerminalSize size);
  // The rows as they stand, for the lines printed when the board ends.
  std::vector<std::string> FinalLines();

  unsigned programmed() const;
  unsigned failed() const;

 private:
  struct Row {
    std::string label;
    RowState state = RowState::Waiting;
    std::string detail;
    std::optional<WallTime> when;
    std::string last;  // what became of the unit before, while it waits
  };
  std::string RowText(const std::string& key, const Row& row) const;
  std::string TotalsText() const;
  void DrawLocked();

  const Settings settings_;
  const Writer writer_;
  const SizeSource size_;
  const std::function<WallTime()> now_;
  const WallTime started_;
  mutable std::mutex mutex_;
  std::map<std::string, Row, bool (*)(const std::string&, const std::string&)> rows_;
  std::deque<std::string> messages_;
  unsigned programmed_ = 0;
  unsigned failed_ = 0;
};

// Orders ports as a person reads them: "1-2" before "1-10", a hub's ports
// after the port it is plugged into ("1-1" < "1-1.2" < "1-2").
bool PortOrder(const std::string& a, const std::string& b);

// The text the board shows of a row's state: "programmed at 10:32:05".
std::string RowStateText(RowState state, const std::string& detail, const std::string& when);

}  // namespace vexa::cli
