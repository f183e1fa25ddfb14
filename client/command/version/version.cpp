#include "client/command/version/version.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <vector>

namespace version {
namespace {

using Json = nlohmann::json;

// Deeper nesting than this is refused: nothing the handshake reads lies below the top level.
constexpr size_t kMaxDepth = 10000;

// A key longer than this names no field; only this much of it is kept while it is read.
constexpr size_t kLongestKey = 16;

// Enough significant digits to round any decimal number to the nearest double exactly: the
// midpoints between doubles have fewer.
constexpr size_t kSignificantDigits = 800;

// Bytes of the input quoted in an error.
constexpr size_t kQuoted = 64;

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string Printable(unsigned char c) {
  if (c >= 0x20 && c < 0x7f && c != '\'') return std::string(1, static_cast<char>(c));
  static const char kHex[] = "0123456789abcdef";
  return std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A JSON number of the text: what the handshake's field rules need to know of it.
struct Number {
  enum Kind { kSigned, kUnsigned, kFloat } kind = kSigned;
  std::int64_t as_signed = 0;
  std::uint64_t as_unsigned = 0;
  double as_float = 0;
};

// The nearest double to a number token that has passed the grammar. At most
// kSignificantDigits of its digits are used, and a final 1 stands for any non-zero digits
// dropped after them, which rounds the same way: a token of any length costs a bounded copy.
double NearestDouble(std::string_view token) {
  size_t i = 0;
  bool negative = token[0] == '-';
  if (negative) ++i;
  std::string digits;
  long long scale = 0;  // The value is digits x 10^(exponent + scale).
  bool in_fraction = false;
  bool dropped_nonzero = false;
  for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
    char c = token[i];
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    if (in_fraction) --scale;
    if (c == '0' && digits.empty()) continue;
    if (digits.size() < kSignificantDigits) {
      digits += c;
    } else {
      ++scale;
      dropped_nonzero |= c != '0';
    }
  }
  if (digits.empty()) return negative ? -0.0 : 0.0;
  if (dropped_nonzero) {
    digits += '1';
    --scale;
  }
  long long exponent = 0;
  if (i < token.size()) {
    ++i;
    bool exponent_negative = token[i] == '-';
    if (token[i] == '+' || token[i] == '-') ++i;
    for (; i < token.size(); ++i) {
      if (exponent < 1000000000LL) exponent = exponent * 10 + (token[i] - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  exponent += scale;
  exponent = std::max(-2000000000LL, std::min(2000000000LL, exponent));
  std::string text = (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
  return std::strtod(text.c_str(), nullptr);
}

// Reads a version message in one pass, straight from its bytes, keeping only the values of the
// message's own fields from the members of the top-level object; everything else, however
// large or deep, is checked and dropped as it is read. A member whose key names a field is
// decoded into it where it stands, so of repeated members the last one counts. The first value
// of a wrong type is the error, but the text is still read to its end, so that malformed JSON
// is reported as such.
class Reader {
 public:
  Reader(std::string_view text, Version& out)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        p_(begin_),
        end_(begin_ + text.size()),
        fields_{{
            {"id", nullptr, &out.Id},
            {"contextId", &out.ContextId, nullptr},
            {"command", &out.Command, nullptr},
            {"expected", &out.Expected, nullptr},
        }} {}

  Status Read() {
    // A byte order mark may stand before the text.
    if (end_ - p_ >= 3 && p_[0] == 0xEF && p_[1] == 0xBB && p_[2] == 0xBF) p_ += 3;
    if (!ReadDocument()) return Fail(syntax_error_);
    if (!decode_error_.empty()) return Fail(decode_error_);
    return {};
  }

 private:
  struct Field {
    const char* key;
    std::string* text;     // For a text field.
    std::int32_t* number;  // For the 32-bit integer field.
  };

  bool ReadDocument() {
    enum class Next { kValue, kAfterValue, kKey } next = Next::kValue;
    for (;;) {
      SkipSpace();
      if (next == Next::kKey) {
        if (p_ == end_) return End();
        if (*p_ != '"') return Invalid("looking for the beginning of an object key");
        std::string key;
        bool whole = false;
        if (!ReadString(depth() == 1 ? &key : nullptr, kLongestKey, &whole)) return false;
        if (depth() == 1) pending_ = whole ? Match(key) : nullptr;
        SkipSpace();
        if (!Expect(':', "after an object key")) return false;
        next = Next::kValue;
        continue;
      }
      if (next == Next::kAfterValue) {
        if (open_.empty()) {
          if (p_ != end_) return Invalid("after the top-level value");
          return true;
        }
        bool in_object = open_.back();
        if (p_ == end_) return End();
        unsigned char c = *p_++;
        if (c == ',') {
          next = in_object ? Next::kKey : Next::kValue;
        } else if (c == (in_object ? '}' : ']')) {
          open_.pop_back();
          pending_ = nullptr;
        } else {
          --p_;
          return Invalid(in_object ? "after an object member" : "after an array element");
        }
        continue;
      }
      // A value.
      if (p_ == end_) return End();
      unsigned char c = *p_;
      Field* field = Target();
      if (c == '{' || c == '[') {
        ++p_;
        bool object = c == '{';
        if (field != nullptr) {
          TypeError(*field, object ? "object" : "array");
        } else if (open_.empty() && !object) {
          Fault("cannot decode array into a version message");
        }
        if (open_.size() >= kMaxDepth) {
          syntax_error_ = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
          return false;
        }
        open_.push_back(object);
        SkipSpace();
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          open_.pop_back();
          next = Next::kAfterValue;
        } else {
          next = object ? Next::kKey : Next::kValue;
        }
        continue;
      }
      bool read = false;
      if (c == '"') {
        read = ReadStringValue(field);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        read = ReadNumberValue(field);
      } else if (c == 't' || c == 'f') {
        read = ReadLiteral(c == 't' ? "true" : "false", field, "bool");
      } else if (c == 'n') {
        read = ReadLiteral("null", nullptr, nullptr);
      } else {
        return Invalid("looking for the beginning of a value");
      }
      if (!read) return false;
      next = Next::kAfterValue;
    }
  }

  size_t depth() const { return open_.size(); }

  Field* Match(const std::string& key) {
    for (Field& field : fields_) {
      if (key == field.key) return &field;
    }
    for (Field& field : fields_) {
      if (EqualFoldAscii(key, field.key)) return &field;
    }
    return nullptr;
  }

  // The field that the value about to be read goes into, if any. A key's value is taken once.
  Field* Target() {
    Field* field = depth() == 1 ? pending_ : nullptr;
    pending_ = nullptr;
    return field != nullptr && decode_error_.empty() ? field : nullptr;
  }

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool Expect(unsigned char c, const char* where) {
    if (p_ == end_) return End();
    if (*p_ != c) return Invalid(where);
    ++p_;
    return true;
  }

  bool End() {
    syntax_error_ = "unexpected end of JSON input";
    return false;
  }

  bool Invalid(const char* where) {
    if (p_ == end_) return End();
    syntax_error_ = "invalid character '" + Printable(*p_) + "' " + where + " at byte " +
                    std::to_string(p_ - begin_ + 1);
    return false;
  }

  bool BadString(const char* what, const unsigned char* at) {
    syntax_error_ = std::string(what) + " in a string at byte " + std::to_string(at - begin_ + 1);
    return false;
  }

  // Reads a string from its opening quote on. With `into`, keeps its decoded bytes, at most
  // `limit` of them; `whole` then tells whether they are all of it.
  bool ReadString(std::string* into, size_t limit, bool* whole) {
    ++p_;  // The opening quote.
    bool kept_all = true;
    auto keep = [&](auto&& append) {
      if (into == nullptr) return;
      if (into->size() >= limit) {
        kept_all = false;
        return;
      }
      append();
    };
    for (;;) {
      if (p_ == end_) return End();
      const unsigned char* at = p_;
      unsigned char c = *p_++;
      if (c == '"') break;
      if (c < 0x20) return BadString("control character not escaped", at);
      if (c == '\\') {
        if (p_ == end_) return End();
        unsigned char e = *p_++;
        char plain = e == '"'    ? '"'
                     : e == '\\' ? '\\'
                     : e == '/'  ? '/'
                     : e == 'b'  ? '\b'
                     : e == 'f'  ? '\f'
                     : e == 'n'  ? '\n'
                     : e == 'r'  ? '\r'
                     : e == 't'  ? '\t'
                                 : 0;
        if (plain != 0) {
          keep([&] { *into += plain; });
          continue;
        }
        if (e != 'u') return BadString("invalid escape", at);
        std::uint32_t code = 0;
        if (!ReadHex4(code, at)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return BadString("lone low surrogate", at);
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
            return p_ == end_ ? End() : BadString("high surrogate without its pair", at);
          p_ += 2;
          std::uint32_t low = 0;
          if (!ReadHex4(low, at)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return BadString("high surrogate without its pair", at);
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        keep([&] { AppendUtf8(*into, code); });
        continue;
      }
      if (c < 0x80) {
        keep([&] { *into += static_cast<char>(c); });
        continue;
      }
      // A multi-byte UTF-8 sequence: its length and the allowed range of its second byte.
      size_t more = 0;
      unsigned char low = 0x80, high = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
      } else {
        return BadString("invalid UTF-8", at);
      }
      for (size_t k = 0; k < more; ++k) {
        if (p_ == end_) return End();
        unsigned char b = *p_;
        if (k == 0 ? (b < low || b > high) : (b < 0x80 || b > 0xBF))
          return BadString("invalid UTF-8", at);
        ++p_;
      }
      keep([&] { into->append(reinterpret_cast<const char*>(at), more + 1); });
    }
    if (whole != nullptr) *whole = kept_all;
    return true;
  }

  bool ReadHex4(std::uint32_t& code, const unsigned char* at) {
    for (int k = 0; k < 4; ++k) {
      if (p_ == end_) return End();
      unsigned char h = *p_++;
      int v = h >= '0' && h <= '9'   ? h - '0'
              : h >= 'a' && h <= 'f' ? h - 'a' + 10
              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                     : -1;
      if (v < 0) return BadString("invalid \\u escape", at);
      code = code * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
  }

  bool ReadStringValue(Field* field) {
    if (field == nullptr) {
      if (depth() == 0) Fault("cannot decode string into a version message");
      return ReadString(nullptr, 0, nullptr);
    }
    if (field->text == nullptr) {
      TypeError(*field, "string");
      return ReadString(nullptr, 0, nullptr);
    }
    std::string value;
    if (!ReadString(&value, std::numeric_limits<size_t>::max(), nullptr)) return false;
    *field->text = std::move(value);
    return true;
  }

  bool ReadLiteral(std::string_view word, Field* field, const char* type) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) {
      for (size_t k = 0; k < word.size() && p_ != end_ && *p_ == word[k]; ++k) ++p_;
      return Invalid("in a literal");
    }
    p_ += word.size();
    if (type == nullptr) return true;  // Null leaves a field as it is.
    if (field != nullptr) {
      TypeError(*field, type);
    } else if (depth() == 0) {
      Fault(std::string("cannot decode ") + type + " into a version message");
    }
    return true;
  }

  bool ReadNumberValue(Field* field) {
    const unsigned char* start = p_;
    bool integer = true;
    auto digits = [&] {
      const unsigned char* from = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ != from;
    };
    if (*p_ == '-') ++p_;
    if (p_ == end_) return End();
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return Invalid("in a number");
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      integer = false;
      if (p_ == end_) return End();
      if (!digits()) return Invalid("after the decimal point of a number");
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integer = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return End();
      if (!digits()) return Invalid("in the exponent of a number");
    }
    std::string_view token(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));

    Number n;
    bool converted = false;
    if (integer) {
      const char* first = token.data();
      const char* last = first + token.size();
      if (token[0] == '-') {
        auto [end, ec] = std::from_chars(first, last, n.as_signed);
        converted = ec == std::errc() && end == last;
        n.kind = Number::kSigned;
      } else {
        auto [end, ec] = std::from_chars(first, last, n.as_unsigned);
        converted = ec == std::errc() && end == last;
        n.kind = Number::kUnsigned;
      }
    }
    if (!converted) {
      // Fractions, exponents and whole numbers beyond 64 bits are read as doubles; one too
      // large for a double is malformed input.
      n.kind = Number::kFloat;
      n.as_float = NearestDouble(token);
      if (!std::isfinite(n.as_float)) {
        syntax_error_ = "number overflow at byte " + std::to_string(start - begin_ + 1) + ": " +
                        std::string(token.substr(0, kQuoted)) +
                        (token.size() > kQuoted ? "..." : "");
        return false;
      }
    }

    if (field == nullptr) {
      if (depth() == 0) Fault("cannot decode number into a version message");
      return true;
    }
    if (field->number == nullptr) {
      TypeError(*field, "number");
      return true;
    }
    switch (n.kind) {
      case Number::kSigned:
        if (n.as_signed < -2147483648LL || n.as_signed > 2147483647LL) {
          OutOfRange(*field, Json(n.as_signed).dump());
        } else {
          *field->number = static_cast<std::int32_t>(n.as_signed);
        }
        break;
      case Number::kUnsigned:
        if (n.as_unsigned > 2147483647u) {
          OutOfRange(*field, Json(n.as_unsigned).dump());
        } else {
          *field->number = static_cast<std::int32_t>(n.as_unsigned);
        }
        break;
      case Number::kFloat:
        Fault("cannot decode number " + Json(n.as_float).dump() + " into \"" + field->key +
              "\" (a 32-bit integer)");
        break;
    }
    return true;
  }

  void TypeError(const Field& field, const char* type) {
    Fault(std::string("cannot decode ") + type + " into \"" + field.key + "\" (" +
          (field.text != nullptr ? "a string" : "a 32-bit integer") + ")");
  }

  void OutOfRange(const Field& field, const std::string& number) {
    Fault("cannot decode number " + number + " into \"" + field.key +
          "\" (a 32-bit integer): out of range");
  }

  void Fault(std::string text) {
    if (decode_error_.empty()) decode_error_ = std::move(text);
  }

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::array<Field, 4> fields_;
  Field* pending_ = nullptr;  // The field named by the key of the member being read.
  std::vector<bool> open_;    // The open containers, outermost first: true for an object.
  std::string decode_error_;
  std::string syntax_error_;
};

}  // namespace

Status DecodeVersion(std::string_view text, Version& out) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Fail("unexpected end of JSON input");
  }
  try {
    return Reader(text, out).Read();
  } catch (const std::bad_alloc&) {
    return Fail("not enough memory to read a message of " + std::to_string(text.size()) + " bytes");
  }
}

std::string EncodeVersionResponse(const VersionResponse& response) {
  return Json{{"version", response.Version}}.dump();
}

}  // namespace version
