/*
 * Declares the Windows side of the device interface, a class without fields: what lasts between
 * calls lives in the handles, sets and blocks it gives out, and the caller must return them.
 * Finding a device runs from GetHidClass through GetPresentInterfaces, EnumInterface and
 * GetInterfaceDetail to OpenDevice, each step using what the one before produced.
 */
#pragma once

#include "device/HidPlatform.h"

namespace vexa {

// The device seam over the real SetupAPI, HID.DLL and KERNEL32.
class Win32HidPlatform final : public HidPlatform {
 public:
  void GetHidClass(InterfaceClassId& out) override;
  // The set is released with DestroyInterfaceSet, not CloseHandle.
  InterfaceSet GetPresentInterfaces(const InterfaceClassId& classId) override;
  bool EnumInterface(InterfaceSet set, const InterfaceClassId& classId, std::uint32_t memberIndex,
                     InterfaceRecord& record) override;
  bool GetInterfaceDetail(InterfaceSet set, InterfaceRecord& record, void* detail, std::uint32_t detailSize,
                          std::uint32_t* requiredSize) override;
  bool DestroyInterfaceSet(InterfaceSet set) override;
  bool GetInterfacePort(InterfaceSet set, InterfaceRecord& record, char* port, std::uint32_t portSize,
                        std::uint32_t* requiredSize) override;
  void* AllocateMemory(std::size_t size) override;
  // Takes only blocks from AllocateMemory, since both use the process heap.
  void FreeMemory(void* block) override;
  PlatformHandle OpenDevice(const char* path, ShareMode share) override;
  // The value belongs to the calling thread and later calls may replace it, so read it straight
  // after the failure.
  std::uint32_t LastError() override;
  bool GetAttributes(PlatformHandle device, HidAttributes& attributes) override;
  bool GetSerialNumber(PlatformHandle device, void* buffer, std::uint32_t bufferBytes) override;
  bool GetPreparsedData(PlatformHandle device, PreparsedData& data) override;
  std::uint32_t GetCapabilities(PreparsedData data, HidCapabilities& caps) override;
  // Call once for each successful GetPreparsedData, after the last GetCapabilities on that data.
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
};

}  // namespace vexa
