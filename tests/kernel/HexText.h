#pragma once
// Bytes as lower-case hex, two digits each: how the kernel cases write and
// compare reports.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vexa::kernel {

inline std::string HexText(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

}  // namespace vexa::kernel
