// The program's resources as they are compiled into it: the dialog template,
// the icon group, the version resource and the manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "res/resource.h"
#include "tests/app/win32/ProgramDriver.h"
#include "programming/PackageIdentity.h"

namespace vexa::testing {
namespace {

// Reads a resource template word by word, as the window system does.
class TemplateReader {
 public:
  // Keeps pointers into the caller's buffer and copies nothing, so the buffer must outlive the
  // reader.
  TemplateReader(const void* data, std::size_t size)
      : begin_(static_cast<const unsigned char*>(data)), at_(begin_), end_(begin_ + size) {}

  // Reads the next sizeof(T) bytes and moves past them. A read that would cross the end moves
  // nothing, returns zero and sets the overrun flag, which is never cleared.
  template <typename T>
  T Read() {
    T value{};
    if (at_ + sizeof(T) > end_) {
      overrun_ = true;
      return value;
    }
    // Copied rather than dereferenced because a field can lie off its natural alignment: in the
    // icon group, the first entry's DWORD starts at offset 6 + 4 + 4 = 14.
    std::memcpy(&value, at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  // A UTF-16 string, returned as 8-bit text (the resources hold ASCII only).
  std::string String() {
    std::string text;
    // The terminating zero is consumed too, leaving the reader at the field that follows. A read
    // past the end also yields zero, so a string without a terminator still ends the loop.
    for (WORD unit = Read<WORD>(); unit != 0 && !overrun_; unit = Read<WORD>()) text.push_back(static_cast<char>(unit));
    return text;
  }
  // A class or menu field: 0xFFFF and an ordinal, or a string.
  std::string OrdinalOrString() {
    const WORD first = Read<WORD>();
    // The words 0xFFFF, 0x0080 come back as "#128", the form the expected table uses for window
    // classes.
    if (first == 0xFFFF) return "#" + std::to_string(Read<WORD>());
    if (first == 0) return "";
    // The word was already the first character, so it is handed back for String() to read. Only a
    // non-zero word gets here, which means the read succeeded and there is something to step back
    // over.
    at_ -= sizeof(WORD);
    return String();
  }
  // Aligns the offset from the start of the template, not the memory address, so the result does
  // not depend on where the buffer was allocated.
  void AlignTo(std::size_t bytes) {
    while ((at_ - begin_) % bytes != 0) ++at_;
  }
  bool overrun() const { return overrun_; }

 private:
  const unsigned char* begin_;
  const unsigned char* at_;
  const unsigned char* end_;
  bool overrun_ = false;
};

class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data: the program's code does not run and its imports are not loaded; only its
    // resources are read.
    module_ = ::LoadLibraryExA(WindowsPath(VEXA_SYSTEM_PROGRAM).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << VEXA_SYSTEM_PROGRAM;
  }
  void TearDown() override {
    // TearDown runs even after a failed assertion in SetUp, when there is no module to free.
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  // Returns a copy of the resource's bytes, or an empty vector when it is not found; callers
  // assert on that before parsing.
  std::vector<unsigned char> Resource(LPCSTR type, int id) {
    HRSRC found = ::FindResourceExA(module_, type, MAKEINTRESOURCEA(id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(module_, found);
    const auto* bytes = static_cast<const unsigned char*>(::LockResource(loaded));
    return std::vector<unsigned char>(bytes, bytes + ::SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

// One expected control. The members are in the order that reads well in the table, not in the
// template's order, where the style precedes the position and the id follows the size.
struct ControlTemplate {
  DWORD id;
  std::string windowClass;
  std::string text;
  short x, y, cx, cy;
  DWORD style;
};

// Reads the template strictly in sequence: a field added, dropped or read with the wrong width
// shifts every later one, so the first failure is the one to look at.
TEST_F(ProgramResources, DialogTemplateIsExactlyTheMainWindow) {
  const std::vector<unsigned char> data = Resource(RT_DIALOG, IDD_HALVEXUSERFIRMWAREUPDATE_DIALOG);
  ASSERT_FALSE(data.empty());
  TemplateReader reader(data.data(), data.size());

  EXPECT_EQ(reader.Read<WORD>(), 1) << "extended template version";
  EXPECT_EQ(reader.Read<WORD>(), 0xFFFF);
  EXPECT_EQ(reader.Read<DWORD>(), 0u) << "help id";
  EXPECT_EQ(reader.Read<DWORD>(), 0x00040000u) << "WS_EX_APPWINDOW";
  EXPECT_EQ(reader.Read<DWORD>(), 0x90C60048u) << "style";
  const WORD controls = reader.Read<WORD>();
  EXPECT_EQ(controls, 4);
  EXPECT_EQ(reader.Read<short>(), 0);
  EXPECT_EQ(reader.Read<short>(), 0);
  EXPECT_EQ(reader.Read<short>(), 320);
  EXPECT_EQ(reader.Read<short>(), 200);
  EXPECT_EQ(reader.OrdinalOrString(), "") << "no menu";
  EXPECT_EQ(reader.OrdinalOrString(), "") << "the standard dialog class";
  // The end-to-end tests expect a different title on the running window, with the version at its
  // end; this is only the text stored in the template.
  EXPECT_EQ(reader.String(), "TORVA020 VEXA Package Number Update v");
  // The font fields are present only because the style above includes DS_SETFONT (0x40).
  EXPECT_EQ(reader.Read<WORD>(), 8) << "points";
  EXPECT_EQ(reader.Read<WORD>(), 0) << "weight";
  EXPECT_EQ(reader.Read<BYTE>(), 0) << "italic";
  EXPECT_EQ(reader.Read<BYTE>(), 1) << "character set";
  EXPECT_EQ(reader.String(), "MS Shell Dlg");

  // Listed in template order. OK lacks the WS_VISIBLE bit (0x10000000) that the other three have,
  // and the update button also carries WS_DISABLED (0x08000000), so it starts greyed.
  const ControlTemplate expected[] = {
      {IDOK, "#128", "OK", 209, 179, 50, 14, 0x40010001},
      {IDCANCEL, "#128", "Close", 263, 179, 50, 14, 0x50010000},
      {IDC_EDIT_LOG, "#129", "", 33, 34, 256, 92, 0x50A108C4},
      {IDC_BUTTON_UPDATE_PACKAGE_NUMBER, "#128", "Update Package Number", 41, 147, 87, 14, 0x58010000},
  };
  for (const ControlTemplate& control : expected) {
    SCOPED_TRACE(control.text);
    // Each control starts on a 4-byte boundary, but the strings before it have varying lengths.
    // Here the header ends at offset 138, so the first control begins at 140.
    reader.AlignTo(4);
    EXPECT_EQ(reader.Read<DWORD>(), 0u) << "help id";
    EXPECT_EQ(reader.Read<DWORD>(), 0u) << "extended style";
    EXPECT_EQ(reader.Read<DWORD>(), control.style);
    EXPECT_EQ(reader.Read<short>(), control.x);
    EXPECT_EQ(reader.Read<short>(), control.y);
    EXPECT_EQ(reader.Read<short>(), control.cx);
    EXPECT_EQ(reader.Read<short>(), control.cy);
    EXPECT_EQ(reader.Read<DWORD>(), control.id);
    EXPECT_EQ(reader.OrdinalOrString(), control.windowClass);
    EXPECT_EQ(reader.OrdinalOrString(), control.text);
    EXPECT_EQ(reader.Read<WORD>(), 0) << "no creation data";
  }
  // Needed because reads past the end return zero, which the many expectations of 0 would accept.
  EXPECT_FALSE(reader.overrun());
}

TEST_F(ProgramResources, IconGroupHoldsTwo16By16ImagesOf4And8Bits) {
  const std::vector<unsigned char> data = Resource(RT_GROUP_ICON, IDR_MAINFRAME);
  ASSERT_FALSE(data.empty());
  TemplateReader reader(data.data(), data.size());
  EXPECT_EQ(reader.Read<WORD>(), 0);
  EXPECT_EQ(reader.Read<WORD>(), 1) << "icon";
  ASSERT_EQ(reader.Read<WORD>(), 2) << "images";
  std::vector<WORD> bitCounts;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(reader.Read<BYTE>(), 16) << "width";
    EXPECT_EQ(reader.Read<BYTE>(), 16) << "height";
    // Values read without a check still have to be read, to bring the reader to the next field.
    reader.Read<BYTE>();  // colour count
    reader.Read<BYTE>();  // reserved
    EXPECT_EQ(reader.Read<WORD>(), 1) << "planes";
    bitCounts.push_back(reader.Read<WORD>());
    reader.Read<DWORD>();  // bytes
    reader.Read<WORD>();   // image id
  }
  EXPECT_EQ(bitCounts, (std::vector<WORD>{4, 8}));
  EXPECT_NE(::LoadIconA(module_, MAKEINTRESOURCEA(IDR_MAINFRAME)), nullptr);
}

TEST_F(ProgramResources, VersionIs1_7_0_23InFixedPartAndStrings) {
  const std::string path = WindowsPath(VEXA_SYSTEM_PROGRAM);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  constexpr DWORD kVersionMs = (VEXA_VERSION_MAJOR << 16) | VEXA_VERSION_MINOR;
  constexpr DWORD kVersionLs = (VEXA_VERSION_PATCH << 16) | VEXA_VERSION_BUILD;
  EXPECT_EQ(fixed->dwFileVersionMS, kVersionMs);
  EXPECT_EQ(fixed->dwFileVersionLS, kVersionLs);
  EXPECT_EQ(fixed->dwProductVersionMS, kVersionMs);
  EXPECT_EQ(fixed->dwProductVersionLS, kVersionLs);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

  for (const char* name : {"FileVersion", "ProductVersion"}) {
    char* text = nullptr;
    // The block name is the language, 0409 for US English, followed by the code page, 04b0 (1200)
    // for Unicode.
    const std::string query = std::string("\\StringFileInfo\\040904b0\\") + name;
    ASSERT_TRUE(::VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length)) << name;
    EXPECT_STREQ(text, VEXA_VERSION_TEXT) << name;
  }
  for (const char* name : {"CompanyName", "FileDescription", "OriginalFilename", "ProductName"}) {
    char* text = nullptr;
    const std::string query = std::string("\\StringFileInfo\\040904b0\\") + name;
    // The length counts the terminating zero, so more than 1 means the text is not empty. It is
    // tested after the query because the query sets it.
    EXPECT_TRUE(::VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) && length > 1)
        << name;
  }
}

TEST_F(ProgramResources, ManifestAsksForAsInvokerAndDpiAwarenessOnly) {
  const std::vector<unsigned char> data = Resource(RT_MANIFEST, 1);
  ASSERT_FALSE(data.empty());
  const std::string manifest(data.begin(), data.end());
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
  EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
  // Without this dependency the program gets the older common controls, not the themed version 6.
  EXPECT_EQ(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
}

}  // namespace
}  // namespace vexa::testing
