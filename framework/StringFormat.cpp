/*
 * Formats in two passes, measuring and then writing; a formatting error gives an empty string.
 */
#include "framework/StringFormat.h"

#include <cstdarg>
#include <cstdio>

namespace vexa {

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  // Measuring uses up a va_list, so it gets its own copy.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

}  // namespace vexa
