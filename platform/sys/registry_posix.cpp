// The registry stand-in: each key is a folder, its values live in one file inside it.
//
// Folder names are the key names with '%', '/', control bytes and the names "." and ".."
// percent-encoded, so any key name the registry accepts has a folder. The values file is named
// "%values", which no encoded key name can be (an encoded '%' is "%25"). Names of keys and of
// values are compared without regard to ASCII letter case, as the registry does; a key keeps the
// spelling it was created with.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/base/text.h"
#include "platform/fs/fs.h"
#include "platform/process/environ.h"
#include "platform/sys/registry.h"
#include "platform/sys/user.h"

namespace platform::registry {
namespace {

constexpr char kValuesFile[] = "%values";
constexpr std::intptr_t kQueryAccess = 1;
constexpr std::intptr_t kWriteAccess = 2;

std::string Where(Root root, const std::string& path) {
  return std::string(RootName(root)) + "\\" + path;
}

bool SameName(std::string_view a, std::string_view b) { return text::EqualFoldAscii(a, b); }

std::string Encode(std::string_view text, std::string_view also) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '%' || also.find(c) != std::string_view::npos) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = text[i] == '%' && i + 2 < text.size()
                          ? platform::text::ParseHex(text.substr(i + 1, 2))
                          : std::nullopt;
    if (byte) {
      out += static_cast<char>(*byte);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string EncodeKeyName(std::string_view name) {
  if (name == ".") return "%2E";
  if (name == "..") return "%2E%2E";
  return Encode(name, "/");
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

Expected<std::string> RootFolder(Root root) {
  std::string base;
  if (auto dir = GetEnv("CORVADESK_REGISTRY_DIR"); dir && !dir->empty()) {
    base = *dir;
  } else {
    auto home = HomeFolder();
    if (!home) return Fail(home.error());
    base = JoinPath({*home, ".config", "corvadesk-registry"});
  }
  return JoinPath({base, root == Root::kLocalMachine ? "HKLM" : "HKCU"});
}

// The folder of a sub-key inside a key's folder, or nothing when there is no such sub-key.
std::optional<std::string> FindSubKey(const std::string& folder, const std::string& name) {
  auto entries = ListDir(folder);
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    if (entry.kind == FileKind::kDirectory && SameName(Decode(entry.name), name))
      return JoinPath({folder, entry.name});
  }
  return std::nullopt;
}

// Walks the path from the root. With `create`, missing keys are made on the way and `existed`
// tells whether the last one was there already.
Expected<std::string> Resolve(Root root, const std::string& path, bool create, bool* existed) {
  auto folder = RootFolder(root);
  if (!folder) return Fail(folder.error());
  std::string current = *folder;
  if (create) {
    if (auto made = MakeDirs(current, 0700); !made) return Fail(made.error());
  }
  bool found = true;
  for (const std::string& name : SplitPath(path)) {
    if (found) {
      if (auto sub = FindSubKey(current, name)) {
        current = *sub;
        continue;
      }
    }
    found = false;
    if (!create) return Fail(SystemError(ENOENT, "open key " + Where(root, path)));
    current = JoinPath({current, EncodeKeyName(name)});
    if (auto made = MakeDirs(current, 0700); !made)
      return Fail(made.error().In("create key " + Where(root, path)));
  }
  if (existed != nullptr) *existed = found;
  return current;
}

struct Value {
  char type = 's';  // 's' for a string, 'd' for a DWORD in decimal, 'b' for bytes.
  std::string name;
  std::string data;
};

// The values of a key. A missing file is a key without values.
Expected<std::vector<Value>> ReadValues(const std::string& folder) {
  std::string file = JoinPath({folder, kValuesFile});
  auto info = Stat(file);
  if (!info) return Fail(info.error());
  std::vector<Value> values;
  if (info->kind == FileKind::kMissing) {
    if (auto key = Stat(folder); key && key->kind != FileKind::kDirectory)
      return Fail(SystemError(ENOENT, "open key"));
    return values;
  }
  auto text = ReadFileText(file);
  if (!text) return Fail(text.error());
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    size_t first = line.find(' ');
    size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (line.size() < 1 || first != 1 || second == std::string_view::npos) continue;
    values.push_back(Value{line[0], Decode(line.substr(first + 1, second - first - 1)),
                           Decode(line.substr(second + 1))});
  }
  return values;
}

// Replaces the values file as a whole, so that a reader never sees half of it.
Status WriteValues(const std::string& folder, const std::vector<Value>& values) {
  std::string text;
  for (const auto& value : values) {
    text += value.type;
    text += ' ';
    text += Encode(value.name, " ");
    text += ' ';
    text += Encode(value.data, " ");
    text += '\n';
  }
  std::string file = JoinPath({folder, kValuesFile});
  std::string temporary = file + "." + std::to_string(::getpid()) + ".tmp";
  {
    auto out = OpenFile(temporary, OpenMode::kWriteTruncate, 0600);
    if (!out) return Fail(out.error());
    if (auto written = WriteAll(out->Get(), text); !written) {
      (void)RemovePath(temporary);
      return written;
    }
  }
  if (auto renamed = Rename(temporary, file); !renamed) {
    (void)RemovePath(temporary);
    return renamed;
  }
  return {};
}

const Value* FindValue(const std::vector<Value>& values, const std::string& name) {
  for (const auto& value : values) {
    if (SameName(value.name, name)) return &value;
  }
  return nullptr;
}

Status SetValue(const std::string& folder, Value value) {
  auto values = ReadValues(folder);
  if (!values) return Fail(values.error());
  bool replaced = false;
  for (auto& old : *values) {
    if (SameName(old.name, value.name)) {
      // The registry keeps the spelling the value was first written with.
      value.name = old.name;
      old = value;
      replaced = true;
    }
  }
  if (!replaced) values->push_back(std::move(value));
  return WriteValues(folder, *values);
}

}  // namespace

