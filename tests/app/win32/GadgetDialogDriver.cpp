// Not a test on its own: the kernel run's Windows part (tests/kernel/
// wine-guest.sh) runs it under Wine in the guest, where recorders made by
// the kernel's USB gadget framework reach the dialog through Wine's own HID
// stack. It drives the shipped dialog program as an operator would and asks
// the guest's shell, through files in WORK_DIR, to plug and unplug
// recorders:
//
//   the driver writes WORK_DIR/request as "N COMMAND" (N counting from 1),
//   the shell carries COMMAND out and writes N to WORK_DIR/ack.
//
// Commands: "unbind A", "bind A", "bind B", "capture" (start reading what
// each recorder receives), "captured" (stop). Recorder A (serial SERIAL_A)
// is bound before the driver starts; B has SERIAL_B.
//
// The driver: the dialog finds A; A unplugged during the search timer's wait
// and plugged in again is "not found." and then found again; with B plugged
// in beside it, the pane names one of the two; the update pressed from
// outside ends with every stage's line and the success lines. It saves the
// window as SCREENSHOT (a BMP), prints "updated SERIAL" (the recorder the
// dialog wrote, which the shell checks against what each gadget received)
// and ends 0; on any failure it says which step failed, with the pane, and
// ends 1.
//
// Usage: dialog_gadget_driver DIALOG WORK_DIR SERIAL_A SERIAL_B SCREENSHOT

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "res/resource.h"
#include "tests/app/win32/ProgramDriver.h"

