#include "client/helper/jsonscan/scanner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "client/helper/jsonscan/lexer.h"
#include "platform/base/text.h"

namespace jsonscan {
namespace {

// Enough significant digits to round any decimal number to the nearest double exactly: the
// midpoints between doubles have fewer.
constexpr size_t kSignificantDigits = 800;

// Bytes of the input quoted in an error.
constexpr size_t kQuoted = 64;

// Strings kept up to this many bytes grow as they are read; longer ones get their room first.
constexpr size_t kSmallString = 256;

std::string printable(unsigned char c) {
  if (c >= 0x20 && c < 0x7f && c != '\'') return std::string(1, static_cast<char>(c));
  static const char kHex[] = "0123456789abcdef";
  return std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
}

// The nearest double to a number token that has passed the grammar. At most
// kSignificantDigits of its digits are used, and a final 1 stands for any non-zero digits
// dropped after them, which rounds the same way: a token of any length costs a bounded copy.
double nearestDouble(std::string_view token) {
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

// Reads the text once, front to back, without recursion: the open containers are the only
// state that grows with the input, and they are bounded by kMaxDepth.
// Threading: one scan, on the task that runs it.
class Scanner {
 public:
  Scanner(std::string_view text, Visitor& visitor)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        p_(begin_),
        end_(begin_ + text.size()),
        visitor_(visitor) {}

  Status Run() {
    // A byte order mark may stand before the text.
    if (end_ - p_ >= 3 && p_[0] == 0xEF && p_[1] == 0xBB && p_[2] == 0xBF) p_ += 3;
    if (!readDocument()) return Fail(error_);
    return {};
  }

 private:
  bool readDocument() {
    enum class Next { kValue, kAfterValue, kKey } next = Next::kValue;
    for (;;) {
      skipSpace();
      if (next == Next::kKey) {
        if (p_ == end_) return atEnd();
        if (*p_ != '"') return invalid("looking for the beginning of an object key");
        std::string key;
        bool whole = false;
        if (!readString(key, visitor_.KeyBytes(depth()), whole)) return false;
        visitor_.Key(depth(), key, whole);
        skipSpace();
        if (!expect(':', "after an object key")) return false;
        next = Next::kValue;
        continue;
      }
      if (next == Next::kAfterValue) {
        if (open_.empty()) {
          if (p_ != end_) return invalid("after the top-level value");
          return true;
        }
        bool in_object = open_.back();
        if (p_ == end_) return atEnd();
        unsigned char c = *p_++;
        if (c == ',') {
          next = in_object ? Next::kKey : Next::kValue;
        } else if (c == (in_object ? '}' : ']')) {
          open_.pop_back();
          visitor_.Close(depth(), in_object);
        } else {
          --p_;
          return invalid(in_object ? "after an object member" : "after an array element");
        }
        continue;
      }
      // A value.
      if (p_ == end_) return atEnd();
      unsigned char c = *p_;
      if (c == '{' || c == '[') {
        ++p_;
        bool object = c == '{';
        visitor_.Open(depth(), object);
        if (open_.size() >= kMaxDepth) {
          error_ = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
          return false;
        }
        open_.push_back(object);
        skipSpace();
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          open_.pop_back();
          visitor_.Close(depth(), object);
          next = Next::kAfterValue;
        } else {
          next = object ? Next::kKey : Next::kValue;
        }
        continue;
      }
      bool read = false;
      if (c == '"') {
        read = readStringValue();
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        read = readNumber();
      } else if (c == 't' || c == 'f') {
        read = readLiteral(c == 't' ? "true" : "false");
        if (read) visitor_.Bool(depth(), c == 't');
      } else if (c == 'n') {
        read = readLiteral("null");
        if (read) visitor_.Null(depth());
      } else {
        return invalid("looking for the beginning of a value");
      }
      if (!read) return false;
      next = Next::kAfterValue;
    }
  }

  size_t depth() const { return open_.size(); }

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool expect(unsigned char c, const char* where) {
    if (p_ == end_) return atEnd();
    if (*p_ != c) return invalid(where);
    ++p_;
    return true;
  }

  bool atEnd() {
    error_ = "unexpected end of JSON input";
    return false;
  }

  bool invalid(const char* where) {
    if (p_ == end_) return atEnd();
    error_ = "invalid character '" + printable(*p_) + "' " + where + " at byte " +
             std::to_string(p_ - begin_ + 1);
    return false;
  }

  bool badString(const char* what, const unsigned char* at) {
    error_ = std::string(what) + " in a string at byte " + std::to_string(at - begin_ + 1);
    return false;
  }

  // Reads a string from its opening quote on, keeping its decoded bytes in `into` until it
  // holds `limit` of them; `whole` tells whether they are all of it.
  bool readString(std::string& into, size_t limit, bool& whole) {
    ++p_;  // The opening quote.
    whole = true;
    // A string kept whole is at most as long as its text: room for that at once, so that a long
    // one does not pass through twice its size while it grows.
    if (limit > kSmallString) into.reserve(std::min(limit, rawLength()));
    auto keep = [&](auto&& append) {
      if (into.size() >= limit) {
        whole = false;
        return;
      }
      append();
    };
    for (;;) {
      const unsigned char* at = p_;
      const std::string_view rest(reinterpret_cast<const char*>(at),
                                  static_cast<size_t>(end_ - at));
      // Most of a string is plain bytes: a run of them at once.
      if (const size_t plain = PlainRun(rest); plain > 0) {
        const size_t room = into.size() < limit ? limit - into.size() : 0;
        into.append(rest.substr(0, std::min(plain, room)));
        if (plain > room) whole = false;
        p_ += plain;
        continue;
      }
      const StringPiece piece = LexStringPiece(rest);
      p_ += piece.length;
      switch (piece.kind) {
        case StringPiece::Kind::kClose:
          return true;
        case StringPiece::Kind::kCharacter:
          keep([&] { into.append(rest.substr(0, piece.length)); });
          continue;
        case StringPiece::Kind::kEscape:
          keep([&] { platform::text::AppendUtf8(into, piece.code); });
          continue;
        case StringPiece::Kind::kCut:
          // A high surrogate's escape and a backslash alone, at the end: named by the
          // surrogate, as the scanner always has (the other cut pairs are the end's).
          if (piece.code != 0 && piece.length == 7)
            return badString("high surrogate without its pair", at);
          return atEnd();
        case StringPiece::Kind::kControl:
          return badString("control character not escaped", at);
        case StringPiece::Kind::kBadEscape:
          return badString("invalid escape", at);
        case StringPiece::Kind::kBadHex:
          return badString("invalid \\u escape", at);
        case StringPiece::Kind::kLowSurrogate:
          return badString("lone low surrogate", at);
        case StringPiece::Kind::kHighSurrogate:
          // A \u escape after it that is not whole is the fault to name.
          if (LexStringPiece(rest.substr(6)).kind == StringPiece::Kind::kBadHex)
            return badString("invalid \\u escape", at);
          return badString("high surrogate without its pair", at);
        case StringPiece::Kind::kBadUtf8:
          return badString("invalid UTF-8", at);
      }
    }
  }

  // The bytes from here to the quote that ends the string (or to the end of the text).
  size_t rawLength() const {
    const unsigned char* q = p_;
    while (q < end_ && *q != '"') q += *q == '\\' ? 2 : 1;
    return static_cast<size_t>(std::min(q, end_) - p_);
  }

  bool readStringValue() {
    std::string value;
    bool whole = false;
    if (!readString(value, visitor_.StringBytes(depth()), whole)) return false;
    visitor_.String(depth(), std::move(value), whole);
    return true;
  }

  bool readLiteral(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) {
      for (size_t k = 0; k < word.size() && p_ != end_ && *p_ == word[k]; ++k) ++p_;
      return invalid("in a literal");
    }
    p_ += word.size();
    return true;
  }

