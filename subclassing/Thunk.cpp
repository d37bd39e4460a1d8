/*
 * Lays out the entry thunk's bytes for both processors from plain integers, so neither form needs
 * its own processor to be built. WriteThunk picks the form by pointer size at compile time.
 */
#include "subclassing/Thunk.h"

namespace vexa {
namespace {

template <typename Word, std::size_t N>
void StoreLittleEndian(std::array<std::uint8_t, N>& bytes, std::size_t offset, Word value) {
  for (std::size_t i = 0; i < sizeof(Word); ++i) {
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

}  // namespace

ThunkBytesX86 WriteThunkX86(std::uint32_t object, std::uint32_t proc, std::uint32_t thunkAddress) {
  // On entry [esp] holds the return address and [esp+4] the first argument, the window handle,
  // which the object's address overwrites.
  ThunkBytesX86 bytes{0xC7, 0x44, 0x24, 0x04};
  StoreLittleEndian(bytes, 4, object);
  // The jump counts from the thunk's end: with the thunk at 0x1000 and proc at 0x2000, the
  // displacement is 0x2000 - 0x100D = 0xFF3.
  bytes[8] = 0xE9;
  // Unsigned wrap-around gives the two's-complement displacement in both directions.
  const std::uint32_t displacement = proc - (thunkAddress + static_cast<std::uint32_t>(kThunkSizeX86));
  StoreLittleEndian(bytes, 9, displacement);
  return bytes;
}

// The target is absolute, so these bytes do not depend on where they run.
ThunkBytesX64 WriteThunkX64(std::uint64_t object, std::uint64_t proc) {
  ThunkBytesX64 bytes{0x48, 0xB9};
  StoreLittleEndian(bytes, 2, object);
  // rax carries no argument in this convention, so the jump can use it freely.
  bytes[10] = 0x48;
  bytes[11] = 0xB8;
  StoreLittleEndian(bytes, 12, proc);
  bytes[20] = 0xFF;
  bytes[21] = 0xE0;
  return bytes;
}

namespace {

// One form per pointer width; only this build's is ever called.
template <std::size_t PointerSize>
struct ThunkForm;

template <>
struct ThunkForm<4> {
  static ThunkBytesX86 Write(std::uintptr_t object, std::uintptr_t proc, std::uintptr_t thunkAddress) {
    return WriteThunkX86(static_cast<std::uint32_t>(object), static_cast<std::uint32_t>(proc),
                         static_cast<std::uint32_t>(thunkAddress));
  }
};

template <>
struct ThunkForm<8> {
  static ThunkBytesX64 Write(std::uintptr_t object, std::uintptr_t proc, std::uintptr_t) {
    return WriteThunkX64(object, proc);
  }
};

}  // namespace

ThunkBytes WriteThunk(std::uintptr_t object, std::uintptr_t proc, std::uintptr_t thunkAddress) {
  return ThunkForm<sizeof(void*)>::Write(object, proc, thunkAddress);
}

}  // namespace vexa
