#pragma once
// The device seam over Linux hidraw.
//
// Interfaces are the nodes of <sysfs>/class/hidraw in number order, named by
// device paths in the Windows layout (see SysfsHidraw.h) so that the lookup
// and scan rules hold unchanged; opens take <dev>/hidrawN and hold it through
// flock, which stands for the Windows share modes; report lengths are
// computed from the report descriptor as Windows computes them. Events and
// overlapped writes are the provider's own: a write that cannot go at once
// goes on in a thread of its own until it completes or is cancelled.
//
// Both roots can be moved so that tests can lay out a tree of their own.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "device/HidPlatform.h"
#include "device/linux/AutoResetEvent.h"
#include "device/linux/ReportDescriptor.h"
#include "device/linux/SysfsHidraw.h"

namespace vexa {

// GetPlatformVersion's platform id here: not Windows NT, so the connection
// leaves the input report buffering alone.
inline constexpr std::uint32_t kPlatformLinux = 0x4C4E5800;  // "LNX"

class LinuxHidPlatform final : public HidPlatform {
 public:
  explicit LinuxHidPlatform(std::filesystem::path sysfsRoot = "/sys", std::filesystem::path devRoot = "/dev");
  // Cancels every write still pending and waits for its thread.
  ~LinuxHidPlatform() override;
  LinuxHidPlatform(const LinuxHidPlatform&) = delete;
  LinuxHidPlatform& operator=(const LinuxHidPlatform&) = delete;

  void GetHidClass(InterfaceClassId& out) override;
  InterfaceSet GetPresentInterfaces(const InterfaceClassId& classId) override;
  bool EnumInterface(InterfaceSet set, const InterfaceClassId& classId, std::uint32_t memberIndex,
                     InterfaceRecord& record) override;
  bool GetInterfaceDetail(InterfaceSet set, InterfaceRecord& record, void* detail, std::uint32_t detailSize,
                          std::uint32_t* requiredSize) override;
  bool DestroyInterfaceSet(InterfaceSet set) override;
  bool GetInterfacePort(InterfaceSet set, InterfaceRecord& record, char* port, std::uint32_t portSize,
                        std::uint32_t* requiredSize) override;
  void* AllocateMemory(std::size_t size) override;
  void FreeMemory(void* block) override;
  PlatformHandle OpenDevice(const char* path, ShareMode share) override;
  std::uint32_t LastError() override;
  bool GetAttributes(PlatformHandle device, HidAttributes& attributes) override;
  bool GetSerialNumber(PlatformHandle device, void* buffer, std::uint32_t bufferBytes) override;
  bool GetPreparsedData(PlatformHandle device, PreparsedData& data) override;
  std::uint32_t GetCapabilities(PreparsedData data, HidCapabilities& caps) override;
  bool FreePreparsedData(PreparsedData data) override;
  bool GetPlatformVersion(PlatformVersion& version) override;
  bool SetInputBufferCount(PlatformHandle device, std::uint32_t count) override;
  PlatformHandle CreateAutoResetEvent() override;
  bool ResetEvent(PlatformHandle event) override;
  bool CloseHandle(PlatformHandle handle) override;
  bool WriteFile(PlatformHandle device, const void* data, std::uint32_t length, std::uint32_t* written,
                 OverlappedBlock& overlapped) override;
  std::uint32_t WaitForSingleObject(PlatformHandle handle, std::uint32_t timeoutMs) override;
  bool GetOverlappedResult(PlatformHandle device, OverlappedBlock& overlapped, std::uint32_t* transferred,
                           bool wait) override;
  bool CancelIo(PlatformHandle device) override;

 private:
  class Device;

  PlatformHandle NewHandle();
  std::shared_ptr<Device> FindDevice(PlatformHandle handle) const;
  std::shared_ptr<hidraw::AutoResetEvent> FindEvent(PlatformHandle handle) const;
  const hidraw::HidrawNode* SetMember(InterfaceSet set, const InterfaceRecord& record) const;

  const std::filesystem::path sysfsRoot_;
  const std::filesystem::path devRoot_;
  mutable std::mutex mutex_;  // guards the tables below, never held across a wait
  std::intptr_t lastHandle_ = 0;
  std::map<InterfaceSet, std::vector<hidraw::HidrawNode>> sets_;
  std::map<PlatformHandle, std::shared_ptr<Device>> devices_;
  std::map<PlatformHandle, std::shared_ptr<hidraw::AutoResetEvent>> events_;
  std::map<PreparsedData, hidraw::ReportLengths> preparsed_;
};

}  // namespace vexa