  bool readNumber() {
    const unsigned char* start = p_;
    bool integer = true;
    auto digits = [&] {
      const unsigned char* from = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ != from;
    };
    if (*p_ == '-') ++p_;
    if (p_ == end_) return atEnd();
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return invalid("in a number");
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      integer = false;
      if (p_ == end_) return atEnd();
      if (!digits()) return invalid("after the decimal point of a number");
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integer = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return atEnd();
      if (!digits()) return invalid("in the exponent of a number");
    }
    std::string_view token(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));

    jsonscan::Number n;
    bool converted = false;
    if (integer) {
      const char* first = token.data();
      const char* last = first + token.size();
      if (token[0] == '-') {
        auto [end, ec] = std::from_chars(first, last, n.as_signed);
        converted = ec == std::errc() && end == last;
        n.kind = Number::Kind::kSigned;
      } else {
        auto [end, ec] = std::from_chars(first, last, n.as_unsigned);
        converted = ec == std::errc() && end == last;
        n.kind = Number::Kind::kUnsigned;
      }
    }
    if (!converted) {
      // Fractions, exponents and whole numbers beyond 64 bits are read as doubles; one too
      // large for a double is malformed input.
      n.kind = Number::Kind::kFloat;
      n.as_float = nearestDouble(token);
      if (!std::isfinite(n.as_float)) {
        error_ = "number overflow at byte " + std::to_string(start - begin_ + 1) + ": " +
                 std::string(token.substr(0, kQuoted)) + (token.size() > kQuoted ? "..." : "");
        return false;
      }
    }
    visitor_.Number(depth(), n);
    return true;
  }

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  Visitor& visitor_;
  std::vector<bool> open_;  // The open containers, outermost first: true for an object.
  std::string error_;       // Why the text is not JSON.
};

}  // namespace

Status Scan(std::string_view text, Visitor& visitor) { return Scanner(text, visitor).Run(); }

}  // namespace jsonscan
