#pragma once
// The platform's error codes in words, in the two ways the command line
// tells them: what an open met ("permission denied"), and why an attempt on
// the recorder failed ("access to the recorder was denied").

#include <cstdint>
#include <string>

namespace vexa::cli {

std::string OpenErrorWords(std::uint32_t code);
std::string CauseWords(std::uint32_t code);

}  // namespace vexa::cli
