/*
 * Carries text between the UTF-8 of the program and the UTF-16 of the Windows console. Arguments
 * are taken from the wide command line. Output goes through Utf8HandleStreamBuf, which passes
 * bytes unchanged to a file or pipe but converts them for a console, holding back a character
 * split between two writes until its other bytes come.
 */
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <ostream>

#include "cli/Console.h"
#include "cli/DeviceText.h"
#include "cli/win32/Utf8HandleStream.h"

namespace vexa::cli {
namespace {

// CommandLineToArgvW puts the pointers and their strings in one block, so a single LocalFree
// releases both.
struct LocalFreeDeleter {
  void operator()(wchar_t** block) const { ::LocalFree(block); }
};

// Some consoles refuse very long writes; this many units go in one call.
constexpr std::size_t kConsoleChunkUnits = 8192;

// Bytes that cannot start a longer UTF-8 character, such as 0xC0 or 0xFF, count as one byte, so
// they are never held back.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// How many bytes at the end of the text are the start of a character whose
// other bytes have not come yet.
std::size_t UnfinishedTail(std::string_view text) {
  // A character has at most four bytes, so an unfinished one has at most three.
  const std::size_t searched = std::min<std::size_t>(text.size(), 3);
  for (std::size_t back = 1; back <= searched; ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    // For a text ending in E2 82, the 82 is passed over and E2 is found at back 2; it needs 3
    // bytes, so 2 are held. Once AC follows, E2 is at back 3 and nothing is held.
    return SequenceLength(byte) > back ? back : 0;
  }
  return 0;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

std::vector<std::string> ArgumentsFromCommandLine(const wchar_t* commandLine) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreeDeleter> arguments(::CommandLineToArgvW(commandLine, &count));
  std::vector<std::string> utf8;
  if (!arguments) return utf8;
  for (int i = 0; i < count; ++i) {
    utf8.push_back(Utf8FromUtf16(reinterpret_cast<const char16_t*>(arguments.get()[i])));
  }
  return utf8;
}

Utf8HandleStreamBuf::Utf8HandleStreamBuf(HANDLE handle) : handle_(handle) {
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, which is how the two kinds of output are told
  // apart.
  console_ = handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

Utf8HandleStreamBuf::~Utf8HandleStreamBuf() {
  // The missing bytes can no longer come, so the rest goes out through JsonSafe. Only console
  // output ever fills unfinished_.
  if (!unfinished_.empty()) WriteToConsole(JsonSafe(unfinished_));
}

Utf8HandleStreamBuf::int_type Utf8HandleStreamBuf::overflow(int_type character) {
  // A call with eof brings no character to write; not_eof reports success, where eof would mean
  // failure.
  if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
  const char byte = traits_type::to_char_type(character);
  return Write(std::string_view(&byte, 1)) ? character : traits_type::eof();
}

std::streamsize Utf8HandleStreamBuf::xsputn(const char* bytes, std::streamsize count) {
  if (count <= 0) return 0;
  return Write(std::string_view(bytes, static_cast<std::size_t>(count))) ? count : 0;
}

bool Utf8HandleStreamBuf::Write(std::string_view bytes) {
  if (!console_) return WriteBytes(bytes);
  unfinished_.append(bytes);
  const std::size_t held = UnfinishedTail(unfinished_);
  const std::string whole = unfinished_.substr(0, unfinished_.size() - held);
  // Taken out before the write, so a failed write does not send the same text again with the next
  // one.
  unfinished_.erase(0, whole.size());
  return WriteToConsole(whole);
}

bool Utf8HandleStreamBuf::WriteBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(handle_, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool Utf8HandleStreamBuf::WriteToConsole(std::string_view utf8) {
  const std::u16string units = Utf16FromUtf8(utf8);
  std::u16string_view rest = units;
  while (!rest.empty()) {
    std::size_t chunk = std::min(rest.size(), kConsoleChunkUnits);
    // Keeps a surrogate pair in one call: when unit 8192 is a high surrogate, 8191 units go and
    // the pair starts the next chunk. A chunk of one is left alone, or the loop would not advance.
    if (chunk < rest.size() && chunk > 1 && IsHighSurrogate(rest[chunk - 1])) --chunk;
    DWORD written = 0;
    if (!::WriteConsoleW(handle_, rest.data(), static_cast<DWORD>(chunk), &written, nullptr) || written == 0) {
      return false;
    }
    rest.remove_prefix(std::min<std::size_t>(written, rest.size()));
  }
  return true;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> arguments = ArgumentsFromCommandLine(::GetCommandLineW());
  // The narrow arguments serve only when the wide command line could not be split.
  if (arguments.empty()) arguments.assign(argv, argv + argc);
  return arguments;
}

std::ostream& StandardOutput() {
  // Built before the stream and so destroyed after it: the stream never points to a buffer that is
  // gone.
  static Utf8HandleStreamBuf buffer(::GetStdHandle(STD_OUTPUT_HANDLE));
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& StandardError() {
  static Utf8HandleStreamBuf buffer(::GetStdHandle(STD_ERROR_HANDLE));
  static std::ostream stream(&buffer);
  return stream;
}

std::optional<TerminalSize> OutputTerminal() {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (output == nullptr || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode)) return std::nullopt;
  // Consoles before Windows 10 have no virtual-terminal mode: lines there.
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
      !::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return std::nullopt;
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(output, &info)) return TerminalSize{};
  // The window's edges are inclusive: Left 0 and Right 119 make 120 columns.
  return TerminalSize{info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
}

}  // namespace vexa::cli
