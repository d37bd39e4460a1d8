/*
 * Polls a HID platform's present paths until enough have appeared, then returns the last list
 * read, whole or cut down to Wine's own. Running out of time raises no error: the caller gets a
 * short or even empty list and must check its size. The description takes a fresh reading, so it
 * can differ from the list a wait returned.
 */
#include "tests/support/WineHidPaths.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>
#include <thread>

namespace vexa {
namespace {

constexpr std::size_t kWinesOwnInterfaces = 2;

// Takes a copy to lower-case in place, so VID_845E and vid_845e both match.
bool IsWinesOwn(std::string path) {
  std::transform(path.begin(), path.end(), path.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return path.find("vid_845e") != std::string::npos;
}

std::vector<std::string> WinesOwnAmong(const std::vector<std::string>& paths) {
  std::vector<std::string> own;
  std::copy_if(paths.begin(), paths.end(), std::back_inserter(own), IsWinesOwn);
  return own;
}

// Reads the present paths every 250 ms until `enough` says so, up to 60 s.
template <typename Enough>
std::vector<std::string> PollPresentPaths(HidPlatform& hid, Enough enough) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::string> paths = PresentPaths(hid);
  while (!enough(paths) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    paths = PresentPaths(hid);
  }
  return paths;
}

}  // namespace

std::vector<std::string> WaitForPresentPaths(HidPlatform& hid, std::size_t atLeast) {
  return PollPresentPaths(hid, [atLeast](const std::vector<std::string>& paths) { return paths.size() >= atLeast; });
}

std::vector<std::string> WaitForWinesOwnPaths(HidPlatform& hid) {
  // Filters inside the condition too, so other interfaces don't end the wait: three paths with one
  // of Wine's count as 1, and polling goes on.
  return WinesOwnAmong(PollPresentPaths(hid, [](const std::vector<std::string>& paths) {
    return WinesOwnAmong(paths).size() >= kWinesOwnInterfaces;
  }));
}

std::string DescribePresentPaths(HidPlatform& hid) {
  const std::vector<std::string> paths = PresentPaths(hid);
  if (paths.empty()) return "no HID interface is present";
  std::string text = std::to_string(paths.size()) + " present:";
  for (const std::string& path : paths) text += "\n  " + path;
  return text;
}

}  // namespace vexa
