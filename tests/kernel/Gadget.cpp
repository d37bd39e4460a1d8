/*
 * Builds USB gadgets in configfs, attaches them to dummy_hcd controllers and collects the reports
 * the host sends them. The constructor lays out the gadget and its functions, starting a recorder
 * process for each FunctionFS interface; Bind then attaches the gadget and waits for the host's
 * hidraw nodes. ReceivedReports drains each interface from its gadget node or its recorder's
 * output file. A negative udc_ means unbound, and both HostNodes and the destructor go by it.
 * Teardown runs from the links inward, since configfs refuses to remove what is still in use.
 */
#include "tests/kernel/Gadget.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/kernel/HexText.h"
#include "tests/kernel/RecorderReport.h"

namespace vexa::kernel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kGadgets = "/sys/kernel/config/usb_gadget";
// Bounds both waits on the host: for nodes to appear in Bind and to go in Unbind.
constexpr auto kEnumerationGuard = 20s;

// Makes one level only, so parents come first; a directory that already exists is accepted.
void MakeDirectory(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error("mkdir " + dir.string() + ": " + std::strerror(errno));
  }
}

// A link goes by unlink, a directory by the rmdir that follows when unlink fails; failures are
// ignored.
void RemoveQuietly(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
}

std::string HexId(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", id);
  return text;
}

// The USB interface number of a hidraw node's HID device, for ordering.
int InterfaceNumberOf(const fs::path& hidDevice) {
  std::istringstream text(ReadText(hidDevice.parent_path() / "bInterfaceNumber"));
  // Stays -1 for an empty text, which sorts before interface 0. The attribute is hexadecimal: "0a"
  // gives 10.
  int number = -1;
  text >> std::hex >> number;
  return number;
}

// The mode vexa_ffs_recorder runs in for a FunctionFS interface.
const char* RecorderMode(Interface kind) {
  switch (kind) {
    case Interface::FfsRecorder: return "take";
    case Interface::FfsTakesWhenTold: return "take-when-told";
    // Reached for KernelHid too, but the constructor asks only for FunctionFS interfaces.
    default: return "never-take";
  }
}

}  // namespace

std::vector<std::string> HostNodesOf(int udc) {
  // The closing slash keeps controller 1 from matching the path of controller 10.
  const std::string hostController = "/dummy_hcd." + std::to_string(udc) + "/";
  std::vector<std::pair<int, std::string>> nodes;
  std::error_code error;
  for (fs::directory_iterator it("/sys/class/hidraw", error), end; !error && it != end; it.increment(error)) {
    const fs::path hidDevice = fs::canonical(it->path() / "device", error);
    // A node can vanish between listing and resolving. It is skipped, and the increment overwrites
    // the error, so the walk goes on.
    if (error) continue;
    if (hidDevice.string().find(hostController) == std::string::npos) continue;
    nodes.emplace_back(InterfaceNumberOf(hidDevice), "/dev/" + it->path().filename().string());
  }
  // Interface number decides before path: if interface 0 is hidraw7 and interface 1 is hidraw3,
  // hidraw7 comes first.
  std::sort(nodes.begin(), nodes.end());
  std::vector<std::string> paths;
  for (auto& node : nodes) paths.push_back(node.second);
  return paths;
}

// One interface of the gadget and the side that receives its reports.
struct Gadget::Function {
  Interface kind;
  fs::path configfsDir;
  fs::path mountPoint;                   // FunctionFS only
  std::unique_ptr<Background> recorder;  // FunctionFS only
  fs::path recorderOutput;               // FunctionFS only
  std::size_t reportsSeen = 0;           // FunctionFS: lines already handed out
  int gadgetNode = -1;                   // hid function: /dev/hidgN, opened once bound

  ~Function() {
    if (gadgetNode >= 0) ::close(gadgetNode);
    // The recorder must end before the unmount, because its open endpoint files keep the mount
    // busy.
    recorder.reset();
    if (!mountPoint.empty()) {
      ::umount(mountPoint.c_str());
      ::rmdir(mountPoint.c_str());
    }
  }

  std::vector<std::string> TakeReports(std::chrono::milliseconds quiet) {
    return kind == Interface::KernelHid ? ReadGadgetNode(quiet) : ReadRecorderOutput(quiet);
  }

  // The quiet time starts afresh after each report, so the call lasts as long as reports keep
  // coming. A failed poll or read also ends it, with the reports so far.
  std::vector<std::string> ReadGadgetNode(std::chrono::milliseconds quiet) {
    std::vector<std::string> reports;
    if (gadgetNode < 0) OpenGadgetNode();
    for (;;) {
      pollfd watched{gadgetNode, POLLIN, 0};
      if (::poll(&watched, 1, static_cast<int>(quiet.count())) <= 0) return reports;
      std::uint8_t report[512];
      const ssize_t got = ::read(gadgetNode, report, sizeof report);
      if (got <= 0) return reports;
      reports.push_back(HexText(report, static_cast<std::size_t>(got)));
    }
  }

