// The MIME table's portable part: media type parsing, the built-in table and the merge.
#include "platform/sys/mime.h"

#include <map>

#include "platform/base/text.h"

namespace platform {
namespace {

// Common types, the preferred extension first. They come before the system's registrations, so
// that the first extension of a list does not depend on how a machine happens to be set up.
constexpr std::pair<const char*, const char*> kBuiltIn[] = {
    {"application/gzip", ".gz"},
    {"application/json", ".json"},
    {"application/msword", ".doc"},
    {"application/pdf", ".pdf"},
    {"application/rtf", ".rtf"},
    {"application/vnd.ms-excel", ".xls"},
    {"application/vnd.ms-powerpoint", ".ppt"},
    {"application/vnd.oasis.opendocument.presentation", ".odp"},
    {"application/vnd.oasis.opendocument.spreadsheet", ".ods"},
    {"application/vnd.oasis.opendocument.text", ".odt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/wasm", ".wasm"},
    {"application/xml", ".xml"},
    {"application/zip", ".zip"},
    {"audio/mpeg", ".mp3"},
    {"audio/ogg", ".ogg"},
    {"audio/wav", ".wav"},
    {"image/avif", ".avif"},
    {"image/bmp", ".bmp"},
    {"image/gif", ".gif"},
    {"image/jpeg", ".jpg"},
    {"image/jpeg", ".jpeg"},
    {"image/png", ".png"},
    {"image/svg+xml", ".svg"},
    {"image/tiff", ".tiff"},
    {"image/tiff", ".tif"},
    {"image/webp", ".webp"},
    {"text/calendar", ".ics"},
    {"text/css", ".css"},
    {"text/csv", ".csv"},
    {"text/html", ".html"},
    {"text/html", ".htm"},
    {"text/javascript", ".js"},
    {"text/javascript", ".mjs"},
    {"text/markdown", ".md"},
    {"text/plain", ".txt"},
    {"text/xml", ".xml"},
    {"video/mp4", ".mp4"},
    {"video/mpeg", ".mpeg"},
    {"video/quicktime", ".mov"},
    {"video/webm", ".webm"},
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// RFC 2045 token characters: printable ASCII except space and the tspecials.
bool IsTokenChar(char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

size_t TokenLength(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && IsTokenChar(text[n])) ++n;
  return n;
}

// "type/subtype" or a single token, nothing else.
bool IsMediaType(std::string_view text) {
  size_t type = TokenLength(text);
  if (type == 0) return false;
  if (type == text.size()) return true;
  if (text[type] != '/') return false;
  std::string_view rest = text.substr(type + 1);
  size_t subtype = TokenLength(rest);
  return subtype != 0 && subtype == rest.size();
}

// Consumes one "; name=value" parameter (value a token or a quoted string) from the front of
// `rest` and gives its name in lower case. False, with `rest` unchanged, when none is there.
bool ConsumeParameter(std::string_view& rest, std::string& name) {
  std::string_view v = Trim(rest);
  if (v.empty() || v.front() != ';') return false;
  v = Trim(v.substr(1));
  size_t name_length = TokenLength(v);
  if (name_length == 0) return false;
  name = text::AsciiLowered(v.substr(0, name_length));
  v = Trim(v.substr(name_length));
  if (v.empty() || v.front() != '=') return false;
  v = Trim(v.substr(1));
  if (!v.empty() && v.front() == '"') {
    size_t i = 1;
    for (; i < v.size() && v[i] != '"'; ++i) {
      if (v[i] == '\\') ++i;
    }
    if (i >= v.size()) return false;
    v = v.substr(i + 1);
  } else {
    size_t value_length = TokenLength(v);
    if (value_length == 0) return false;
    v = v.substr(value_length);
  }
  rest = v;
  return true;
}

// The merged table, by media type.
const std::map<std::string, std::vector<std::string>>& Table() {
  static const std::map<std::string, std::vector<std::string>> table = [] {
    std::map<std::string, std::vector<std::string>> merged;
    auto add = [&merged](const std::string& type, const std::string& extension) {
      std::vector<std::string>& list = merged[type];
      for (const std::string& known : list) {
        if (known == extension) return;
      }
      list.push_back(extension);
    };
    for (const auto& [type, extension] : kBuiltIn) add(type, extension);
    for (const auto& [type, extension] : SystemMimeEntries()) {
      std::string parsed = ParseMediaType(type);
      if (parsed.empty() || extension.size() < 2 || extension.front() != '.') continue;
      add(parsed, text::AsciiLowered(extension));
    }
    return merged;
  }();
  return table;
}

}  // namespace

std::string ParseMediaType(std::string_view text) {
  size_t semicolon = text.find(';');
  std::string type = text::AsciiLowered(Trim(text.substr(0, semicolon)));
  if (!IsMediaType(type)) return "";
  if (semicolon == std::string_view::npos) return type;
  std::string_view rest = text.substr(semicolon);
  std::vector<std::string> names;
  std::string name;
  while (!Trim(rest).empty()) {
    if (!ConsumeParameter(rest, name)) {
      // Semicolons with nothing after them are allowed; anything else is not a parameter.
      if (Trim(rest).find_first_not_of("; \t\r\n\v\f") == std::string_view::npos) break;
      return "";
    }
    for (const std::string& seen : names) {
      if (seen == name) return "";
    }
    names.push_back(name);
  }
  return type;
}

std::vector<MimeEntry> ParseMimeTypesFile(std::string_view text) {
  std::vector<MimeEntry> entries;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> words;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && IsSpace(line[i])) ++i;
      size_t start = i;
      while (i < line.size() && !IsSpace(line[i])) ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    for (size_t k = 1; k < words.size(); ++k) {
      entries.emplace_back(text::AsciiLowered(words[0]), "." + text::AsciiLowered(words[k]));
    }
  }
  return entries;
}

std::vector<std::string> ExtensionsByType(std::string_view media_type) {
  std::string type = ParseMediaType(media_type);
  if (type.empty()) return {};
  auto found = Table().find(type);
  if (found == Table().end()) return {};
  return found->second;
}

}  // namespace platform
