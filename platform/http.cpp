// The parts of HTTPS requests that are the same on both platforms.
#include "platform/http.h"

#include <cctype>

namespace platform::http {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

size_t Response::HeaderCount(std::string_view name) const {
  size_t n = 0;
  for (const auto& [key, value] : headers)
    if (SameName(key, name)) ++n;
  return n;
}

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (SameName(key, name)) return value;
  return std::nullopt;
}

}  // namespace platform::http