  void OpenGadgetNode() {
    std::istringstream dev(ReadText(configfsDir / "dev"));
    unsigned major = 0, minor = 0;
    char colon = 0;
    // The attribute reads "major:minor", and the minor number names the node: "236:1" leads to
    // /dev/hidg1.
    dev >> major >> colon >> minor;
    const std::string node = "/dev/hidg" + std::to_string(minor);
    gadgetNode = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (gadgetNode < 0) throw std::runtime_error("open " + node + ": " + std::strerror(errno));
  }

  std::vector<std::string> RecorderReportLines() const {
    std::vector<std::string> reports;
    std::istringstream lines(ReadText(recorderOutput));
    for (std::string line; std::getline(lines, line);) {
      // Other lines, such as "ready" or "enabled", are passed over; "report 3f18" yields "3f18".
      if (line.rfind("report ", 0) == 0) reports.push_back(line.substr(7));
    }
    return reports;
  }

  // The recorder prints each report as it takes it: read until no line has
  // come for `quiet`.
  std::vector<std::string> ReadRecorderOutput(std::chrono::milliseconds quiet) {
    std::size_t count = RecorderReportLines().size();
    for (;;) {
      std::this_thread::sleep_for(quiet);
      const std::size_t now = RecorderReportLines().size();
      if (now == count) break;
      count = now;
    }
    const auto all = RecorderReportLines();
    // Hands out only lines not returned before: with 2 seen and 5 present, the last three. The min
    // keeps the start within the vector should the file hold fewer lines than were seen.
    std::vector<std::string> reports(all.begin() + static_cast<std::ptrdiff_t>(std::min(reportsSeen, all.size())),
                                     all.end());
    reportsSeen = all.size();
    return reports;
  }
};

// The name is read from plan before plan is moved from, which needs dir_ declared ahead of plan_.
Gadget::Gadget(GadgetPlan plan) : dir_(kGadgets / plan.name), plan_(std::move(plan)) {
  MakeDirectory(dir_);
  WriteAttribute(dir_ / "idVendor", HexId(plan_.vendorId));
  WriteAttribute(dir_ / "idProduct", HexId(plan_.productId));
  MakeDirectory(dir_ / "strings/0x409");
  WriteAttribute(dir_ / "strings/0x409/manufacturer", "Test bench");
  WriteAttribute(dir_ / "strings/0x409/product", plan_.keyboard ? "Keyboard" : "Recorder");
  if (plan_.serial) WriteAttribute(dir_ / "strings/0x409/serialnumber", *plan_.serial);
  MakeDirectory(dir_ / "configs/c.1");

  for (std::size_t i = 0; i < plan_.interfaces.size(); ++i) {
    auto function = std::make_unique<Function>();
    function->kind = plan_.interfaces[i];
    const std::string instance = plan_.name + "_" + std::to_string(i);
    if (function->kind == Interface::KernelHid) {
      function->configfsDir = dir_ / "functions" / ("hid." + instance);
      MakeDirectory(function->configfsDir);
      const auto& descriptor = plan_.keyboard ? KeyboardReportDescriptor() : RecorderReportDescriptor();
      // The hid function refuses changes to its attributes once it is linked into a configuration,
      // so they are all written before the symlink below.
      WriteAttribute(function->configfsDir / "report_length", plan_.keyboard ? "8" : "64");
      WriteAttribute(function->configfsDir / "report_desc", std::string(descriptor.begin(), descriptor.end()));
      if (plan_.keyboard) {
        // Protocol 1 with subclass 1 is HID's boot keyboard.
        WriteAttribute(function->configfsDir / "protocol", "1");
        WriteAttribute(function->configfsDir / "subclass", "1");
      }
    } else {
      function->configfsDir = dir_ / "functions" / ("ffs." + instance);
      MakeDirectory(function->configfsDir);
      function->mountPoint = fs::path("/dev") / ("ffs-" + instance);
      MakeDirectory(function->mountPoint);
      // FunctionFS finds its function by the mount source, so this must be the same instance name
      // as in "ffs." above, and that directory must exist already.
      if (::mount(instance.c_str(), function->mountPoint.c_str(), "functionfs", 0, nullptr) != 0) {
        throw std::runtime_error("mount functionfs " + instance + ": " + std::strerror(errno));
      }
      // In the results folder when there is one, so that a failed case can be read afterwards.
      const char* results = std::getenv("VEXA_KERNEL_RESULTS");
      function->recorderOutput =
          fs::path(results ? results : fs::temp_directory_path().string()) / ("ffs-" + instance + ".log");
      function->recorder = std::make_unique<Background>(
          std::vector<std::string>{VEXA_FFS_RECORDER, function->mountPoint.string(), RecorderMode(function->kind)},
          function->recorderOutput, RunOptions{false, std::chrono::hours(1)});
      const fs::path output = function->recorderOutput;
      // The kernel will not bind a FunctionFS function that has no descriptors yet, and "ready" is
      // printed only after they are written.
      if (!WaitUntil([&] { return ReadText(output).find("ready") != std::string::npos; }, 10s)) {
        throw std::runtime_error("the FunctionFS recorder " + instance + " did not start: " + ReadText(output) +
                                 ReadText(fs::path(output).concat(".err")));
      }
    }
    // The link puts the function into the configuration; the order of links gives the interface
    // numbers, so they follow plan_.interfaces.
    fs::create_directory_symlink(function->configfsDir, dir_ / "configs/c.1" / function->configfsDir.filename());
    functions_.push_back(std::move(function));
  }
}

