#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DialogHidPlatform.h"
#include "device/sim/SimHidBus.h"
#include "device/sim/SimulatedSetSource.h"
#include "device/win32/Files.h"
#include "device/win32/Utf8Text.h"

namespace vexa {
namespace {

using win32::Utf8FromWide;
using win32::WideFromUtf8;

// The environment holds wide text; the narrow view of it (getenv) is in the
// ANSI code page, where a serial number such as "Bé" is no longer UTF-8 and
// most characters do not exist at all.
std::optional<std::wstring> WideEnvironmentVariable(const wchar_t* name) {
  const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), needed);
  if (length >= needed) return std::nullopt;  // changed between the two calls
  value.resize(length);
  return value;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// One "name=value" line each.
std::string DescribeBus(const sim::SimHidBus& bus) {
  std::string text;
  auto line = [&](const std::string& name, const std::string& value) { text += name + "=" + value + "\n"; };
  const std::vector<sim::ReceivedWrite> reports = bus.ReceivedWrites();
  line("reports", std::to_string(reports.size()));
  for (std::size_t i = 0; i < reports.size(); ++i) line("report." + std::to_string(i), reports[i].Hex());
  line("cancels", std::to_string(bus.Cancels()));
  line("opens", std::to_string(bus.OpenAttempts().size()));
  const sim::SimResources held = bus.Resources();
  line("held.deviceHandles", std::to_string(held.deviceHandles));
  line("held.events", std::to_string(held.events));
  line("held.interfaceSets", std::to_string(held.interfaceSets));
  line("held.memoryBlocks", std::to_string(held.memoryBlocks));
  line("held.preparsedData", std::to_string(held.preparsedData));
  line("held.outstandingWrites", std::to_string(held.outstandingWrites));
  return text;
}

}  // namespace

// The demo's devices come from VEXA_SIMULATE (a set, or @FILE: a recording); without it, one recorder. A
// set that does not parse is the demo user's mistake, told in a message box.
std::unique_ptr<HidPlatform> CreateDialogHidPlatform() {
  const std::optional<std::wstring> set = WideEnvironmentVariable(L"VEXA_SIMULATE");
  sim::SimSetParse parsed = sim::LoadSimulatedSet(set ? Utf8FromWide(*set) : std::string(), win32::ReadWholeFile);
  if (!parsed.ok) {
    const std::wstring problem = L"VEXA_SIMULATE: " + WideFromUtf8(parsed.error);
    ::MessageBoxW(nullptr, problem.c_str(), L"VEXA Package Update (simulated)", MB_OK | MB_ICONERROR);
    return nullptr;
  }
  return std::make_unique<sim::SimHidBus>(std::move(parsed.interfaces));
}

void ReportDialogHidPlatform(const HidPlatform& hid) {
  const std::optional<std::wstring> path = WideEnvironmentVariable(L"VEXA_SIMULATE_REPORT");
  if (!path || path->empty()) return;
  // The demo's platform is always the simulated bus.
  const std::string text = DescribeBus(static_cast<const sim::SimHidBus&>(hid));
  std::unique_ptr<std::FILE, FileCloser> file(::_wfopen(path->c_str(), L"wb"));
  if (file != nullptr) std::fwrite(text.data(), 1, text.size(), file.get());
}

}  // namespace vexa
