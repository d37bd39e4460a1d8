#pragma once

#include <array>
#include <cstddef>

namespace vexa {

// One block from the page allocator that holds an object's entry thunk. The block is read-only when obtained,
// read-write only while a write runs, execute-read afterwards: never
// writable and executable at once.
class ThunkBlock {
 public:
  static constexpr std::size_t kSize = 128;

  // Empty (not Valid) when the allocator refuses.
  ThunkBlock();
  // Takes over a block that another owner gave up (null: empty).
  explicit ThunkBlock(void* block) : m_block(block) {}
  ~ThunkBlock();
  ThunkBlock(const ThunkBlock&) = delete;
  ThunkBlock& operator=(const ThunkBlock&) = delete;

  bool Valid() const { return m_block != nullptr; }
  void* Entry() const { return m_block; }
  void* At(std::size_t offset) const;

  // Copies size bytes to the offset, in one step: either all of them are in
  // place and the block is executable, or (false) the block holds what it
  // held before, with the protection it had, as far as the system allows
  // (one retry; Executable tells).
  // The instruction cache is flushed over what changed.
  bool Write(std::size_t offset, const void* bytes, std::size_t size);
  // Whether the block can run now: a failed write may, in the worst case,
  // leave it unexecutable.
  bool Executable() const;
  // What the block holds now.
  std::array<unsigned char, kSize> Contents() const;

  // Gives up ownership: the block stays allocated for whoever still calls
  // into it, and must be released by that party (ReleaseBlock, or a
  // ThunkBlock that takes it over).
  void* Abandon();
  static void ReleaseBlock(void* block);

 private:
  void* m_block;
};

}  // namespace vexa