Gadget::~Gadget() {
  // An exception leaving a destructor would end the program, so a failed unbind does not stop the
  // cleanup.
  try {
    if (udc_ >= 0) Unbind();
  } catch (...) {
  }
  for (const auto& function : functions_) RemoveQuietly(dir_ / "configs/c.1" / function->configfsDir.filename());
  functions_.clear();  // the recorders end and FunctionFS is unmounted before its function goes
  std::error_code error;
  for (fs::directory_iterator it(dir_ / "functions", error), end; !error && it != end; it.increment(error)) {
    ::rmdir(it->path().c_str());
  }
  ::rmdir((dir_ / "configs/c.1").c_str());
  ::rmdir((dir_ / "strings/0x409").c_str());
  ::rmdir(dir_.c_str());
}

void Gadget::BindNoWait(int udc) {
  WriteAttribute(dir_ / "UDC", "dummy_udc." + std::to_string(udc));
  udc_ = udc;
}

// Counts all hidraw nodes under the controller, so a gadget needs a controller to itself. After a
// timeout udc_ is still set, and the gadget stays bound until Unbind or the destructor.
void Gadget::Bind(int udc) {
  BindNoWait(udc);
  const std::size_t expected = plan_.interfaces.size();
  if (!WaitUntil([&] { return HostNodesOf(udc).size() == expected; }, kEnumerationGuard)) {
    throw std::runtime_error("the host made " + std::to_string(HostNodesOf(udc).size()) + " of " +
                             std::to_string(expected) + " hidraw nodes for " + plan_.name);
  }
}

// A bare newline counts as an empty name, which detaches the gadget. udc_ is kept, so HostNodes
// can still watch the nodes go.
void Gadget::UnbindNoWait() { WriteAttribute(dir_ / "UDC", "\n"); }

void Gadget::Unbind() {
  // Saved because udc_ is cleared before the wait that needs the number.
  const int udc = udc_;
  UnbindNoWait();
  udc_ = -1;
  for (auto& function : functions_) {
    if (function->gadgetNode >= 0) ::close(function->gadgetNode);
    // Makes the next read after a new Bind open the node again.
    function->gadgetNode = -1;
  }
  if (!WaitUntil([&] { return HostNodesOf(udc).empty(); }, kEnumerationGuard)) {
    throw std::runtime_error("the host kept the nodes of " + plan_.name);
  }
}

std::vector<std::string> Gadget::HostNodes() const { return udc_ < 0 ? std::vector<std::string>{} : HostNodesOf(udc_); }

std::string Gadget::HostPort() const {
  const auto nodes = HostNodes();
  if (nodes.empty()) return {};
  std::error_code error;
  const fs::path hidDevice = fs::canonical("/sys/class/hidraw" / fs::path(nodes.front()).filename() / "device", error);
  // From .../1-1/1-1:1.0/0003:..., the first parent is the interface and the second the USB
  // device, giving "1-1". The result is empty if the node has just gone.
  return error ? std::string() : hidDevice.parent_path().parent_path().filename().string();
}

void Gadget::StartTaking() {
  for (const auto& function : functions_) {
    if (function->kind != Interface::FfsTakesWhenTold) continue;
    function->recorder->Signal(SIGUSR1);
    const fs::path output = function->recorderOutput;
    // "taking" shows that the signal arrived; the recorder opens its endpoint only after printing
    // it.
    if (!WaitUntil([&] { return ReadText(output).find("taking") != std::string::npos; }, 10s)) {
      throw std::runtime_error("the FunctionFS recorder did not start taking: " + ReadText(output));
    }
  }
}

// Reports are grouped by interface, not by arrival. Interfaces are drained in turn, each waiting
// out its own quiet time: two silent ones at 500 ms take about a second.
std::vector<std::string> Gadget::ReceivedReports(std::chrono::milliseconds quiet) {
  std::vector<std::string> all;
  for (auto& function : functions_) {
    for (auto& report : function->TakeReports(quiet)) all.push_back(std::move(report));
  }
  return all;
}

}  // namespace vexa::kernel
