#include "platform/app_identity.h"

#include <objbase.h>
#include <objidl.h>
#include <propidl.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <iterator>
#include <system_error>

#include "platform/text_windows.h"

namespace tandrel::platform {

namespace {

// {00021401-0000-0000-C000-000000000046}: the shell's link object.
constexpr CLSID kShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// System.AppUserModel.ID: {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5.
constexpr PROPERTYKEY kAppUserModelIdKey = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
};

std::wstring wide(const std::string& text) { return widen(text); }

// The link loaded from `shortcut`, for reading or for writing.
bool load(const std::filesystem::path& shortcut, Com<IShellLinkW>& link, Com<IPersistFile>& file, DWORD mode) {
  if (FAILED(CoCreateInstance(kShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link.p)))) return false;
  if (FAILED(link.p->QueryInterface(IID_PPV_ARGS(&file.p)))) return false;
  return SUCCEEDED(file.p->Load(shortcut.c_str(), mode));
}

std::string read_id(IShellLinkW* link) {
  Com<IPropertyStore> store;
  if (FAILED(link->QueryInterface(IID_PPV_ARGS(&store.p)))) return {};
  PROPVARIANT value;
  PropVariantInit(&value);
  std::string id;
  if (SUCCEEDED(store.p->GetValue(kAppUserModelIdKey, &value)) && value.vt == VT_LPWSTR && value.pwszVal)
    id = narrow(value.pwszVal);
  PropVariantClear(&value);
  return id;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

}  // namespace

bool claim_app_id(const std::string& id) { return SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(wide(id).c_str())); }

std::string current_app_id() {
  PWSTR id = nullptr;
  std::string out;
  if (SUCCEEDED(GetCurrentProcessExplicitAppUserModelID(&id)) && id) out = narrow(id);
  CoTaskMemFree(id);
  return out;
}

std::filesystem::path start_menu_shortcut(const std::string& name) {
  PWSTR folder = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &folder)) && folder)
    out = std::filesystem::path(folder) / (wide(name) + L".lnk");
  CoTaskMemFree(folder);
  return out;
}

ShortcutStamp stamp_shortcut_app_id(const std::filesystem::path& shortcut, const std::filesystem::path& program,
                                    const std::string& id) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(shortcut, error)) return ShortcutStamp::Missing;
  Com<IShellLinkW> link;
  Com<IPersistFile> file;
  if (!load(shortcut, link, file, STGM_READWRITE)) return ShortcutStamp::Failed;
  wchar_t target[MAX_PATH * 4] = {};
  if (FAILED(link.p->GetPath(target, static_cast<int>(std::size(target)), nullptr, SLGP_RAWPATH)) ||
      !same_file(target, program))
    return ShortcutStamp::NotOurs;
  if (read_id(link.p) == id) return ShortcutStamp::AlreadySet;

  Com<IPropertyStore> store;
  if (FAILED(link.p->QueryInterface(IID_PPV_ARGS(&store.p)))) return ShortcutStamp::Failed;
  const std::wstring text = wide(id);
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_LPWSTR;
  value.pwszVal = static_cast<PWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!value.pwszVal) return ShortcutStamp::Failed;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, value.pwszVal);
  const bool set = SUCCEEDED(store.p->SetValue(kAppUserModelIdKey, value)) && SUCCEEDED(store.p->Commit());
  PropVariantClear(&value);
  if (!set || FAILED(file.p->Save(shortcut.c_str(), TRUE))) return ShortcutStamp::Failed;
  // Read back from the file: a shell whose links keep no properties (Wine's) says it saved.
  return shortcut_app_id(shortcut) == id ? ShortcutStamp::Stamped : ShortcutStamp::Failed;
}

std::string shortcut_app_id(const std::filesystem::path& shortcut) {
  Com<IShellLinkW> link;
  Com<IPersistFile> file;
  if (!load(shortcut, link, file, STGM_READ)) return {};
  return read_id(link.p);
}

}  // namespace tandrel::platform
