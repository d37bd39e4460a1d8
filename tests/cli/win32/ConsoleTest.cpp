// The command line's arguments and streams on Windows: taken from the wide
// command line, written to a console as wide characters, to a pipe as bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/win32/Utf8HandleStream.h"

namespace vexa::cli {
namespace {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { Close(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void Close() { Reset(nullptr); }
  void Reset(HANDLE handle) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct Pipe {
  OwnedHandle read;
  OwnedHandle write;
};

// A pipe whose write end a child may inherit.
bool MakePipe(Pipe& pipe, bool inheritableWriteEnd) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, inheritableWriteEnd ? TRUE : FALSE};
  if (!::CreatePipe(pipe.read.out(), pipe.write.out(), &security, 0)) return false;
  return ::SetHandleInformation(pipe.read.get(), HANDLE_FLAG_INHERIT, 0) != FALSE;
}

std::string ReadToEnd(HANDLE handle) {
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(handle, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  return bytes;
}

std::string ProgramPath(const char* unixPath) {
  std::string windows = unixPath[0] == '/' ? "Z:" + std::string(unixPath) : unixPath;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

std::wstring Widen(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  wide.resize(::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size())));
  return wide;
}

// --- splitting the wide command line -------------------------------------------------

struct CommandLineCase {
  const char* name;
  std::wstring commandLine;
  std::vector<std::string> arguments;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

const CommandLineCase kCommandLineCases[] = {
    {"Ascii", L"vexa-update list", {"vexa-update", "list"}},
    {"Latin1Serial", L"vexa-update --simulate=serial=B\u00e9", {"vexa-update", "--simulate=serial=B\xC3\xA9"}},
    {"QuotedWithSpace", L"vexa-update --serial \"caf\u00e9 1\"", {"vexa-update", "--serial", "caf\xC3\xA9 1"}},
    {"BeyondTheAnsiCodePage", L"vexa-update \u20ac\u4e2d\u0100", {"vexa-update", "\xE2\x82\xAC\xE4\xB8\xAD\xC4\x80"}},
    {"SurrogatePair", L"vexa-update \U0001F600", {"vexa-update", "\xF0\x9F\x98\x80"}},
    {"LoneSurrogateReplaced", std::wstring(L"vexa-update A") + wchar_t(0xD800), {"vexa-update", "A\xEF\xBF\xBD"}},
    {"ShownEscapeKeptAsTyped", L"vexa-update --serial \\x1b\\\\", {"vexa-update", "--serial", "\\x1b\\\\"}},
};

class WideCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(WideCommandLine, GivesEachArgumentAsUtf8) {
  EXPECT_EQ(ArgumentsFromCommandLine(GetParam().commandLine.c_str()), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(Cases, WideCommandLine, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a child started with non-ASCII arguments ------------------------------------------

// Starts the argument printer with `arguments` on a wide command line and
// its output on a pipe; what it printed, or nothing when it did not run.
std::string RunArgumentPrinter(const std::wstring& arguments, DWORD* exitCode) {
  Pipe output;
  if (!MakePipe(output, true)) return "(no pipe)";
  std::wstring commandLine = L"\"" + Widen(ProgramPath(VEXA_PRINT_ARGUMENTS)) + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output.write.get();
  startup.hStdError = output.write.get();
  startup.hStdInput = nullptr;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return "(not started)";
  }
  OwnedHandle processHandle(process.hProcess), threadHandle(process.hThread);
  output.write.Close();  // the child's copy alone keeps the pipe open
  const std::string printed = ReadToEnd(output.read.get());
  ::WaitForSingleObject(processHandle.get(), 30000);
  ::GetExitCodeProcess(processHandle.get(), exitCode);
  return printed;
}

TEST(ChildArguments, ArriveAsUtf8WhateverTheAnsiCodePage) {
  DWORD exitCode = 99;
  const std::string printed =
      RunArgumentPrinter(L"--simulate=serial=B\u00e9 \"caf\u00e9 \u20ac\" \U0001F600 --serial=\u4e2d", &exitCode);

  EXPECT_EQ(printed,
            "--simulate=serial=B\xC3\xA9\n"
            "caf\xC3\xA9 \xE2\x82\xAC\n"
            "\xF0\x9F\x98\x80\n"
            "--serial=\xE4\xB8\xAD\n");
  EXPECT_EQ(exitCode, 0u);
}

// --- vexa-update.exe's own output ------------------------------------------------------------

// Runs vexa-update.exe with `arguments`, its output and errors on `output`;
// its exit code, or 99 when it did not run.
DWORD RunVexaUpdate(const std::wstring& arguments, HANDLE output) {
  std::wstring commandLine = L"\"" + Widen(ProgramPath(VEXA_UPDATE_EXE)) + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  startup.hStdInput = nullptr;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return 99;
  }
  OwnedHandle processHandle(process.hProcess), threadHandle(process.hThread);
  DWORD exitCode = 99;
  ::WaitForSingleObject(processHandle.get(), 30000);
  ::GetExitCodeProcess(processHandle.get(), &exitCode);
  return exitCode;
}

// --version and --help are output like any other: into a pipe nobody reads
// (or a full disk) they end with 74, not with 0 as if they had been read.
TEST(VexaUpdateExe, VersionAndHelpThatCannotBeWrittenExitWith74) {
  for (const std::wstring arguments : {L"--version", L"--help", L"list --help"}) {
    Pipe pipe;
    ASSERT_TRUE(MakePipe(pipe, true));
    pipe.read.Close();
    EXPECT_EQ(RunVexaUpdate(arguments, pipe.write.get()), 74u) << std::string(arguments.begin(), arguments.end());
  }
  Pipe pipe;
  ASSERT_TRUE(MakePipe(pipe, true));
  EXPECT_EQ(RunVexaUpdate(L"--version", pipe.write.get()), 0u) << "a pipe that is read takes it";
}

// A file in this process's temporary folder, as a path for the command line
// and a handle-free read of its whole content.
std::string TemporaryPath(const char* name) {
  char folder[MAX_PATH + 1] = {};
  ::GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + name;
}

std::string FileContents(const std::string& path) {
  OwnedHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.get() == INVALID_HANDLE_VALUE ? std::string() : ReadToEnd(file.get());
}

// The output of a command whose words the test does not read.
OwnedHandle Discard() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return OwnedHandle(::CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
}

// A record cut short by another run ends within a line: the next record
// starts on a line of its own.
TEST(VexaUpdateExe, ALogRecordAfterAFragmentStartsOnANewLine) {
  const std::string log = TemporaryPath("vexa-fragment.log");
  {
    OwnedHandle file(::CreateFileA(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    const std::string fragment = "{\"earlier\":true}\n{\"time\":\"2026-";
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), fragment.data(), static_cast<DWORD>(fragment.size()), &written, nullptr));
  }
  OwnedHandle output = Discard();
  EXPECT_EQ(RunVexaUpdate(L"--simulate program --log \"" + Widen(log) + L"\"", output.get()), 0u);
  const std::string contents = FileContents(log);
  ::DeleteFileA(log.c_str());
  const std::size_t lastLine = contents.rfind('\n', contents.size() - 2);
  ASSERT_NE(lastLine, std::string::npos) << contents;
  EXPECT_EQ(contents.substr(0, lastLine), "{\"earlier\":true}\n{\"time\":\"2026-") << contents;
  EXPECT_EQ(contents[lastLine + 1], '{') << contents;
  EXPECT_NE(contents.find("\"result\":\"programmed\"", lastLine), std::string::npos) << contents;
}

TEST(VexaUpdateExe, ALogThatIsNoFileOnADiskIsRefusedWith73) {
  OwnedHandle output = Discard();
  EXPECT_EQ(RunVexaUpdate(L"--simulate program --log NUL", output.get()), 73u);
}

// --- writing ------------------------------------------------------------------------------

TEST(HandleStream, WritesTheBytesUnchangedToAPipe) {
  Pipe pipe;
  ASSERT_TRUE(MakePipe(pipe, false));
  const std::string bytes = "caf\xC3\xA9 \xE9\x1b[2J\n\xE2\x82";  // line end, ill-formed and unfinished bytes too
  {
    Utf8HandleStreamBuf buffer(pipe.write.get());
    EXPECT_FALSE(buffer.writesToConsole());
    std::ostream stream(&buffer);
    stream << bytes;
    stream.put('!');
    EXPECT_TRUE(stream.good());
  }
  pipe.write.Close();
  EXPECT_EQ(ReadToEnd(pipe.read.get()), bytes + "!");
}

TEST(HandleStream, AWriteThatFailsMarksTheStreamBad) {
  Pipe pipe;
  ASSERT_TRUE(MakePipe(pipe, false));
  pipe.read.Close();  // nobody reads: every write fails
  Utf8HandleStreamBuf buffer(pipe.write.get());
  std::ostream stream(&buffer);
  stream << "lost";
  EXPECT_TRUE(stream.bad());
}

// A console of this process's own, read back cell by cell.
class OwnConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
    screen_.Reset(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(screen_.valid()) << ::GetLastError();
    // A code page in which the bytes of UTF-8 mean something else.
    ::SetConsoleOutputCP(437);
  }
  void TearDown() override {
    screen_.Close();
    ::FreeConsole();
  }

