#pragma once
// The one seam through which every device operation passes.
//
// Each member mirrors one Windows service (SetupAPI, HID.DLL or KERNEL32) and
// keeps its contract: same inputs, same success test, same error codes. The
// device code above this interface is written once against it; a provider
// (win32, linux, sim) supplies the platform behind it.

#include <cstddef>
#include <cstdint>

namespace vexa {

// Handles are opaque pointer-sized values, the same size as a Windows HANDLE.
using PlatformHandle = std::intptr_t;
inline constexpr PlatformHandle kInvalidHandle = -1;  // INVALID_HANDLE_VALUE

// A device-information set from the interface enumeration; kInvalidHandle
// when the platform could not give one.
using InterfaceSet = std::intptr_t;

// The driver's parsed report descriptor, released with FreePreparsedData.
using PreparsedData = std::intptr_t;

// How a device is opened: alone (no other open admitted, and none may be
// there), or beside other shared opens.
enum class ShareMode { Exclusive, Shared };

// The platform's error codes: those the device code compares against, and
// those the providers report.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorOperationAborted = 995;
inline constexpr std::uint32_t kErrorIoIncomplete = 996;
inline constexpr std::uint32_t kErrorIoPending = 997;
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
inline constexpr std::uint32_t kErrorInvalidUserBuffer = 1784;

// Results of WaitForSingleObject.
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 0x102;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// HidP_GetCaps's statuses: success, and data that is not the driver's
// parsed descriptor.
inline constexpr std::uint32_t kHidStatusSuccess = 0x00110000;
inline constexpr std::uint32_t kHidStatusInvalidPreparsedData = 0xC0110001;

// Sizes the enumeration records declare in their size fields. They follow the
// build's pointer width, as the platform's packed records do.
inline constexpr std::uint32_t kInterfaceRecordSize = sizeof(void*) == 8 ? 32 : 28;
inline constexpr std::uint32_t kDetailRecordSize = sizeof(void*) == 8 ? 8 : 5;
// Offset of the device path inside the detail record.
inline constexpr std::size_t kDetailPathOffset = 4;

struct InterfaceClassId {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::uint8_t data4[8] = {};
  friend bool operator==(const InterfaceClassId&, const InterfaceClassId&) = default;
};

// The HID interface class, {4d1e55b2-f16f-11cf-88cb-001111000030}, for
// providers that stand in for the platform's enumeration.
inline constexpr InterfaceClassId kHidInterfaceClass{
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// SP_DEVICE_INTERFACE_DATA: filled by EnumDeviceInterfaces.
struct InterfaceRecord {
  std::uint32_t size = 0;
  InterfaceClassId classId;
  std::uint32_t flags = 0;
  std::uintptr_t reserved = 0;
};

// HIDD_ATTRIBUTES.
struct HidAttributes {
  std::uint32_t size = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t versionNumber = 0;
};

// The part of HIDP_CAPS the device code reads.
struct HidCapabilities {
  std::uint16_t inputReportByteLength = 0;
  std::uint16_t outputReportByteLength = 0;
};

// The part of OSVERSIONINFOA the device code reads.
struct PlatformVersion {
  std::uint32_t platformId = 0;
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
};
inline constexpr std::uint32_t kPlatformWin32Nt = 2;

// Laid out exactly as the platform's OVERLAPPED block, so that a provider can
// hand it to the kernel unchanged; it must stay put while a request is pending.
struct OverlappedBlock {
  std::uintptr_t internal = 0;
  std::uintptr_t internalHigh = 0;
  std::uint32_t offset = 0;
  std::uint32_t offsetHigh = 0;
  PlatformHandle event = 0;
};

// How the platform counts the bytes of an output report it wrote: Windows'
// HID class driver leaves a report id other than 0 out of the count (a
// whole 64-byte report with id 0x3F is 63 bytes written) and counts the 0
// that stands in for the id of a device without report ids. `reportLength`
// is what the device took, id byte included. Every provider counts a write
// this way, so that code above the seam sees one count wherever it runs.
inline constexpr std::uint32_t CountedReportBytes(std::uint32_t reportLength, std::uint8_t reportId) {
  return reportId != 0 && reportLength > 0 ? reportLength - 1 : reportLength;
}

class HidPlatform {
 public:
  virtual ~HidPlatform() = default;

  // --- interface enumeration (HID.DLL, SetupAPI) ---------------------------

  // HidD_GetHidGuid: the HID interface class.
  virtual void GetHidClass(InterfaceClassId& out) = 0;
  // SetupDiGetClassDevsA(class, no enumerator, no window,
  // DIGCF_PRESENT | DIGCF_DEVICEINTERFACE): the present interfaces of the
  // class, or kInvalidHandle. Release with DestroyInterfaceSet.
  virtual InterfaceSet GetPresentInterfaces(const InterfaceClassId& classId) = 0;
  // SetupDiEnumDeviceInterfaces: true when memberIndex names a present
  // interface; record.size must be kInterfaceRecordSize.
  virtual bool EnumInterface(InterfaceSet set, const InterfaceClassId& classId, std::uint32_t memberIndex,
                             InterfaceRecord& record) = 0;
  // SetupDiGetDeviceInterfaceDetailA: detail may be null with detailSize 0 to
  // learn the needed size (which then fails). On success detail holds the
  // record: a 32-bit size field (kDetailRecordSize) and, from
  // kDetailPathOffset, the NUL-terminated 8-bit device path.
  virtual bool GetInterfaceDetail(InterfaceSet set, InterfaceRecord& record, void* detail, std::uint32_t detailSize,
                                  std::uint32_t* requiredSize) = 0;
  // SetupDiDestroyDeviceInfoList.
  virtual bool DestroyInterfaceSet(InterfaceSet set) = 0;
  // Where the interface's USB device is plugged in, as the platform names the
  // port: on Windows the first location path (CM_DRP_LOCATION_PATHS) of the
  // HID device's parent (CM_Get_Parent), without a last "#USBMI(N)" element
  // that names one interface of a composite device, so that every interface
  // of one device gives the same port; on Linux the name of the USB device's
  // sysfs directory (bus and port chain, "1-1.2"). Like GetInterfaceDetail,
  // port may be null with portSize 0 to learn the size needed, which then
  // fails with kErrorInsufficientBuffer; on success port holds the
  // NUL-terminated 8-bit text and *requiredSize (when given) its bytes with
  // the NUL. Fails with kErrorInvalidData when the platform names no port
  // for it (a device on another bus, a platform that keeps none). The text
  // is the platform's and is not checked here.
  virtual bool GetInterfacePort(InterfaceSet set, InterfaceRecord& record, char* port, std::uint32_t portSize,
                                std::uint32_t* requiredSize) = 0;

  // The process heap (HeapAlloc / HeapFree): null when no memory is left.
  virtual void* AllocateMemory(std::size_t size) = 0;
  virtual void FreeMemory(void* block) = 0;

  // --- device handles (KERNEL32, HID.DLL) ----------------------------------

  // CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share mode 0
  // (Exclusive) or FILE_SHARE_READ | FILE_SHARE_WRITE (Shared), no security,
  // OPEN_EXISTING, FILE_FLAG_OVERLAPPED, no template): a handle or
  // kInvalidHandle.
  virtual PlatformHandle OpenDevice(const char* path, ShareMode share) = 0;
  // GetLastError: the calling thread's last error code.
  virtual std::uint32_t LastError() = 0;
  // HidD_GetAttributes.
  virtual bool GetAttributes(PlatformHandle device, HidAttributes& attributes) = 0;
  // HidD_GetSerialNumberString: on success, buffer holds UTF-16 text; the
  // platform does not promise a terminator when the text fills the buffer.
  virtual bool GetSerialNumber(PlatformHandle device, void* buffer, std::uint32_t bufferBytes) = 0;
  // HidD_GetPreparsedData, HidP_GetCaps (returns kHidStatusSuccess on
  // success), HidD_FreePreparsedData.
  virtual bool GetPreparsedData(PlatformHandle device, PreparsedData& data) = 0;
  virtual std::uint32_t GetCapabilities(PreparsedData data, HidCapabilities& caps) = 0;
  virtual bool FreePreparsedData(PreparsedData data) = 0;
  // GetVersionExA with a record of size 148.
  virtual bool GetPlatformVersion(PlatformVersion& version) = 0;
  // HidD_SetNumInputBuffers.
  virtual bool SetInputBufferCount(PlatformHandle device, std::uint32_t count) = 0;

  // --- events and overlapped writes (KERNEL32) ------------------------------

  // CreateEventA(no attributes, auto-reset, not signalled, no name): 0 on failure.
  virtual PlatformHandle CreateAutoResetEvent() = 0;
  virtual bool ResetEvent(PlatformHandle event) = 0;
  // CloseHandle, for devices and events alike.
  virtual bool CloseHandle(PlatformHandle handle) = 0;
  // WriteFile with an overlapped block: true when written at once; false with
  // LastError() kErrorIoPending when the write goes on in the background.
  // The bytes written are counted as CountedReportBytes says.
  virtual bool WriteFile(PlatformHandle device, const void* data, std::uint32_t length, std::uint32_t* written,
                         OverlappedBlock& overlapped) = 0;
  // WaitForSingleObject: kWaitObject0, kWaitTimeout or another code.
  virtual std::uint32_t WaitForSingleObject(PlatformHandle handle, std::uint32_t timeoutMs) = 0;
  // GetOverlappedResult: the outcome of a completed (or, with wait, of a
  // pending) request.
  virtual bool GetOverlappedResult(PlatformHandle device, OverlappedBlock& overlapped, std::uint32_t* transferred,
                                   bool wait) = 0;
  // CancelIo: drops the calling thread's pending requests on the device.
  virtual bool CancelIo(PlatformHandle device) = 0;
};

}  // namespace vexa
