#pragma once
// Why the recorder is found or not: every present HID interface as the
// inventory saw it, a verdict, and where there is one, the fix. It reads
// what a shared open shows and nothing more: no exclusive open, no write.

#include <optional>
#include <string>

#include "cli/ErrorWords.h"
#include "device/RecorderInventory.h"

namespace vexa::cli {

enum class Verdict { Ready, Absent, Unusable };

struct Assessment {
  Verdict verdict = Verdict::Absent;
  std::size_t recorders = 0;        // as list counts them
  std::optional<std::string> hint;  // the fix, when there is one
};

Assessment Assess(const Inventory& inventory);

// What list and program say when a search found nothing while a recorder
// interface is present that could not be opened for a reason other than
// another program holding it; none otherwise.
std::optional<std::string> HintWhenNothingFound(const Inventory& inventory);

const char* VerdictName(Verdict verdict);

}  // namespace vexa::cli
