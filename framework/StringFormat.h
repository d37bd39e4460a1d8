#pragma once

#include <string>

namespace vexa {

// printf-style formatting into a string of whatever length the result needs.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vexa
