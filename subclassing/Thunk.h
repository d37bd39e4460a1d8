#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vexa {

// The entry thunk is the machine code a window calls in place of a window
// procedure: it puts the subclassing object where the window handle was and
// jumps to the one shared procedure. Its bytes are laid out here, in portable
// code, so that both forms can be checked on any machine.

// 32-bit x86, stdcall: mov dword [esp+4], object ; jmp rel32 proc
inline constexpr std::size_t kThunkSizeX86 = 13;
// x86-64, Microsoft convention: mov rcx, object ; mov rax, proc ; jmp rax
inline constexpr std::size_t kThunkSizeX64 = 22;

using ThunkBytesX86 = std::array<std::uint8_t, kThunkSizeX86>;
using ThunkBytesX64 = std::array<std::uint8_t, kThunkSizeX64>;

// thunkAddress is where the bytes will run: the jump is relative to its end.
ThunkBytesX86 WriteThunkX86(std::uint32_t object, std::uint32_t proc, std::uint32_t thunkAddress);
ThunkBytesX64 WriteThunkX64(std::uint64_t object, std::uint64_t proc);

// The form this program's processor runs.
inline constexpr std::size_t kThunkSize = sizeof(void*) == 4 ? kThunkSizeX86 : kThunkSizeX64;
using ThunkBytes = std::array<std::uint8_t, kThunkSize>;

ThunkBytes WriteThunk(std::uintptr_t object, std::uintptr_t proc, std::uintptr_t thunkAddress);

}  // namespace vexa
