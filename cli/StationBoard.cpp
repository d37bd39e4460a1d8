/*
 * Keeps one row per key in a map sorted by PortOrder, and redraws the whole screen from it
 * whenever something changes. The methods that change the board hold mutex_ while they alter it
 * and call DrawLocked, which asks for the size, lays the lines out and hands them to the writer as
 * one string. Writer, size source and clock therefore run under the lock and must not call back
 * into a method that takes it.
 */
#include "cli/StationBoard.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "cli/Clock.h"

namespace vexa::cli {
namespace {

// The terminals' own control sequences (ECMA-48), which every terminal
// emulator and Windows' console in virtual-terminal mode take.
constexpr char kHome[] = "\x1b[H";
// Erasing the rest of each line after writing it removes what a longer earlier line left, without
// blanking the screen first.
constexpr char kEraseLineEnd[] = "\x1b[K";
constexpr char kEraseBelow[] = "\x1b[J";
constexpr char kBell[] = "\a";

// At most `columns` characters of UTF-8 text, cut between characters.
std::string Fitted(const std::string& text, std::size_t columns) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // UTF-8 bytes of the form 10xxxxxx continue a character and are not counted, so "é" counts
    // once for its two bytes.
    if ((byte & 0xC0) == 0x80) continue;  // within a character
    // The cut waits for the first byte of the character that no longer fits, which keeps the last
    // one whole: "aéb" in 2 columns is cut at index 3, after both bytes of "é".
    if (characters == columns) return text.substr(0, i);
    ++characters;
  }
  return text;
}

// Never cuts: text as long as the width or longer comes back as it is. The width is counted in
// bytes.
std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The parts of a port, numbers as numbers: "1-1.10" is {1, 1, 10}.
std::vector<std::pair<bool, std::string>> PortParts(const std::string& port) {
  std::vector<std::pair<bool, std::string>> parts;
  std::string part;
  bool digits = false;
  for (const char c : port) {
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    // A part ends where digits meet other characters, so separators are parts too: "1-1.10" is
    // split into "1", "-", "1", "." and "10".
    if (!part.empty() && digit != digits) {
      parts.emplace_back(digits, part);
      part.clear();
    }
    digits = digit;
    part += c;
  }
  if (!part.empty()) parts.emplace_back(digits, part);
  return parts;
}

}  // namespace

// Also decides which keys are the same row: the map treats two keys as one when neither orders
// before the other.
bool PortOrder(const std::string& a, const std::string& b) {
  const auto left = PortParts(a), right = PortParts(b);
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    const auto& [leftDigits, leftText] = left[i];
    const auto& [rightDigits, rightText] = right[i];
    if (leftDigits && rightDigits) {
      // Strips leading zeros but keeps the last digit, so "007" becomes "7" and "000" becomes "0".
      // Comparing lengths first and text second then gives numeric order for numbers of any
      // length, with no conversion that could overflow: "2" comes before "10".
      const std::string l = leftText.substr(std::min(leftText.find_first_not_of('0'), leftText.size() - 1));
      const std::string r = rightText.substr(std::min(rightText.find_first_not_of('0'), rightText.size() - 1));
      if (l.size() != r.size()) return l.size() < r.size();
      if (l != r) return l < r;
      continue;
    }
    if (leftText != rightText) return leftText < rightText;
  }
  // With all shared parts equal, the shorter port comes first: "1-1" has 3 parts, "1-1.2" has 5.
  // The plain comparison at the end keeps "1-01" and "1-1" as separate rows.
  return left.size() != right.size() ? left.size() < right.size() : a < b;
}

// `detail` matters only for Failed, and `when` only for Programmed and NotAgain.
std::string RowStateText(RowState state, const std::string& detail, const std::string& when) {
  switch (state) {
    case RowState::Waiting: return "waiting";
    case RowState::Programming: return "programming...";
    case RowState::Programmed: return "programmed at " + when;
    case RowState::NotAgain: return "not programmed again (programmed at " + when + ")";
    case RowState::InUse: return "in use by another program";
    case RowState::Failed: return "FAILED: " + detail;
    case RowState::OtherStation: return "not this station's port";
  }
  return {};
}

// started_ is read through now_, which must stay declared before it. The map needs PortOrder
// passed in, since its comparator is a function pointer and would otherwise be null.
StationBoard::StationBoard(Settings settings, Writer writer, SizeSource size, std::function<WallTime()> now)
    : settings_(std::move(settings)),
      writer_(std::move(writer)),
      size_(std::move(size)),
      now_(std::move(now)),
      started_(now_()),
      rows_(&PortOrder) {}

void StationBoard::Set(const std::string& key, const std::string& label, RowState state, const std::string& detail,
                       std::optional<WallTime> when) {
  const std::lock_guard lock(mutex_);
  // A key not seen before gets a fresh row in Waiting, so its first state counts as a change.
  Row& row = rows_[key];
  // Compared before row.state is overwritten, so totals count changes into a state: Failed set
  // twice in a row adds one, while Failed, Programming, Failed adds two.
  const bool newFailure = state == RowState::Failed && row.state != RowState::Failed;
  if (state == RowState::Programmed && row.state != RowState::Programmed) ++programmed_;
  if (newFailure) ++failed_;
  row.label = label;
  row.state = state;
  row.detail = detail;
  row.when = when;
  if (newFailure && settings_.bell) writer_(kBell);
  DrawLocked();
}