  COORD Cursor() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(screen_.get(), &info);
    return info.dwCursorPosition;
  }

  // As many cells as `expected` has characters, from `start`.
  std::wstring CellsLike(COORD start, const std::wstring& expected) const {
    const DWORD count = static_cast<DWORD>(expected.size());
    std::wstring cells(count, L'\0');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(screen_.get(), cells.data(), count, start, &read);
    cells.resize(read);
    return cells;
  }

  OwnedHandle screen_;
};

TEST_F(OwnConsole, ShowsUtf8AsItsCharacters) {
  Utf8HandleStreamBuf buffer(screen_.get());
  ASSERT_TRUE(buffer.writesToConsole());
  std::ostream stream(&buffer);
  const COORD start = Cursor();

  stream << "B\xC3\xA9 \xE2\x82\xAC\xC4\x80";

  EXPECT_TRUE(stream.good());
  const std::wstring expected = L"B\u00e9 \u20ac\u0100";
  EXPECT_EQ(CellsLike(start, expected), expected);
}

TEST_F(OwnConsole, HoldsACharacterBackUntilItsBytesHaveAllCome) {
  Utf8HandleStreamBuf buffer(screen_.get());
  std::ostream stream(&buffer);
  const COORD start = Cursor();

  for (const char byte : std::string("caf\xC3\xA9 \xE2\x82\xAC!")) stream.put(byte);
  stream << "\xE2";
  stream << "\x82\xAC";

  const std::wstring expected = L"caf\u00e9 \u20ac!\u20ac";
  EXPECT_EQ(CellsLike(start, expected), expected);
}

TEST_F(OwnConsole, ShowsIllFormedBytesAsReplacements) {
  const COORD start = Cursor();
  {
    Utf8HandleStreamBuf buffer(screen_.get());
    std::ostream stream(&buffer);
    stream << "caf\xE9!";
    stream << "\xE2\x82";  // never finished: replaced when the stream ends
  }
  const std::wstring expected = L"caf\ufffd!\ufffd\ufffd";
  EXPECT_EQ(CellsLike(start, expected), expected);
}

}  // namespace
}  // namespace vexa::cli
