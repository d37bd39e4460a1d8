/*
 * Keeps thunk code in its own page allocation, which turns writable for a copy and executable
 * after it; nothing can run there meanwhile.
 */
#include "log/ThunkBlock.h"

#include <windows.h>

#include <cstring>

#include "log/PlatformCalls.h"

namespace vexa {
namespace {

bool Protect(void* block, DWORD protection) {
  DWORD previous = 0;
  return LogPlatform().virtualProtect(block, ThunkBlock::kSize, protection, &previous) != FALSE;
}

}  // namespace

ThunkBlock::ThunkBlock()
    : m_block(LogPlatform().virtualAlloc(nullptr, kSize, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY)) {}

ThunkBlock::~ThunkBlock() { ReleaseBlock(m_block); }

void* ThunkBlock::At(std::size_t offset) const { return static_cast<unsigned char*>(m_block) + offset; }

bool ThunkBlock::Write(std::size_t offset, const void* bytes, std::size_t size) {
  // A write may end exactly at the block's end: offset 64 plus 64 bytes gives 128.
  if (!Valid() || offset + size > kSize) return false;
  if (!Protect(m_block, PAGE_READWRITE)) return false;
  std::memcpy(At(offset), bytes, size);
  if (!Protect(m_block, PAGE_EXECUTE_READ)) return false;
  FlushInstructionCache(GetCurrentProcess(), At(offset), size);
  return true;
}

void ThunkBlock::ReleaseBlock(void* block) {
  // MEM_RELEASE demands size 0 and the allocation's base address, never one inside it.
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace vexa
