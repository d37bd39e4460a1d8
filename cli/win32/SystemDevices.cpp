#include <windows.h>

#include <string>

#include "cli/PlatformServices.h"
#include "device/HidPlatformFactory.h"
#include "device/win32/Utf8Text.h"
#include "programming/SeamDevices.h"

namespace vexa::cli {
namespace {

// The system's own words for an error code, in the user's language, without
// the line end FormatMessage puts after them; empty when it has none.
std::string WindowsErrorText(std::uint32_t code) {
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return {};
  std::wstring words(text, length);
  ::LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) words.pop_back();
  return win32::Utf8FromWide(words);
}

}  // namespace

std::unique_ptr<HidDevices> SystemHidDevices() {
  return std::make_unique<SeamDevices>(CreateSystemHidPlatform(), WindowsErrorText);
}

}  // namespace vexa::cli
