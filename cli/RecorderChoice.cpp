/*
 * Turns the --serial and --port options into the recorder to program. ChoiceOf keeps up to two
 * readings of the serial text, one taken literally and one taken as a displayed form, and Matches
 * looks them up in an inventory and narrows the result by port. Search takes that inventory and
 * tells the operator what was found, while Chosen insists on a single match and otherwise words a
 * refusal or returns null. Lists and results point into the inventory, which must outlive them.
 */
#include "cli/RecorderChoice.h"

#include <algorithm>
#include <cstdio>

#include "cli/DeviceText.h"
#include "cli/Run.h"
#include "programming/OperatorLines.h"

namespace vexa::cli {
namespace {

std::string Utf8Of(char32_t code) {
  std::string text;
  AppendUtf8(code, text);
  return text;
}

// Text for a POSIX shell, in single quotes.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Whether the shown form writes this character (amid other text) as an escape.
bool ShownEscaped(char32_t code) {
  const std::string amid = "a" + Utf8Of(code) + "a";
  return ShowForTerminal(amid) != amid;
}

// Text for bash's $'...' quoting, which turns escapes into the characters
// themselves: how to type a serial number whose shown form is taken.
std::string BashAnsiQuoted(const std::string& utf8) {
  std::string quoted = "$'";
  ForEachCharacter(utf8, [&](char32_t code) {
    // The longest escape is \U with eight digits, ten characters and the terminating null, so
    // eleven bytes.
    char escape[12];
    if (code == '\\' || code == '\'') {
      quoted += '\\';
      quoted += static_cast<char>(code);
    } else if (code < 0x20 || code == 0x7F) {
      // Always two digits, the most bash reads after \x, so a hex digit that follows stays text:
      // U+0001 and then 2 gives \x012, read as \x01 and 2.
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(code));
      quoted += escape;
    } else if (ShownEscaped(code)) {
      std::snprintf(escape, sizeof escape, code > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(code));
      quoted += escape;
    } else {
      AppendUtf8(code, quoted);
    }
  });
  return quoted + "'";
}

// Says which two recorders --serial names and how to type each.
std::string ReadingsMessage(const RecorderChoice& choice, const Inventory& inventory) {
  // Both lists must hold a recorder, which ReadingsDiffer has established before Chosen calls
  // this.
  const InventoryRecorder& asTyped = *choice.AsTyped(inventory).front();
  const InventoryRecorder& asShown = *choice.AsShown(inventory).front();
  return "--serial " + ShellQuoted(ShowForTerminal(JsonSafe(*choice.typed))) +
         " names two recorders: the one listed as " + Shown(asTyped.serial) +
         " (whose serial number is this text as typed) and the one listed as " + Shown(asShown.serial) +
         " (whose serial number this text shows). Nothing was programmed. For the first, type --serial " +
         ShellQuoted(Shown(asTyped.serial)) + "; for the second, type its characters themselves, in bash --serial " +
         BashAnsiQuoted(Utf8FromUtf16(asShown.serial)) + ".";
}

// Says which recorders match and how to choose one.
std::string SeveralMessage(const RecorderChoice& choice, const RecorderList& matches) {
  std::string text = (choice.typed ? "--serial " + ShellQuoted(ShowForTerminal(JsonSafe(*choice.typed)))
                                   : "--port " + ShellQuoted(ShowForTerminal(JsonSafe(*choice.port)))) +
                     " matches " + std::to_string(matches.size()) + " recorders:";
  bool portsKnown = true;
  for (const InventoryRecorder* recorder : matches) {
    text += (recorder == matches.front() ? " " : ", ") + Placed(*recorder);
    portsKnown = portsKnown && !recorder->port.empty();
  }
  // Advising --port helps only if every match has a known port and none was given already; one
  // recorder with an empty port is enough to switch to the other advice.
  return text + ". Nothing was programmed. " +
         (portsKnown && !choice.port ? "Choose one with --port."
                                     : "Unplug all but the one to program, or program them all with --each.");
}

}  // namespace

std::string Placed(const InventoryRecorder& recorder) { return PlacedText(recorder.serial, recorder.port); }

std::string PlacedText(const std::u16string& serial, const std::string& port) {
  if (serial.empty()) {
    return port.empty() ? std::string("the recorder without a serial number (port not known)")
                        : "the recorder at port " + port;
  }
  return Shown(serial) + (port.empty() ? std::string(" (port not known)") : " at port " + port);
}

