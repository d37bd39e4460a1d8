#pragma once
// USB recorders made with the kernel's gadget framework on dummy_hcd: a
// configfs gadget with the recorder's ids and serial number, whose HID
// interfaces are the kernel's own hid function or a recorder of ours served
// over FunctionFS. The host side of dummy_udc.K is dummy_hcd.K: its hidraw
// nodes are the gadget's.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/kernel/Processes.h"

namespace vexa::kernel {

enum class Interface {
  KernelHid,         // the kernel's hid function; reports read from /dev/hidgN
  FfsRecorder,       // our recorder over FunctionFS, taking every report
  FfsNeverTakes,     // our recorder over FunctionFS, never taking a report
  FfsTakesWhenTold,  // our recorder over FunctionFS, taking reports from StartTaking on
};

struct GadgetPlan {
  std::string name;
  std::optional<std::string> serial;  // none: the device has no serial-number string
  std::vector<Interface> interfaces = {Interface::KernelHid};
  std::uint16_t vendorId = 0x11b7;
  std::uint16_t productId = 0x2011;
  bool keyboard = false;  // another maker's device: a keyboard's report descriptor
};

class Gadget {
 public:
  explicit Gadget(GadgetPlan plan);
  ~Gadget();
  Gadget(const Gadget&) = delete;
  Gadget& operator=(const Gadget&) = delete;

  // Plugs it into dummy_hcd.udc and waits until the host has a hidraw node for
  // each interface.
  void Bind(int udc);
  // Binds without waiting for the host.
  void BindNoWait(int udc);
  // Unplugs it and waits until the host's nodes are gone.
  void Unbind();
  void UnbindNoWait();

  int udc() const { return udc_; }
  // The host's hidraw nodes for this gadget, /dev/hidrawN, in interface order.
  std::vector<std::string> HostNodes() const;
  // The USB port the host enumerated it on, as sysfs names the USB device ("1-1").
  std::string HostPort() const;
  // Its FfsTakesWhenTold interfaces start taking reports; returns once they have.
  void StartTaking();
  // Each interface's reports received so far, as lower-case hex, waiting
  // `quiet` after the last one for more.
  std::vector<std::string> ReceivedReports(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));

 private:
  struct Function;
  std::filesystem::path dir_;
  GadgetPlan plan_;
  std::vector<std::unique_ptr<Function>> functions_;
  int udc_ = -1;
};

// The hidraw nodes the host made for dummy_hcd.udc, in interface order.
std::vector<std::string> HostNodesOf(int udc);

}  // namespace vexa::kernel
