/*
 * Keeps a thunk in its own page allocation and changes it by a fixed sequence: make it writable,
 * save the old contents, copy, make it executable, flush. A failure at the executable step puts
 * the old contents and protection back.
 */
#include "subclassing/ThunkBlock.h"

#include <windows.h>

#include <cstring>

#include "subclassing/PlatformCalls.h"

namespace vexa {
namespace {

// Protection changes by whole pages; each block is a separate allocation, so no other block is
// affected.
bool Protect(void* block, DWORD protection, DWORD* previous = nullptr) {
  DWORD replaced = 0;
  const bool changed = LogPlatform().virtualProtect(block, ThunkBlock::kSize, protection, &replaced) != FALSE;
  if (previous != nullptr) *previous = replaced;
  return changed;
}

void FlushCode(const void* start, std::size_t size) { FlushInstructionCache(GetCurrentProcess(), start, size); }

}  // namespace

ThunkBlock::ThunkBlock()
    : m_block(LogPlatform().virtualAlloc(nullptr, kSize, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY)) {}

ThunkBlock::~ThunkBlock() { ReleaseBlock(m_block); }

void* ThunkBlock::At(std::size_t offset) const { return static_cast<unsigned char*>(m_block) + offset; }

bool ThunkBlock::Write(std::size_t offset, const void* bytes, std::size_t size) {
  if (!Valid() || offset + size > kSize) return false;
  // PAGE_READONLY on a first write, PAGE_EXECUTE_READ on a rewrite: the rollback below needs to
  // know which.
  DWORD before = PAGE_READONLY;
  if (!Protect(m_block, PAGE_READWRITE, &before)) return false;
  // Must be taken before the copy, as the rollback restores from it.
  const std::array<unsigned char, kSize> held = Contents();
  std::memcpy(At(offset), bytes, size);
  if (Protect(m_block, PAGE_EXECUTE_READ)) {
    FlushCode(At(offset), size);
    return true;
  }
  // A window may still call what the block held: that goes back, and the
  // block is made what it was again, so that it never stays writable and
  // unexecutable under a caller.
  std::memcpy(m_block, held.data(), kSize);
  if (!Protect(m_block, before)) Protect(m_block, before);
  FlushCode(m_block, kSize);
  return false;
}

// Asks the system instead of remembering, because after a failed rollback only the system knows
// the page's real protection.
bool ThunkBlock::Executable() const {
  MEMORY_BASIC_INFORMATION info{};
  return Valid() && VirtualQuery(m_block, &info, sizeof info) != 0 && info.Protect == PAGE_EXECUTE_READ;
}

std::array<unsigned char, ThunkBlock::kSize> ThunkBlock::Contents() const {
  std::array<unsigned char, kSize> bytes{};
  if (Valid()) std::memcpy(bytes.data(), m_block, kSize);
  return bytes;
}

void* ThunkBlock::Abandon() {
  void* const block = m_block;
  m_block = nullptr;
  return block;
}

void ThunkBlock::ReleaseBlock(void* block) {
  // MEM_RELEASE demands size 0 and the allocation's base address, so pass what Entry or Abandon
  // gave, never a pointer from At with an offset.
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace vexa