RecorderList RecorderChoice::AsTyped(const Inventory& inventory) const {
  return exact ? inventory.FindAll(*exact) : RecorderList{};
}

RecorderList RecorderChoice::AsShown(const Inventory& inventory) const {
  return shown ? inventory.FindAll(*shown) : RecorderList{};
}

bool RecorderChoice::ReadingsDiffer(const Inventory& inventory) const {
  const RecorderList asTyped = AsTyped(inventory), asShown = AsShown(inventory);
  // Compares which recorders were found, not the texts: when both readings lead to the same
  // recorders there is no conflict.
  return !asTyped.empty() && !asShown.empty() && asTyped != asShown;
}

RecorderList RecorderChoice::Matches(const Inventory& inventory) const {
  RecorderList matches;
  if (typed) {
    // An empty list therefore also stands for conflicting readings, and callers ask ReadingsDiffer
    // to tell that from no match. This comes before the port filter, so a port does not settle the
    // conflict.
    if (ReadingsDiffer(inventory)) return {};
    matches = AsTyped(inventory);
    if (matches.empty()) matches = AsShown(inventory);
  } else {
    // Without a serial number every recorder starts as a match, and only the port narrows the
    // list.
    for (const InventoryRecorder& recorder : inventory.recorders) matches.push_back(&recorder);
  }
  if (port) {
    matches.erase(std::remove_if(matches.begin(), matches.end(),
                                 [&](const InventoryRecorder* recorder) { return recorder->port != *port; }),
                  matches.end());
  }
  return matches;
}

std::string RecorderChoice::Described() const {
  std::string text = typed ? ShowForTerminal(JsonSafe(*typed)) : std::string();
  if (port) text += (typed ? " at port " : "the recorder at port ") + ShowForTerminal(JsonSafe(*port));
  return text;
}

RecorderChoice ChoiceOf(const Options& options) {
  RecorderChoice choice;
  if (!options.ports.empty()) choice.port = options.ports.front();
  if (!options.serial) return choice;
  choice.typed = *options.serial;
  // Text that is not valid UTF-8 gets no literal reading; it can then match only through its shown
  // form.
  if (IsValidUtf8(*choice.typed)) choice.exact = Utf16FromUtf8(*choice.typed);
  // The shown reading counts only for text the output could have shown: \x41
  // is no shown form of "A", which is shown as itself.
  std::optional<std::u16string> shown = SerialUnitsFromArgument(*choice.typed);
  if (shown && ShowForTerminal(Utf8FromUtf16(*shown)) == *choice.typed) choice.shown = std::move(shown);
  return choice;
}

// Null comes with a refusal when the readings conflict or several recorders match, and without one
// when nothing matches, so the caller must handle both. With no choice given, the first recorder
// is taken however many there are.
const InventoryRecorder* Chosen(const RecorderChoice& choice, const Inventory& inventory,
                                std::optional<std::string>& refusal) {
  if (!choice.Given()) return inventory.recorders.empty() ? nullptr : &inventory.recorders.front();
  if (choice.ReadingsDiffer(inventory)) {
    refusal = ReadingsMessage(choice, inventory);
    return nullptr;
  }
  const RecorderList matches = choice.Matches(inventory);
  if (matches.size() > 1) refusal = SeveralMessage(choice, matches);
  return matches.size() == 1 ? matches.front() : nullptr;
}

Inventory Search(Run& run, const RecorderChoice& choice) {
  run.terminal.Operator(kSearchingLine);
  Inventory inventory = run.Take();
  // Checked before the empty list, or a search cut short with nothing found yet would be reported
  // as finding no recorder.
  if (inventory.interrupted) {
    run.terminal.Operator("interrupted.\r\n");
    return inventory;
  }
  if (inventory.recorders.empty()) {
    run.terminal.Operator(kNotFoundVerdict);
    return inventory;
  }
  const RecorderList matches = choice.Matches(inventory);
  // With no match the first recorder found is named instead, so the operator still sees that the
  // search found something; the line below then says the requested one is missing.
  const InventoryRecorder& named = matches.empty() ? inventory.recorders.front() : *matches.front();
  run.terminal.Operator(FoundVerdict(Shown(named.serial)));
  // Conflicting readings also leave the matches empty, but there the recorders were found, so this
  // line is held back and Chosen explains the conflict.
  if (choice.Given() && matches.empty() && !choice.ReadingsDiffer(inventory)) {
    run.terminal.Operator(choice.Described() + " is not among the recorders found.\r\n");
  }
  return inventory;
}

}  // namespace vexa::cli
