/*
 * Polls the present HID paths every 250 ms until enough are listed or time runs out.
 */
#include "tests/support/WineHidPaths.h"

#include <chrono>
#include <thread>

namespace vexa {

std::vector<std::string> WaitForPresentPaths(HidPlatform& hid, std::size_t atLeast) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::string> paths = PresentPaths(hid);
  while (paths.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    paths = PresentPaths(hid);
  }
  // After a timeout this may hold fewer than atLeast paths, with no error raised.
  return paths;
}

}  // namespace vexa
