#pragma once
// The command line's device API: the HID interfaces present, each with its
// facts as fields; an exclusive open that tells why it failed; one timed write
// of an output report with its outcome and, for a write the platform still
// holds, its late outcome. Errors carry the platform's own code and words.
//
// Each backend speaks its platform's own language behind it: hidraw and
// sysfs on Linux (device/linux/HidrawDevices.h), SetupAPI and HID.DLL on
// Windows, the simulated bus for --simulate and replays (both through the
// dialog's seam, programming/SeamDevices.h). The dialog's seam
// (device/HidPlatform.h) stays the dialog's.

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexa {

// An error as the platform reported it.
struct PlatformError {
  std::string call;       // the call that failed: "open", "flock", "write", "CreateFile"
  std::int64_t code = 0;  // errno on Linux, GetLastError on Windows
  std::string name;       // the code's symbolic name ("EBUSY"); empty where the platform has none
  std::string text;       // the platform's own words (strerror, FormatMessage)
  bool operator==(const PlatformError&) const = default;
};

// Why an open failed, in the meanings a caller acts on.
enum class OpenFailure {
  None,
  InUse,    // another open holds it
  Refused,  // this user may not open it
  Gone,     // it is no longer there
  Other,
};

struct HidReportLengths {
  std::uint16_t input = 0;   // 0: no input report
  std::uint16_t output = 0;  // 0: no output report; counts the report id byte
  bool operator==(const HidReportLengths&) const = default;
};

// One HID interface as the platform describes it.
struct HidInterfaceFacts {
  std::string path;  // the platform's own: "/dev/hidraw3", "\\?\hid#vid_11b7&pid_2011#..."
  // The hidraw node it is opened through ("/dev/hidraw3"), on Linux and in
  // replays of Linux recordings; empty elsewhere.
  std::string node;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  int interfaceNumber = -1;  // the USB interface number; -1 when not known
  // The USB device it belongs to, as the platform names the device of this
  // enumeration ("1/5" for bus 1 device 5 on Linux); empty when not known.
  std::string usbDevice;
  // Where that USB device is plugged in: "1-1.2" on Linux, a location path
  // on Windows; empty when the platform names none.
  std::string port;
  // The backend took it for one of the recorder's interfaces, by its ids as
  // the platform's rule reads them (on Windows the path's exact
  // "vid_11b7&pid_2011"), and examined it: the fields below are read only
  // for such an interface.
  bool recorderInterface = false;
  // The serial number read whole, as the device reported it; none when it
  // could not be read.
  std::optional<std::u16string> serial;
  // The report lengths; none when they could not be read.
  std::optional<HidReportLengths> reportLengths;
  // The backend took it for a recorder's interface but did not examine it:
  // its port is not one the enumeration was asked to examine (the facts
  // that need no open may still be given).
  bool notExamined = false;
  // Set when the backend had to open the interface to learn its facts and
  // could not: why.
  OpenFailure openFailure = OpenFailure::None;
  std::optional<PlatformError> openError;
  // The backend opened it and its attributes named other ids than its path
  // (platforms whose enumeration gives ids only through an open).
  bool idsDisagree = false;
};

struct HidEnumeration {
  bool listed = false;       // false: the platform gave no list (error says why, when it did)
  bool interrupted = false;  // stopped between interfaces when asked to
  std::optional<PlatformError> error;
  std::vector<HidInterfaceFacts> interfaces;  // in the platform's order
};

enum class WriteVerdict {
  Written,   // the whole report went out
  TimedOut,  // not taken within the timeout
  Short,     // the platform took fewer bytes than the report
  Gone,      // the device left before or while it was written; error says how
  Failed,    // refused or failed otherwise; error says how
};

struct HidWriteOutcome {
  WriteVerdict verdict = WriteVerdict::Failed;
  std::optional<PlatformError> error;
  // Given up on (TimedOut or Failed), yet the platform still holds the
  // request: AwaitLateOutcome tells how it ends.
  bool stillHeld = false;
  // Given up on, yet it went out whole before it could be stopped.
  bool sentWhileStopping = false;
  // The platform refused the request without starting it (Windows'
  // WriteFile failing at once rather than going pending).
  bool refusedAtOnce = false;
};

// An interface opened exclusively: this program is its one writer.
class OpenedHid {
 public:
  virtual ~OpenedHid() = default;
  // Sends `report` (its id first) as one output report, waiting at most
  // `timeout` for the platform to take it. The report's length is the
  // interface's output report length.
  virtual HidWriteOutcome Write(const std::vector<std::uint8_t>& report, std::chrono::milliseconds timeout) = 0;
  // For a write still held: waits at most `wait` for it to end. Nothing while
  // it is still held; once it has ended, whether the whole report went out.
  virtual std::optional<bool> AwaitLateOutcome(std::chrono::milliseconds wait) = 0;
};

struct HidOpenResult {
  std::unique_ptr<OpenedHid> device;  // null when the open failed
  OpenFailure failure = OpenFailure::None;
  std::optional<PlatformError> error;
  // The serial number the opened interface reports now (another device may
  // have taken the path since the enumeration); none when unreadable.
  std::optional<std::u16string> serial;
};

// Which recorder interfaces an enumeration examines, by their port: those it
// accepts; every one when it is empty. One station of several that share a
// PC so never opens another station's recorder, not even for a moment.
using PortChoice = std::function<bool(const std::string& port)>;

class HidDevices {
 public:
  virtual ~HidDevices() = default;
  // Every HID interface present. `stop`, when given, is checked between
  // interfaces. A recorder interface at a port `examined` refuses is listed
  // with `notExamined` set, never opened.
  virtual HidEnumeration Enumerate(const std::atomic<bool>* stop, const PortChoice& examined = {}) = 0;
  // Opens an enumerated interface exclusively.
  virtual HidOpenResult OpenExclusive(const HidInterfaceFacts& facts) = 0;
};

}  // namespace vexa
