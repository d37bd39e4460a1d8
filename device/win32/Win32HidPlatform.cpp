/*
 * Carries out the device interface's operations with SetupAPI, HID and kernel calls. Handles and
 * records cross as the program's own types and are cast to the platform's, which works only while
 * the layouts match. Most methods are one call whose BOOL becomes a bool, with the reason left in
 * the thread's last error. GetInterfacePort does more: it walks from an interface to its parent
 * device and reduces that device's location path to a port.
 */
#include "device/win32/Win32HidPlatform.h"

#include <windows.h>

#include <setupapi.h>
#include <cfgmgr32.h>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <hidsdi.h>
}
#include <hidpi.h>

#include "device/ProviderSupport.h"

namespace vexa {
namespace {

// The casts below hand our records straight to the system, which writes through them by its own
// layout. A difference in size or offset must stop the build, or those writes would land in the
// wrong fields.
static_assert(sizeof(PlatformHandle) == sizeof(HANDLE));
static_assert(sizeof(OverlappedBlock) == sizeof(OVERLAPPED));
static_assert(offsetof(OverlappedBlock, event) == offsetof(OVERLAPPED, hEvent));
static_assert(sizeof(InterfaceClassId) == sizeof(GUID));
static_assert(sizeof(InterfaceRecord) == sizeof(SP_DEVICE_INTERFACE_DATA));
static_assert(kInterfaceRecordSize == sizeof(SP_DEVICE_INTERFACE_DATA));
static_assert(kDetailRecordSize == sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
static_assert(kDetailPathOffset == offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath));
static_assert(kHidStatusSuccess == static_cast<std::uint32_t>(HIDP_STATUS_SUCCESS));

HANDLE ToHandle(PlatformHandle handle) { return reinterpret_cast<HANDLE>(handle); }
PlatformHandle FromHandle(HANDLE handle) { return reinterpret_cast<PlatformHandle>(handle); }

GUID ToGuid(const InterfaceClassId& id) {
  GUID guid;
  std::memcpy(&guid, &id, sizeof guid);
  return guid;
}

// Our records share the platform's layout (checked above); this view lets the
// platform fill them in place.
SP_DEVICE_INTERFACE_DATA* AsPlatform(InterfaceRecord& record) {
  return reinterpret_cast<SP_DEVICE_INTERFACE_DATA*>(&record);
}
OVERLAPPED* AsPlatform(OverlappedBlock& overlapped) { return reinterpret_cast<OVERLAPPED*>(&overlapped); }

// Location paths are short ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(1)");
// this only bounds what a misbehaving driver could hand over.
constexpr ULONG kMaxLocationBytes = 64 * 1024;

// The device node an enumerated interface belongs to; 0 when the platform
// cannot say. The detail is fetched whole, since the device record is only
// promised with a call that succeeds.
DEVINST DeviceOfInterface(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* record) {
  DWORD needed = 0;
  // This sizing call is expected to fail; only `needed` matters, and it stays 0 when the system
  // reports no size.
  SetupDiGetDeviceInterfaceDetailA(set, record, nullptr, 0, &needed, nullptr);
  // A smaller buffer could not hold the fixed part that is written through `header` below.
  if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return 0;
  std::vector<unsigned char> detail(needed);
  auto* header = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail.data());
  // The size of the fixed structure, not of the buffer: the call rejects any other value, although
  // the path runs on past it.
  header->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  if (!SetupDiGetDeviceInterfaceDetailA(set, record, header, needed, nullptr, &device)) return 0;
  return device.DevInst;
}

// The first of a node's location paths (a REG_MULTI_SZ); empty when it has none.
std::string FirstLocationPath(DEVINST node) {
  ULONG type = 0;
  ULONG size = 0;
  // A null buffer asks for the size alone, which the system answers with CR_BUFFER_SMALL.
  CONFIGRET status = CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_LOCATION_PATHS, &type, nullptr, &size, 0);
  if ((status != CR_BUFFER_SMALL && status != CR_SUCCESS) || size == 0 || size > kMaxLocationBytes) return {};
  std::vector<char> paths(size);
  status = CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_LOCATION_PATHS, &type, paths.data(), &size, 0);
  if (status != CR_SUCCESS || (type != REG_MULTI_SZ && type != REG_SZ)) return {};
  // The second call rewrites `size`, so the view is held to the buffer. Without a null in it, find
  // gives npos and the whole view is taken.
  const std::string_view all(paths.data(), std::min<std::size_t>(size, paths.size()));
  return std::string(all.substr(0, all.find('\0')));
}

