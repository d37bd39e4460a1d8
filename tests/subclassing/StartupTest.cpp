// Start-up: the kit's messages are registered, and the text flag set, before
// any window can be subclassed. This program does its own start-up.
#include "subclassing/LogDisplay.h"

#include <gtest/gtest.h>

#include "subclassing/EditLog.h"
#include "subclassing/SubclassWnd.h"

namespace vexa {
namespace {

class ScopedStatic {
 public:
  ScopedStatic()
      : m_window(CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, GetModuleHandleA(nullptr),
                                 nullptr)) {}
  ~ScopedStatic() { DestroyWindow(m_window); }
  ScopedStatic(const ScopedStatic&) = delete;
  ScopedStatic& operator=(const ScopedStatic&) = delete;
  HWND get() const { return m_window; }

 private:
  HWND m_window;
};

TEST(LogDisplayStartup, RegistersTheKitsMessagesBeforeAnyWindowIsSubclassed) {
  ScopedStatic window;
  ASSERT_NE(window.get(), nullptr);
  CSubclassWnd early;
  EXPECT_FALSE(early.Subclass(window.get(), FALSE)) << "no subclassing before start-up";

  ASSERT_TRUE(InitializeLogDisplay());
  EXPECT_EQ(DetachMessage, RegisterWindowMessageA("{207D9568-FF3C-11D3-A469-000629B2F855}"));
  EXPECT_EQ(ReflectMessage, RegisterWindowMessageA("{9688DAE5-3736-11D4-A48C-000629B2F855}"));
  EXPECT_EQ(QueryReflectorMessage, RegisterWindowMessageA("{9688DAE6-3736-11D4-A48C-000629B2F855}"));
  EXPECT_GE(DetachMessage, 0xC000u);
  EXPECT_NE(DetachMessage, ReflectMessage);
  EXPECT_NE(ReflectMessage, QueryReflectorMessage);
  // Wine presents itself as the NT family, which takes wide text.
  EXPECT_TRUE(g_wideTextSystem);

  const UINT detach = DetachMessage;
  ASSERT_TRUE(InitializeLogDisplay());
  EXPECT_EQ(DetachMessage, detach);

  EXPECT_TRUE(early.Subclass(window.get(), FALSE));
  EXPECT_EQ(early.Unsubclass(), window.get());
}

}  // namespace
}  // namespace vexa
