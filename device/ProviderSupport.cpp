/*
 * Fills caller-supplied buffers with device paths, port texts and serial numbers. The path and
 * port writers return an error code and touch the buffer only once it is known to fit, while the
 * serial writer cuts its text instead.
 */
#include "device/ProviderSupport.h"

#include <algorithm>
#include <cstring>

#include "device/HidPlatform.h"

namespace vexa {

std::uint32_t WriteInterfaceDetail(std::string_view path, void* detail, std::uint32_t detailSize,
                                   std::uint32_t* requiredSize) {
  const auto needed = static_cast<std::uint32_t>(kDetailPathOffset + path.size() + 1);
  // Reported before the buffer is checked, so a first call with a null buffer learns the size: a
  // 10-character path needs 4 + 10 + 1 = 15.
  if (requiredSize != nullptr) *requiredSize = needed;
  if (detail == nullptr || detailSize < needed) return kErrorInsufficientBuffer;
  std::uint32_t recordSize = 0;
  std::memcpy(&recordSize, detail, sizeof recordSize);
  if (recordSize != kDetailRecordSize) return kErrorInvalidUserBuffer;
  char* text = static_cast<char*>(detail) + kDetailPathOffset;
  std::memcpy(text, path.data(), path.size());
  text[path.size()] = '\0';
  return kErrorSuccess;
}

std::uint32_t WritePortText(std::string_view port, char* buffer, std::uint32_t bufferSize,
                            std::uint32_t* requiredSize) {
  // Leaves *requiredSize untouched, so a caller that probes for the size must set it to 0 first.
  if (port.empty()) return kErrorInvalidData;
  const auto needed = static_cast<std::uint32_t>(port.size() + 1);
  if (requiredSize != nullptr) *requiredSize = needed;
  if (buffer == nullptr || bufferSize < needed) return kErrorInsufficientBuffer;
  std::memcpy(buffer, port.data(), port.size());
  buffer[port.size()] = '\0';
  return kErrorSuccess;
}

void WriteSerialNumber(const std::u16string& serial, void* buffer, std::uint32_t bufferBytes) {
  const std::size_t textBytes = std::min<std::size_t>(serial.size() * sizeof(char16_t), bufferBytes);
  std::memcpy(buffer, serial.data(), textBytes);
  // With 80 bytes, 39 units take 78 and leave room for the terminator; 40 units fill the buffer
  // and get none.
  if (textBytes + sizeof(char16_t) <= bufferBytes) {
    std::memset(static_cast<char*>(buffer) + textBytes, 0, sizeof(char16_t));
  }
}

}  // namespace vexa