// A composite device's interface is placed one element below the device
// ("...#USB(2)#USBMI(0)"); every interface of one device names the device's port.
std::string WithoutInterfaceElement(std::string location) {
  // "PCIROOT(0)#USB(2)#USBMI(0)" is cut at its last '#' to "PCIROOT(0)#USB(2)";
  // "PCIROOT(0)#USB(2)" ends in another kind of element and stays whole.
  const std::size_t last = location.rfind('#');
  if (last != std::string::npos && location.compare(last + 1, 6, "USBMI(") == 0) location.resize(last);
  return location;
}

}  // namespace

void Win32HidPlatform::GetHidClass(InterfaceClassId& out) {
  GUID guid;
  HidD_GetHidGuid(&guid);
  std::memcpy(static_cast<void*>(&out), &guid, sizeof guid);
}

InterfaceSet Win32HidPlatform::GetPresentInterfaces(const InterfaceClassId& classId) {
  const GUID guid = ToGuid(classId);
  HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  return FromHandle(set);  // INVALID_HANDLE_VALUE when there is none
}

// The record goes to the system as it comes, so the caller must have set its size field first.
// Counting memberIndex up from 0 until this returns false visits the whole set; the last error
// then tells the end of the list from a failure.
bool Win32HidPlatform::EnumInterface(InterfaceSet set, const InterfaceClassId& classId, std::uint32_t memberIndex,
                                     InterfaceRecord& record) {
  const GUID guid = ToGuid(classId);
  return SetupDiEnumDeviceInterfaces(ToHandle(set), nullptr, &guid, memberIndex, AsPlatform(record)) != FALSE;
}

bool Win32HidPlatform::GetInterfaceDetail(InterfaceSet set, InterfaceRecord& record, void* detail,
                                          std::uint32_t detailSize, std::uint32_t* requiredSize) {
  DWORD needed = 0;
  const BOOL ok = SetupDiGetDeviceInterfaceDetailA(ToHandle(set), AsPlatform(record),
                                                   static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(detail), detailSize,
                                                   &needed, nullptr);
  // Written on failure too, so a first call with a null detail and size 0 returns false yet still
  // tells how much to allocate.
  if (requiredSize != nullptr) *requiredSize = needed;
  return ok != FALSE;
}

// The interface's own node is the HID device; the location is read from its parent. If the node,
// the parent or the path is not found, `location` stays empty and WritePortText's code decides the
// result.
bool Win32HidPlatform::GetInterfacePort(InterfaceSet set, InterfaceRecord& record, char* port, std::uint32_t portSize,
                                        std::uint32_t* requiredSize) {
  const DEVINST hidDevice = DeviceOfInterface(ToHandle(set), AsPlatform(record));
  DEVINST usbDevice = 0;
  std::string location;
  if (hidDevice != 0 && CM_Get_Parent(&usbDevice, hidDevice, 0) == CR_SUCCESS) {
    location = WithoutInterfaceElement(FirstLocationPath(usbDevice));
  }
  const std::uint32_t error = WritePortText(location, port, portSize, requiredSize);
  // The code comes from WritePortText, not from a system call, so it is stored as the last error
  // for LastError() to report as it does for the other methods.
  if (error == kErrorSuccess) return true;
  ::SetLastError(error);
  return false;
}

bool Win32HidPlatform::DestroyInterfaceSet(InterfaceSet set) {
  return SetupDiDestroyDeviceInfoList(ToHandle(set)) != FALSE;
}

// The block is not zeroed, and is null when the heap cannot supply it.
void* Win32HidPlatform::AllocateMemory(std::size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void Win32HidPlatform::FreeMemory(void* block) { HeapFree(GetProcessHeap(), 0, block); }

// A share mode of 0 makes the open fail while another handle to the device is open, and keeps
// later opens out. Because the handle is overlapped, reads and writes on it need an overlapped
// block. Failure gives INVALID_HANDLE_VALUE, not null.
PlatformHandle Win32HidPlatform::OpenDevice(const char* path, ShareMode share) {
  const DWORD shareMode = share == ShareMode::Shared ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : 0;
  HANDLE handle =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, shareMode, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  return FromHandle(handle);
}

std::uint32_t Win32HidPlatform::LastError() { return ::GetLastError(); }

// `attributes` is left untouched on failure.
bool Win32HidPlatform::GetAttributes(PlatformHandle device, HidAttributes& attributes) {
  HIDD_ATTRIBUTES platform{};
  platform.Size = sizeof platform;
  if (!HidD_GetAttributes(ToHandle(device), &platform)) return false;
  attributes.size = platform.Size;
  attributes.vendorId = platform.VendorID;
  attributes.productId = platform.ProductID;
  attributes.versionNumber = platform.VersionNumber;
  return true;
}

// The text arrives as wide characters but the size counts bytes: 64 units need a bufferBytes of
// 128.
bool Win32HidPlatform::GetSerialNumber(PlatformHandle device, void* buffer, std::uint32_t bufferBytes) {
  return HidD_GetSerialNumberString(ToHandle(device), buffer, bufferBytes) != FALSE;
}

// On success the system has allocated the data, and the caller must give it back through
// FreePreparsedData.
bool Win32HidPlatform::GetPreparsedData(PlatformHandle device, PreparsedData& data) {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!HidD_GetPreparsedData(ToHandle(device), &preparsed)) return false;
  data = reinterpret_cast<PreparsedData>(preparsed);
  return true;
}

