#pragma once
// The recorder program is asked for, by --serial (the text exactly as typed,
// or as the text output shows it, escapes undone) and by --port. When the
// two readings of --serial name different recorders, or what is asked for
// matches several, the choice is refused: any of them could be the one meant.

#include <optional>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "device/RecorderInventory.h"

namespace vexa::cli {

struct Run;

using RecorderList = std::vector<const InventoryRecorder*>;

struct RecorderChoice {
  std::optional<std::string> typed;  // --serial as given
  std::optional<std::u16string> exact;
  std::optional<std::u16string> shown;
  std::optional<std::string> port;

  bool Given() const { return typed.has_value() || port.has_value(); }
  RecorderList AsTyped(const Inventory& inventory) const;
  RecorderList AsShown(const Inventory& inventory) const;
  bool ReadingsDiffer(const Inventory& inventory) const;
  // Every recorder asked for; none while the readings differ.
  RecorderList Matches(const Inventory& inventory) const;
  // What was asked for, in words: "VX0042", "VX0042 at port 1-2", "the recorder at port 1-2".
  std::string Described() const;
};

// A recorder as the operator can tell it from another: its serial number
// and where it is plugged in ("VX0042 at port 1-2", "VX0042 (port not
// known)"); one without a serial number by its port ("the recorder at port
// 1-4", "the recorder without a serial number (port not known)").
std::string Placed(const InventoryRecorder& recorder);
std::string PlacedText(const std::u16string& serial, const std::string& port);

// What the options ask for.
RecorderChoice ChoiceOf(const Options& options);

// The recorder to program after a search; null when none is listed yet. A
// choice that names two or more sets `refusal` to words that say which and
// how to choose.
const InventoryRecorder* Chosen(const RecorderChoice& choice, const Inventory& inventory,
                                std::optional<std::string>& refusal);

// One search with the dialog's line ("Searching for VEXA ... found VX0042."),
// naming the first recorder listed or the first of those asked for.
Inventory Search(Run& run, const RecorderChoice& choice);

}  // namespace vexa::cli
