#pragma once

#include <cstddef>

namespace vexa {

// One block from the page allocator that holds an object's entry thunk, and
// room for a small record beside it. The block is read-only when obtained,
// read-write only while a write runs, execute-read afterwards: never
// writable and executable at once.
class ThunkBlock {
 public:
  static constexpr std::size_t kSize = 128;
  // Where a record the code reads may live, clear of any thunk's bytes.
  static constexpr std::size_t kRecordOffset = 64;

  // Empty (not Valid) when the allocator refuses.
  ThunkBlock();
  ~ThunkBlock();
  ThunkBlock(const ThunkBlock&) = delete;
  ThunkBlock& operator=(const ThunkBlock&) = delete;

  bool Valid() const { return m_block != nullptr; }
  void* Entry() const { return m_block; }
  void* At(std::size_t offset) const;

  // Copies size bytes to the offset; false when the protection cannot be
  // switched for it. The instruction cache is flushed over what was written.
  bool Write(std::size_t offset, const void* bytes, std::size_t size);

  // Gives up ownership: the block stays allocated for whoever still calls
  // into it, and must be released with ReleaseBlock by that party.
  void Abandon() { m_block = nullptr; }
  static void ReleaseBlock(void* block);

 private:
  void* m_block;
};

}  // namespace vexa
