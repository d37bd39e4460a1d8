#pragma once
// What providers that stand in for the platform's HID services write into
// their callers' buffers, laid out as the platform lays it out.

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa {

// Fills an interface detail record with `path`, after reporting the size it
// needs; kErrorSuccess, or the platform's error for a buffer that is missing,
// too small or not declared with the record's size.
std::uint32_t WriteInterfaceDetail(std::string_view path, void* detail, std::uint32_t detailSize,
                                   std::uint32_t* requiredSize);

// Fills a port buffer with `port` and its NUL, after reporting the size it
// needs; kErrorSuccess, kErrorInvalidData for an empty port (the platform
// names none), or kErrorInsufficientBuffer for a buffer missing or too small.
std::uint32_t WritePortText(std::string_view port, char* buffer, std::uint32_t bufferSize, std::uint32_t* requiredSize);

// Copies a serial number as the driver does: the UTF-16 text, cut at the
// buffer, and its terminator only where it fits.
void WriteSerialNumber(const std::u16string& serial, void* buffer, std::uint32_t bufferBytes);

}  // namespace vexa
