#pragma once
// A test that cannot run on this machine (it needs root to drop to another
// user, say) skips, saying why. On CI (CI=true in the environment) the same
// skip fails: CTest counts a skipped test as no failure, so a skip there
// would let a behaviour go unchecked in a green run.
//
//   if (::geteuid() != 0) VEXA_SKIP_OR_FAIL_ON_CI("not root: cannot take nobody's ids");

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace vexa::testing {

inline bool RunningOnCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace vexa::testing

// Returns from the test: a failure on CI, a skip elsewhere.
#define VEXA_SKIP_OR_FAIL_ON_CI(reason)                                                  \
  do {                                                                                   \
    if (::vexa::testing::RunningOnCi()) {                                                \
      GTEST_FAIL() << (reason) << " (CI=true: this test must run here, not be skipped)"; \
    } else {                                                                             \
      GTEST_SKIP() << (reason);                                                          \
    }                                                                                    \
  } while (false)