namespace {

using vexa::testing::kSuccessPane;
using vexa::testing::ProgramUnderTest;
using vexa::testing::WaitUntil;
using vexa::testing::WindowsPath;

constexpr char kSearching[] = "Searching for VEXA ... ";
constexpr char kNotFound[] = "Searching for VEXA ... not found.\r\n";

std::string FoundLine(const std::string& serial) { return std::string(kSearching) + "found " + serial + ".\r\n"; }

std::string ReadFileText(const std::string& path) {
  std::ifstream in(WindowsPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Asks the guest's shell to carry out a command, and waits until it has.
class Shell {
 public:
  explicit Shell(std::string work) : work_(std::move(work)) {}

  bool Ask(const std::string& command) {
    const std::string number = std::to_string(++asked_);
    const std::string pending = work_ + "/request.new";
    {
      std::ofstream out(WindowsPath(pending), std::ios::binary | std::ios::trunc);
      out << number << ' ' << command << '\n';
      if (!out.flush()) return false;
    }
    if (!::MoveFileExA(WindowsPath(pending).c_str(), WindowsPath(work_ + "/request").c_str(),
                       MOVEFILE_REPLACE_EXISTING)) {
      return false;
    }
    return WaitUntil([&] { return ReadFileText(work_ + "/ack") == number + "\n"; }, vexa::testing::kEventBound);
  }

 private:
  std::string work_;
  unsigned asked_ = 0;
};

class Driver {
 public:
  Driver(ProgramUnderTest& dialog, Shell& shell) : dialog_(dialog), shell_(shell) {}

  // Waits for the pane to read exactly `pane`.
  bool PaneBecomes(const std::string& pane) {
    return WaitUntil([&] { return dialog_.PaneText() == pane; }, vexa::testing::kEventBound);
  }

  // Waits for `count` searches to end, counted as the pane going from the
  // search's first line to its verdict; those already under way count too.
  bool SearchesEnd(int count) {
    bool searching = dialog_.PaneText() == kSearching;
    int ended = 0;
    return WaitUntil(
        [&] {
          const bool now = dialog_.PaneText() == kSearching;
          if (searching && !now) ++ended;
          searching = now;
          return ended >= count;
        },
        vexa::testing::kEventBound);
  }

  bool UpdateEnabled() const { return dialog_.IsEnabled(IDC_BUTTON_UPDATE_PACKAGE_NUMBER); }

  // The pane reads `pane` with the update available (or not). A search
  // writes its verdict before the dialog sees it end and sets the button, so
  // both are waited for together.
  bool Shows(const std::string& pane, bool updateAvailable) {
    return WaitUntil([&] { return dialog_.PaneText() == pane && UpdateEnabled() == updateAvailable; },
                     vexa::testing::kEventBound);
  }

  // The dialog's window and A found.
  bool FindsA(const std::string& serialA) {
    return dialog_.WaitForWindow(vexa::testing::kEventBound) != nullptr && Shows(FoundLine(serialA), true);
  }

  // A unplugged while the search timer waits: "not found." and the update
  // unavailable; plugged in again: found again.
  bool LosesAndFindsAgain(const std::string& serialA) {
    return shell_.Ask("unbind A") && Shows(kNotFound, false) && shell_.Ask("bind A") && Shows(FoundLine(serialA), true);
  }

  // B plugged in beside A: after two whole searches, the pane names one of
  // them (the first the scan met); that is the one an update writes.
  std::string FindsOneOfTwo(const std::string& serialA, const std::string& serialB) {
    if (!shell_.Ask("bind B") || !SearchesEnd(2)) return {};
    const std::string pane = dialog_.PaneText();
    if (pane == FoundLine(serialA)) return serialA;
    if (pane == FoundLine(serialB)) return serialB;
    return {};
  }

  // The update pressed as an operator would, while both gadgets' receipts
  // are read; it ends with every stage's line and the success lines.
  bool Updates() {
    if (!WaitUntil([&] { return UpdateEnabled(); }, vexa::testing::kEventBound) || !shell_.Ask("capture")) {
      return false;
    }
    dialog_.Click(IDC_BUTTON_UPDATE_PACKAGE_NUMBER);
    const bool ended = WaitUntil([&] { return dialog_.IsEnabled(IDCANCEL); }, vexa::testing::kEventBound);
    const bool succeeded = ended && PaneBecomes(kSuccessPane);
    return shell_.Ask("captured") && succeeded;
  }

  bool ClosesWithZero() {
    dialog_.Click(IDCANCEL);
    DWORD exitCode = 1;
    return dialog_.WaitForExit(vexa::testing::kEventBound, &exitCode) && exitCode == 0;
  }

 private:
  ProgramUnderTest& dialog_;
  Shell& shell_;
};

int Fail(const char* step, const ProgramUnderTest* dialog) {
  std::fprintf(stderr, "dialog_gadget_driver: %s\n", step);
  if (dialog != nullptr) std::fprintf(stderr, "the pane reads:\n%s\n", dialog->PaneText().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return Fail("usage: dialog_gadget_driver DIALOG WORK_DIR SERIAL_A SERIAL_B SCREENSHOT", nullptr);
  const std::string serialA = argv[3], serialB = argv[4], screenshot = argv[5];
  Shell shell(argv[2]);
  ProgramUnderTest dialog(argv[1], static_cast<const char*>(nullptr));
  if (!dialog.started()) return Fail("the dialog did not start", nullptr);
  Driver driver(dialog, shell);

  if (!driver.FindsA(serialA)) return Fail("the dialog did not find recorder A", &dialog);
  std::printf("found %s\n", serialA.c_str());
  if (!driver.LosesAndFindsAgain(serialA)) return Fail("A unplugged and plugged in again", &dialog);
  std::printf("not found, then found %s again\n", serialA.c_str());
  const std::string named = driver.FindsOneOfTwo(serialA, serialB);
  if (named.empty()) return Fail("with B beside A, the pane named neither", &dialog);
  std::printf("with two, the pane names %s\n", named.c_str());
  if (!driver.Updates()) return Fail("the update did not end in success", &dialog);
  if (!dialog.SaveScreenshot(WindowsPath(screenshot))) return Fail("the screenshot was not saved", &dialog);
  if (!driver.ClosesWithZero()) return Fail("Close did not end the dialog with 0", &dialog);
  std::printf("updated %s\n", named.c_str());
  std::fflush(stdout);
  return 0;
}
