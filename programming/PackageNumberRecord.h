/*
 * Turns the identity macros into typed constants and fixes the size and type of the record built
 * from them.
 */
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "programming/PackageIdentity.h"

namespace vexa {

inline constexpr char kPackageIdentifier[] = VEXA_PACKAGE_IDENTIFIER;
inline constexpr std::uint16_t kVersion[4] = {VEXA_VERSION_MAJOR, VEXA_VERSION_MINOR, VEXA_VERSION_PATCH,
                                              VEXA_VERSION_BUILD};

// Three leading words (6), four version words (8), the identifier (8) and a zero word (2) make 24.
inline constexpr std::size_t kPackageNumberRecordSize = 24;
using PackageNumberRecord = std::array<std::uint8_t, kPackageNumberRecordSize>;

// The fixed 24 bytes written to the recorder.
PackageNumberRecord MakePackageNumberRecord();

}  // namespace vexa
