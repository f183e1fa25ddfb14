#include "client/helper/jsonscan/escape.h"

#include "platform/base/text.h"

namespace jsonscan {

void AppendEscaped(std::string& out, std::string_view text, Escaping escaping) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool embeddable = escaping == Escaping::kEmbeddable;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        default:
          if (c < 0x20 || (embeddable && (c == '<' || c == '>' || c == '&'))) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    if (!embeddable) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const platform::text::Utf8Sequence sequence = platform::text::DecodeUtf8(text.substr(i));
    if (sequence.length == 0) {
      out += "\\ufffd";
      ++i;
    } else if (sequence.code == 0x2028 || sequence.code == 0x2029) {
      out += sequence.code == 0x2028 ? "\\u2028" : "\\u2029";
      i += sequence.length;
    } else {
      out.append(text, i, sequence.length);
      i += sequence.length;
    }
  }
}

std::string Quoted(std::string_view text, Escaping escaping) {
  std::string out = "\"";
  AppendEscaped(out, text, escaping);
  out += '"';
  return out;
}

}  // namespace jsonscan
