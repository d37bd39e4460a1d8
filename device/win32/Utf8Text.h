#pragma once
// Text between the programs' UTF-8 and the UTF-16 of Windows' wide calls
// (paths, the environment, system messages). What cannot be converted
// (invalid UTF-8, a lone surrogate) becomes U+FFFD, never an error.

#include <string>
#include <string_view>

namespace vexa::win32 {

std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

}  // namespace vexa::win32