void StationBoard::Left(const std::string& key) {
  const std::lock_guard lock(mutex_);
  const auto found = rows_.find(key);
  // A row already waiting is left alone; otherwise a second call would replace its `last` text
  // with "waiting".
  if (found == rows_.end() || found->second.state == RowState::Waiting) return;
  Row& row = found->second;
  const std::string when = row.when ? LocalTimeText(*row.when, now_()) : std::string();
  // Built before the label and detail are cleared below, for example "1234 programmed at
  // 10:32:05".
  row.last = (row.label.empty() ? std::string() : row.label + " ") + RowStateText(row.state, row.detail, when);
  row.state = RowState::Waiting;
  row.label.clear();
  row.detail.clear();
  DrawLocked();
}

void StationBoard::Message(const std::string& text) {
  const std::lock_guard lock(mutex_);
  messages_.push_back(text);
  while (messages_.size() > settings_.keptMessages) messages_.pop_front();
  DrawLocked();
}

void StationBoard::Redraw() {
  const std::lock_guard lock(mutex_);
  DrawLocked();
}

unsigned StationBoard::programmed() const {
  const std::lock_guard lock(mutex_);
  return programmed_;
}

unsigned StationBoard::failed() const {
  const std::lock_guard lock(mutex_);
  return failed_;
}

std::string StationBoard::RowText(const std::string& key, const Row& row) const {
  // Measured over all rows, so the columns line up: at least 8, or the longest key plus 2, so a
  // key of 12 characters makes it 14.
  std::size_t portWidth = 8;
  for (const auto& [other, unused] : rows_) portWidth = std::max(portWidth, other.size() + 2);
  const std::string when = row.when ? LocalTimeText(*row.when, now_()) : std::string();
  std::string state = RowStateText(row.state, row.detail, when);
  if (row.state == RowState::Waiting && !row.last.empty()) state += " (last: " + row.last + ")";
  return "  " + Padded(key, portWidth) + Padded(row.label, 14) + " " + state;
}

std::string StationBoard::TotalsText() const {
  std::string text = "programmed " + std::to_string(programmed_) + "   failed " + std::to_string(failed_);
  // Whole seconds, cut down. The test below also keeps the division away from zero.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now_() - started_).count();
  // A rate over less than a minute says more about the first unit than the line.
  if (elapsed >= 60) {
    // Widened before multiplying so that a large count does not overflow: 5 programmed in 600 s
    // gives 18000 / 600, or 30 per hour.
    text += "   " + std::to_string(static_cast<unsigned long long>(programmed_) * 3600 / elapsed) + " per hour";
  }
  if (settings_.target) {
    // Unsigned subtraction would wrap once the target is passed; 12 programmed of 10 leaves 0.
    const unsigned left = *settings_.target > programmed_ ? *settings_.target - programmed_ : 0;
    text += "   left " + std::to_string(left) + " of " + std::to_string(*settings_.target);
  }
  return text;
}

std::vector<std::string> StationBoard::Lines(TerminalSize size) {
  const std::size_t columns = static_cast<std::size_t>(std::max(size.columns, 20)) - 1;
  // The last row stays free: a line end there would scroll the screen.
  const std::size_t rows = static_cast<std::size_t>(std::max(size.rows, 6)) - 1;
  std::vector<std::string> lines{settings_.title, TotalsText(), ""};
  // Lines left for ports after the heading, the messages and their blank line. With 24 terminal
  // rows and 2 messages it is 23 - 6 = 17. The inner min stops at 0 when those alone fill the
  // screen.
  const std::size_t room = rows - std::min(rows, lines.size() + messages_.size() + (messages_.empty() ? 0 : 1));
  std::size_t shown = 0;
  for (const auto& [key, row] : rows_) {
    // The last free line goes to the count when not all ports fit: with room for 17 and 20 ports,
    // 16 are listed and the line says 4 more.
    if (shown + 1 == room && rows_.size() > room) {
      lines.push_back("  ... " + std::to_string(rows_.size() - shown) + " more ports (make the window taller)");
      break;
    }
    if (shown == room) break;
    lines.push_back(RowText(key, row));
    ++shown;
  }
  if (rows_.empty()) lines.push_back("  waiting for a recorder to be plugged in");
  if (!messages_.empty()) lines.push_back("");
  for (const std::string& message : messages_) lines.push_back(message);
  for (std::string& line : lines) line = Fitted(line, columns);
  // On a very low terminal the heading and messages can exceed the rows by themselves; the end of
  // the list is dropped, so the newest messages go first.
  if (lines.size() > rows) lines.resize(rows);
  return lines;
}

// Unlike a drawing, lists all rows at full length, whatever the terminal's size.
std::vector<std::string> StationBoard::FinalLines() {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& [key, row] : rows_) lines.push_back(RowText(key, row));
  return lines;
}

// The caller holds mutex_. The drawing starts at the top left and writes over the old one; the
// final erase clears what a longer drawing left below.
void StationBoard::DrawLocked() {
  std::string drawing = kHome;
  for (const std::string& line : Lines(size_())) drawing += line + kEraseLineEnd + "\r\n";
  drawing += kEraseBelow;
  writer_(drawing);
}

}  // namespace vexa::cli
