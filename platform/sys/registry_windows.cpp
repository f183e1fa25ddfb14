// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include <utility>

#include "platform/base/unicode.h"
#include "platform/sys/registry.h"

namespace platform::registry {
namespace {

HKEY RootKey(Root root) {
  return root == Root::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

HKEY H(std::intptr_t handle) { return reinterpret_cast<HKEY>(handle); }

std::string Where(Root root, const std::string& path) {
  return std::string(RootName(root)) + "\\" + path;
}

// Reads a value's type and bytes. ERROR_FILE_NOT_FOUND comes back as a code for the caller to
// tell a missing value from a failure.
LSTATUS QueryValue(HKEY key, const std::string& name, DWORD* type, std::string* bytes) {
  std::wstring wname = Widen(name);
  for (;;) {
    DWORD size = static_cast<DWORD>(bytes->size());
    LSTATUS status = RegQueryValueExW(key, wname.c_str(), nullptr, type,
                                      reinterpret_cast<BYTE*>(bytes->data()), &size);
    if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && bytes->empty() && size > 0)) {
      // The value may grow between the two calls; ask again with the size just reported.
      bytes->resize(size);
      continue;
    }
    if (status == ERROR_SUCCESS) bytes->resize(size);
    return status;
  }
}

}  // namespace

void Key::Close() {
  if (handle_ != 0) RegCloseKey(H(handle_));
  handle_ = 0;
}

Expected<Key> Key::CreateOrOpen(Root root, const std::string& path, bool* existed) {
  HKEY handle = nullptr;
  DWORD disposition = 0;
  // Query value, set value and create sub-key: 0x0007, with no registry-view flag.
  const REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
  LSTATUS status = RegCreateKeyExW(RootKey(root), Widen(path).c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, access, nullptr, &handle, &disposition);
  if (status != ERROR_SUCCESS) return Fail(SystemError(status, "create key " + Where(root, path)));
  if (existed != nullptr) *existed = disposition == REG_OPENED_EXISTING_KEY;
  Key key;
  key.handle_ = reinterpret_cast<std::intptr_t>(handle);
  return key;
}

Expected<Key> Key::OpenForQuery(Root root, const std::string& path) {
  HKEY handle = nullptr;
  LSTATUS status = RegOpenKeyExW(RootKey(root), Widen(path).c_str(), 0, KEY_QUERY_VALUE, &handle);
  if (status != ERROR_SUCCESS) return Fail(SystemError(status, "open key " + Where(root, path)));
  Key key;
  key.handle_ = reinterpret_cast<std::intptr_t>(handle);
  return key;
}

namespace {

// The type and bytes of the value `name` of the key open as `handle`; nothing when it has none.
Expected<std::optional<std::pair<DWORD, std::string>>> queryTyped(std::intptr_t handle,
                                                                  const std::string& name) {
  if (handle == 0) return Fail(SystemError(ERROR_INVALID_HANDLE, "query value " + name));
  DWORD type = 0;
  std::string bytes;
  LSTATUS status = QueryValue(H(handle), name, &type, &bytes);
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::pair<DWORD, std::string>>();
  if (status != ERROR_SUCCESS) return Fail(SystemError(status, "query value " + name));
  return std::optional<std::pair<DWORD, std::string>>(std::in_place, type, std::move(bytes));
}

Error typeMismatch(const std::string& name) {
  return SystemError(ERROR_DATATYPE_MISMATCH, "query value " + name);
}

}  // namespace

Expected<std::optional<std::string>> Key::GetString(const std::string& name) const {
  auto value = queryTyped(handle_, name);
  if (!value) return Fail(value.error());
  if (!*value) return std::optional<std::string>();
  const auto& [type, bytes] = **value;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return Fail(typeMismatch(name));
  std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  // Stored strings normally end with one NUL, but nothing forces a writer to add it (or to
  // stop at one).
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return std::optional<std::string>(Narrow(text));
}

Expected<std::optional<std::uint32_t>> Key::GetDword(const std::string& name) const {
  auto value = queryTyped(handle_, name);
  if (!value) return Fail(value.error());
  if (!*value) return std::optional<std::uint32_t>();
  const auto& [type, bytes] = **value;
  if (type != REG_DWORD || bytes.size() != sizeof(DWORD)) return Fail(typeMismatch(name));
  DWORD number = 0;
  memcpy(&number, bytes.data(), sizeof number);
  return std::optional<std::uint32_t>(number);
}

Expected<std::optional<std::string>> Key::GetBinary(const std::string& name) const {
  auto value = queryTyped(handle_, name);
  if (!value) return Fail(value.error());
  if (!*value) return std::optional<std::string>();
  if (value->value().first != REG_BINARY) return Fail(typeMismatch(name));
  return std::optional<std::string>(std::move(value->value().second));
}

Status Key::SetString(const std::string& name, const std::string& value) {
  if (handle_ == 0) return Fail(SystemError(ERROR_INVALID_HANDLE, "set value " + name));
  std::wstring wvalue = Widen(value);
  // The size counts the terminating NUL, as readers of REG_SZ expect it.
  DWORD size = static_cast<DWORD>((wvalue.size() + 1) * sizeof(wchar_t));
  LSTATUS status = RegSetValueExW(H(handle_), Widen(name).c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(wvalue.c_str()), size);
  if (status != ERROR_SUCCESS) return Fail(SystemError(status, "set value " + name));
  return {};
}

Status Key::SetDword(const std::string& name, std::uint32_t value) {
  if (handle_ == 0) return Fail(SystemError(ERROR_INVALID_HANDLE, "set value " + name));
  DWORD data = value;
  LSTATUS status = RegSetValueExW(H(handle_), Widen(name).c_str(), 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&data), sizeof data);
  if (status != ERROR_SUCCESS) return Fail(SystemError(status, "set value " + name));
  return {};
}

Status Key::SetBinary(const std::string& name, const std::string& bytes) {
  if (handle_ == 0) return Fail(SystemError(ERROR_INVALID_HANDLE, "set value " + name));
  LSTATUS status =
      RegSetValueExW(H(handle_), Widen(name).c_str(), 0, REG_BINARY,
                     reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  if (status != ERROR_SUCCESS) return Fail(SystemError(status, "set value " + name));
  return {};
}

Status DeleteKey(Root root, const std::string& path) {
  LSTATUS status = RegDeleteKeyW(RootKey(root), Widen(path).c_str());
  if (status != ERROR_SUCCESS) return Fail(SystemError(status, "delete key " + Where(root, path)));
  return {};
}

}  // namespace platform::registry
