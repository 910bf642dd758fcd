/*
 * Assembles the description in order: Windows version, Wine version if present, then processor
 * architecture. A part that can't be determined is simply left out.
 */
#include "platform/system_info.h"

#include <windows.h>

namespace tandrel::platform {

std::string system_description() {
  std::string out = "Windows";
  // RtlGetVersion tells the real version (GetVersionEx answers what the manifest claims).
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  // This handle adds no reference to the module, so it must not be freed.
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    auto get = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info{};
    // The structure's size must be set before the call.
    info.dwOSVersionInfoSize = sizeof info;
    if (get && get(&info) == 0) {
      // Appended piece by piece: GCC 12 misreads `" " + text` as an overlapping copy.
      for (const unsigned long part : {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber}) {
        // A space goes before the major number only, while out is still "Windows": 10, 0, 22631
        // gives " 10", ".0", ".22631".
        out += part == info.dwMajorVersion && out == "Windows" ? ' ' : '.';
        out += std::to_string(part);
      }
    }
    using WineVersionFn = const char*(CDECL*)();
    // Wine's ntdll exports this function; elsewhere the lookup gives null.
    auto wine = reinterpret_cast<WineVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    if (wine) {
      out += " (Wine ";
      out += wine();
      out += ')';
    }
  }
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      out += " x86_64";
      break;
    case PROCESSOR_ARCHITECTURE_ARM64:
      out += " arm64";
      break;
    case PROCESSOR_ARCHITECTURE_INTEL:
      out += " x86";
      break;
    default:
      break;
  }
  return out;
}

}  // namespace tandrel::platform