void Key::Close() {
  handle_ = 0;
  path_.clear();
}

Expected<Key> Key::CreateOrOpen(Root root, const std::string& path, bool* existed) {
  auto folder = Resolve(root, path, true, existed);
  if (!folder) return Fail(folder.error());
  Key key;
  key.handle_ = kWriteAccess;
  key.path_ = *folder;
  return key;
}

Expected<Key> Key::OpenForQuery(Root root, const std::string& path) {
  auto folder = Resolve(root, path, false, nullptr);
  if (!folder) return Fail(folder.error());
  Key key;
  key.handle_ = kQueryAccess;
  key.path_ = *folder;
  return key;
}

namespace {

// The stored value `name` of the key open as `handle` on the folder `path`, when it is of `type`
// ('s', 'd' or 'b', called `kind` in the error); nothing when the key has no such value.
Expected<std::optional<std::string>> queryValue(std::intptr_t handle, const std::string& path,
                                                const std::string& name, char type,
                                                const char* kind) {
  if (handle == 0) return Fail(SystemError(EBADF, "query value " + name));
  auto values = ReadValues(path);
  if (!values) return Fail(values.error().In("query value " + name));
  const Value* value = FindValue(*values, name);
  if (value == nullptr) return std::optional<std::string>();
  if (value->type != type) return Fail("query value " + name + ": the value is not " + kind);
  return std::optional<std::string>(value->data);
}

}  // namespace

Expected<std::optional<std::string>> Key::GetString(const std::string& name) const {
  return queryValue(handle_, path_, name, 's', "a string");
}

Expected<std::optional<std::uint32_t>> Key::GetDword(const std::string& name) const {
  auto data = queryValue(handle_, path_, name, 'd', "a DWORD");
  if (!data) return Fail(data.error());
  if (!*data) return std::optional<std::uint32_t>();
  const std::string& text = **data;
  std::uint32_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size())
    return Fail("query value " + name + ": the stored DWORD is damaged");
  return std::optional<std::uint32_t>(number);
}

Expected<std::optional<std::string>> Key::GetBinary(const std::string& name) const {
  return queryValue(handle_, path_, name, 'b', "binary");
}

Status Key::SetString(const std::string& name, const std::string& value) {
  if (handle_ != kWriteAccess)
    return Fail(SystemError(handle_ == 0 ? EBADF : EACCES, "set value " + name));
  return SetValue(path_, Value{'s', name, value});
}

Status Key::SetDword(const std::string& name, std::uint32_t value) {
  if (handle_ != kWriteAccess)
    return Fail(SystemError(handle_ == 0 ? EBADF : EACCES, "set value " + name));
  return SetValue(path_, Value{'d', name, std::to_string(value)});
}

Status Key::SetBinary(const std::string& name, const std::string& bytes) {
  if (handle_ != kWriteAccess)
    return Fail(SystemError(handle_ == 0 ? EBADF : EACCES, "set value " + name));
  return SetValue(path_, Value{'b', name, bytes});
}

Status DeleteKey(Root root, const std::string& path) {
  const std::string where = "delete key " + Where(root, path);
  if (SplitPath(path).empty()) return Fail(SystemError(EACCES, where));
  auto folder = Resolve(root, path, false, nullptr);
  if (!folder) return Fail(SystemError(ENOENT, where));
  auto entries = ListDir(*folder);
  if (!entries) return Fail(entries.error().In(where));
  for (const auto& entry : *entries) {
    // The registry refuses to delete a key that has sub-keys; so does the stand-in.
    if (entry.kind == FileKind::kDirectory) return Fail(SystemError(EACCES, where));
  }
  for (const auto& entry : *entries) (void)RemovePath(JoinPath({*folder, entry.name}));
  if (auto removed = RemovePath(*folder); !removed) return Fail(removed.error().In(where));
  return {};
}

}  // namespace platform::registry