std::uint32_t Win32HidPlatform::GetCapabilities(PreparsedData data, HidCapabilities& caps) {
  HIDP_CAPS platform{};
  const NTSTATUS status = HidP_GetCaps(reinterpret_cast<PHIDP_PREPARSED_DATA>(data), &platform);
  // HIDP_STATUS_SUCCESS is not zero, so callers must compare the returned status with
  // kHidStatusSuccess. On any other status `caps` keeps its old values.
  if (status == HIDP_STATUS_SUCCESS) {
    caps.inputReportByteLength = platform.InputReportByteLength;
    caps.outputReportByteLength = platform.OutputReportByteLength;
  }
  return static_cast<std::uint32_t>(status);
}

bool Win32HidPlatform::FreePreparsedData(PreparsedData data) {
  return HidD_FreePreparsedData(reinterpret_cast<PHIDP_PREPARSED_DATA>(data)) != FALSE;
}

// Since Windows 8.1 this call reports 6.2 to a program whose manifest does not declare support for
// a newer system, so the numbers may be lower than the real version.
bool Win32HidPlatform::GetPlatformVersion(PlatformVersion& version) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  // Five 4-byte fields and 128 characters: 20 + 128 = 148. The wide structure would be larger.
  static_assert(sizeof(OSVERSIONINFOA) == 148);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(&info)) return false;
#pragma GCC diagnostic pop
  version.platformId = info.dwPlatformId;
  version.majorVersion = info.dwMajorVersion;
  version.minorVersion = info.dwMinorVersion;
  return true;
}

bool Win32HidPlatform::SetInputBufferCount(PlatformHandle device, std::uint32_t count) {
  return HidD_SetNumInputBuffers(ToHandle(device), count) != FALSE;
}

// Starts unsignalled, and one satisfied wait resets it. Failure gives null here, unlike
// OpenDevice.
PlatformHandle Win32HidPlatform::CreateAutoResetEvent() {
  return FromHandle(CreateEventA(nullptr, FALSE, FALSE, nullptr));
}

bool Win32HidPlatform::ResetEvent(PlatformHandle event) { return ::ResetEvent(ToHandle(event)) != FALSE; }

bool Win32HidPlatform::CloseHandle(PlatformHandle handle) { return ::CloseHandle(ToHandle(handle)) != FALSE; }

// On an overlapped handle, false with ERROR_IO_PENDING means the write has started, not failed.
// `data` and `overlapped` must then stay in place until it completes, and the count comes from
// GetOverlappedResult.
bool Win32HidPlatform::WriteFile(PlatformHandle device, const void* data, std::uint32_t length, std::uint32_t* written,
                                 OverlappedBlock& overlapped) {
  DWORD count = 0;
  const BOOL ok = ::WriteFile(ToHandle(device), data, length, &count, AsPlatform(overlapped));
  if (written != nullptr) *written = count;
  return ok != FALSE;
}

// The raw wait code is returned: 0 when signalled, 258 on a timeout, 0xFFFFFFFF on failure.
std::uint32_t Win32HidPlatform::WaitForSingleObject(PlatformHandle handle, std::uint32_t timeoutMs) {
  return ::WaitForSingleObject(ToHandle(handle), timeoutMs);
}

// With `wait` false, an unfinished operation returns false and leaves ERROR_IO_INCOMPLETE as the
// last error.
bool Win32HidPlatform::GetOverlappedResult(PlatformHandle device, OverlappedBlock& overlapped,
                                           std::uint32_t* transferred, bool wait) {
  DWORD count = 0;
  const BOOL ok = ::GetOverlappedResult(ToHandle(device), AsPlatform(overlapped), &count, wait ? TRUE : FALSE);
  if (transferred != nullptr) *transferred = count;
  return ok != FALSE;
}

// Cancels only what the calling thread started on this handle. It asks and does not wait: the
// overlapped block stays in use until the operation is reported complete.
bool Win32HidPlatform::CancelIo(PlatformHandle device) { return ::CancelIo(ToHandle(device)) != FALSE; }

}  // namespace vexa
