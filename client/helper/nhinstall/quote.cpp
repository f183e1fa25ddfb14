#include "client/helper/nhinstall/quote.h"

#include <cstdio>

#include "platform/base/text.h"

namespace nhinstall {
namespace {

// Characters outside ASCII that print as nothing visible, which a quoted text escapes.
bool invisible(char32_t r) {
  return (r >= 0x80 && r <= 0xa0) || r == 0xad || r == 0x2028 || r == 0x2029 || r == 0xfeff ||
         r == 0xfffe || r == 0xffff;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  char buffer[16];
  while (!text.empty()) {
    const platform::text::Utf8Sequence sequence = platform::text::DecodeUtf8(text);
    const char32_t r = sequence.code;
    const size_t n = sequence.length;
    if (n == 0) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(text[0]));
      out += buffer;
      text.remove_prefix(1);
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r >= 0x20 && r < 0x7f) {
      out += static_cast<char>(r);
    } else if (r >= 0x80 && !invisible(r)) {
      out.append(text.substr(0, n));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x80)
            std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(r));
          else
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(r));
          out += buffer;
      }
    }
    text.remove_prefix(n);
  }
  return out + "\"";
}

}  // namespace nhinstall
