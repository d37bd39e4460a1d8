#pragma once
// The Windows pieces behind cli/Console.h, open to tests.

#include <windows.h>

#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::cli {

// The arguments of a wide command line, split as the C runtime splits them,
// each as UTF-8 (a lone surrogate becomes U+FFFD). Empty when the line
// cannot be split.
std::vector<std::string> ArgumentsFromCommandLine(const wchar_t* commandLine);

// An unbuffered stream buffer over a Windows handle that takes UTF-8. When
// the handle is a console, the text is written as wide characters, whatever
// the console's code page; a character whose bytes arrive in several writes
// is held back until it is whole. Any other handle (a pipe, a file) receives
// the bytes unchanged. The handle is borrowed, never closed.
class Utf8HandleStreamBuf : public std::streambuf {
 public:
  explicit Utf8HandleStreamBuf(HANDLE handle);
  // Bytes of an unfinished character still held go out as U+FFFD.
  ~Utf8HandleStreamBuf() override;
  Utf8HandleStreamBuf(const Utf8HandleStreamBuf&) = delete;
  Utf8HandleStreamBuf& operator=(const Utf8HandleStreamBuf&) = delete;

  bool writesToConsole() const { return console_; }

 protected:
  int_type overflow(int_type character) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;

 private:
  bool Write(std::string_view bytes);
  bool WriteBytes(std::string_view bytes);
  bool WriteToConsole(std::string_view utf8);

  HANDLE handle_;
  bool console_;
  std::string unfinished_;  // the start of a character, console only
};

}  // namespace vexa::cli
