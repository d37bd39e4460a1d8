// The entry thunk's machine code, byte for byte, for both processors.
#include "subclassing/Thunk.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace vexa {
namespace {

template <typename Bytes>
std::vector<int> AsInts(const Bytes& bytes) {
  return std::vector<int>(bytes.begin(), bytes.end());
}

// One row of the 32-bit table. The thunk's own address is an input because the jump is relative:
// the same object and procedure give other bytes at another address.
struct X86Case {
  const char* name;
  std::uint32_t object;
  std::uint32_t proc;
  std::uint32_t thunk;
  std::vector<int> expected;
};

// Must stay in the namespace of X86Case, where GoogleTest finds it by argument-dependent lookup;
// without it a failure would print the struct's raw bytes.
void PrintTo(const X86Case& c, std::ostream* os) { *os << c.name; }

const X86Case kX86Cases[] = {
    // StaticWindowProc 0x1000 bytes past the thunk's end: displacement 0x00001000.
    {"ProcedureAfterThunk",
     0x00A1B2C3,
     0x00402000,
     0x00400FF3,
     {0xC7, 0x44, 0x24, 0x04, 0xC3, 0xB2, 0xA1, 0x00, 0xE9, 0x00, 0x10, 0x00, 0x00}},
    // Thunk in a high page, procedure in the image: a negative displacement.
    {"ProcedureBeforeThunk",
     0x12345678,
     0x00401000,
     0x7FFE0000,
     {0xC7, 0x44, 0x24, 0x04, 0x78, 0x56, 0x34, 0x12, 0xE9, 0xF3, 0x0F, 0x42, 0x80}},
    // The jump lands exactly at the thunk's end.
    {"ProcedureRightAfterThunk",
     0xFFFFFFF0,
     0x0050000D,
     0x00500000,
     {0xC7, 0x44, 0x24, 0x04, 0xF0, 0xFF, 0xFF, 0xFF, 0xE9, 0x00, 0x00, 0x00, 0x00}},
};

class ThunkX86 : public testing::TestWithParam<X86Case> {};

TEST_P(ThunkX86, StoresObjectOverWindowHandleAndJumpsToProcedure) {
  const X86Case& c = GetParam();
  const ThunkBytesX86 bytes = WriteThunkX86(c.object, c.proc, c.thunk);
  // Fatal, so a wrong length stops the test before the bytes are compared.
  ASSERT_EQ(bytes.size(), 13u);
  EXPECT_EQ(AsInts(bytes), c.expected);
}

TEST_P(ThunkX86, JumpTargetIsTheProcedure) {
  const X86Case& c = GetParam();
  const ThunkBytesX86 bytes = WriteThunkX86(c.object, c.proc, c.thunk);
  std::uint32_t displacement = 0;
  // Reads bytes 9 to 12, which follow the 0xE9 opcode, from the highest down because they are
  // little-endian: F3 0F 42 80 gives 0x80420FF3.
  for (int i = 3; i >= 0; --i) displacement = (displacement << 8) | bytes[9 + i];
  // The sum wraps at 32 bits, which is how a backward jump works: 0x7FFE0000 + 13 + 0x80420FF3 is
  // 0x100401000, which leaves 0x00401000.
  EXPECT_EQ(c.thunk + 13 + displacement, c.proc);
}

// The row's name becomes part of the test's name, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ThunkX86, testing::ValuesIn(kX86Cases),
                         [](const testing::TestParamInfo<X86Case>& info) { return info.param.name; });

TEST(ThunkX64, LoadsObjectIntoRcxAndJumpsThroughRax) {
  const ThunkBytesX64 bytes = WriteThunkX64(0x0000'7FF6'1234'5678ull, 0x0000'0001'4000'1A20ull);
  const std::vector<int> expected{
      0x48, 0xB9, 0x78, 0x56, 0x34, 0x12, 0xF6, 0x7F, 0x00, 0x00,  // mov rcx, object
      0x48, 0xB8, 0x20, 0x1A, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00,  // mov rax, proc
      0xFF, 0xE0,                                                  // jmp rax
  };
  EXPECT_EQ(AsInts(bytes), expected);
}

TEST(ThunkX64, CarriesFullWidthAddresses) {
  // All sixteen bytes differ, so a truncated, swapped or misplaced half shows up in the
  // comparison.
  const ThunkBytesX64 bytes = WriteThunkX64(0xFEDC'BA98'7654'3210ull, 0x0123'4567'89AB'CDEFull);
  const std::vector<int> object(bytes.begin() + 2, bytes.begin() + 10);
  const std::vector<int> proc(bytes.begin() + 12, bytes.begin() + 20);
  EXPECT_EQ(object, (std::vector<int>{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}));
  EXPECT_EQ(proc, (std::vector<int>{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}));
}

TEST(ThunkForThisBuild, IsTheFormOfThisPointerWidth) {
  // Small enough for 32 bits, so passing them to the x86 writer loses nothing.
  const std::uintptr_t object = 0x1000, proc = 0x3000, thunk = 0x2000;
  const ThunkBytes bytes = WriteThunk(object, proc, thunk);
  // Outside a template the branch not taken is still compiled, so both writers have to exist in
  // every build.
  if constexpr (sizeof(void*) == 4) {
    EXPECT_EQ(AsInts(bytes), AsInts(WriteThunkX86(object, proc, thunk)));
  } else {
    EXPECT_EQ(AsInts(bytes), AsInts(WriteThunkX64(object, proc)));
  }
}

}  // namespace
}  // namespace vexa
