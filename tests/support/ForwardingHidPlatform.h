#pragma once
// A seam that passes every call on to a platform the test keeps (a test may
// derive from it to watch a few calls), with a hook
// before each open and write, and one after each write request has been
// made (it may still be pending then): the program under test may own its devices
// and drop them, while the test still reads what happened, and a test can
// act (unplug, interrupt) at a chosen call. It counts the enumerations asked
// for, so that a test can tell how often a search asks the platform.

#include <atomic>
#include <functional>

#include "device/HidPlatform.h"

namespace vexa::testing {

class ForwardingHidPlatform : public HidPlatform {
 public:
  explicit ForwardingHidPlatform(HidPlatform& inner) : inner_(inner) {}

  std::function<void(const char* path)> beforeOpen;
  std::function<void()> beforeWrite;
  std::function<void()> afterWrite;

  unsigned PresentInterfacesCalls() const { return presentInterfacesCalls_.load(); }

  void GetHidClass(InterfaceClassId& out) override { inner_.GetHidClass(out); }
  InterfaceSet GetPresentInterfaces(const InterfaceClassId& classId) override {
    ++presentInterfacesCalls_;
    return inner_.GetPresentInterfaces(classId);
  }
  bool EnumInterface(InterfaceSet set, const InterfaceClassId& classId, std::uint32_t memberIndex,
                     InterfaceRecord& record) override {
    return inner_.EnumInterface(set, classId, memberIndex, record);
  }
  bool GetInterfaceDetail(InterfaceSet set, InterfaceRecord& record, void* detail, std::uint32_t detailSize,
                          std::uint32_t* requiredSize) override {
    return inner_.GetInterfaceDetail(set, record, detail, detailSize, requiredSize);
  }
  bool DestroyInterfaceSet(InterfaceSet set) override { return inner_.DestroyInterfaceSet(set); }
  bool GetInterfacePort(InterfaceSet set, InterfaceRecord& record, char* port, std::uint32_t portSize,
                        std::uint32_t* requiredSize) override {
    return inner_.GetInterfacePort(set, record, port, portSize, requiredSize);
  }
  void* AllocateMemory(std::size_t size) override { return inner_.AllocateMemory(size); }
  void FreeMemory(void* block) override { inner_.FreeMemory(block); }
  PlatformHandle OpenDevice(const char* path, ShareMode share) override {
    if (beforeOpen) beforeOpen(path);
    return inner_.OpenDevice(path, share);
  }
  std::uint32_t LastError() override { return inner_.LastError(); }
  bool GetAttributes(PlatformHandle device, HidAttributes& attributes) override {
    return inner_.GetAttributes(device, attributes);
  }
  bool GetSerialNumber(PlatformHandle device, void* buffer, std::uint32_t bufferBytes) override {
    return inner_.GetSerialNumber(device, buffer, bufferBytes);
  }
  bool GetPreparsedData(PlatformHandle device, PreparsedData& data) override {
    return inner_.GetPreparsedData(device, data);
  }
  std::uint32_t GetCapabilities(PreparsedData data, HidCapabilities& caps) override {
    return inner_.GetCapabilities(data, caps);
  }
  bool FreePreparsedData(PreparsedData data) override { return inner_.FreePreparsedData(data); }
  bool GetPlatformVersion(PlatformVersion& version) override { return inner_.GetPlatformVersion(version); }
  bool SetInputBufferCount(PlatformHandle device, std::uint32_t count) override {
    return inner_.SetInputBufferCount(device, count);
  }
  PlatformHandle CreateAutoResetEvent() override { return inner_.CreateAutoResetEvent(); }
  bool ResetEvent(PlatformHandle event) override { return inner_.ResetEvent(event); }
  bool CloseHandle(PlatformHandle handle) override { return inner_.CloseHandle(handle); }
  bool WriteFile(PlatformHandle device, const void* data, std::uint32_t length, std::uint32_t* written,
                 OverlappedBlock& overlapped) override {
    if (beforeWrite) beforeWrite();
    const bool wrote = inner_.WriteFile(device, data, length, written, overlapped);
    if (afterWrite) afterWrite();
    return wrote;
  }
  std::uint32_t WaitForSingleObject(PlatformHandle handle, std::uint32_t timeoutMs) override {
    return inner_.WaitForSingleObject(handle, timeoutMs);
  }
  bool GetOverlappedResult(PlatformHandle device, OverlappedBlock& overlapped, std::uint32_t* transferred,
                           bool wait) override {
    return inner_.GetOverlappedResult(device, overlapped, transferred, wait);
  }
  bool CancelIo(PlatformHandle device) override { return inner_.CancelIo(device); }

 private:
  HidPlatform& inner_;
  std::atomic<unsigned> presentInterfacesCalls_{0};
};

}  // namespace vexa::testing
