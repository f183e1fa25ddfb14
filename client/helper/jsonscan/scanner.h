// A one-pass JSON scanner: it checks a whole JSON text against the grammar and tells a visitor
// what it meets, in the order it stands, keeping nothing of its own but the open containers.
// Strings are decoded only as far as the visitor asks, so a message of any size or shape costs
// little more memory than what the visitor keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace jsonscan {

// A number of the text, in the first of these forms that holds it exactly.
struct Number {
  enum class Kind {
    kSigned,    // A whole number below zero within 64 bits: as_signed.
    kUnsigned,  // A whole number of zero or more within 64 bits: as_unsigned.
    kFloat,     // Any other number (a fraction, an exponent, beyond 64 bits): as_float, nearest.
  };
  Kind kind = Kind::kSigned;
  std::int64_t as_signed = 0;
  std::uint64_t as_unsigned = 0;
  double as_float = 0;
};

// What the scanner meets. `depth` is the number of containers open around the thing met: 0 for
// the top-level value, 1 for the keys and values of its members, and so on. Every call has a
// default that ignores it.
class Visitor {
 public:
  virtual ~Visitor() = default;

  // How many decoded bytes of the key about to be read to keep (0: it is only checked).
  virtual size_t KeyBytes(size_t /*depth*/) { return 0; }
  // A member's key: its first decoded bytes (at least KeyBytes of them when it has that many;
  // an escape or a character is never split, so a few more can come), and whether that is all.
  virtual void Key(size_t /*depth*/, std::string_view /*kept*/, bool /*whole*/) {}

  // The same for a string value: how much of it to keep, then what was kept.
  virtual size_t StringBytes(size_t /*depth*/) { return 0; }
  virtual void String(size_t /*depth*/, std::string&& /*kept*/, bool /*whole*/) {}

  virtual void Number(size_t /*depth*/, const jsonscan::Number& /*number*/) {}
  virtual void Bool(size_t /*depth*/, bool /*value*/) {}
  virtual void Null(size_t /*depth*/) {}

  // A container begins or ends; `depth` is the container's own.
  virtual void Open(size_t /*depth*/, bool /*object*/) {}
  virtual void Close(size_t /*depth*/, bool /*object*/) {}
};

// Nesting deeper than this is malformed input, so that the open containers stay few.
inline constexpr size_t kMaxDepth = 10000;

// Scans one JSON text: a byte order mark may stand before it, white space around it, nothing
// else after it. Strings must be valid UTF-8 and their escapes whole (a surrogate escape only in
// its pair); a number too large for a double is malformed. The error names what was wrong and
// the byte (counted from 1) where; the visitor has been told everything before that point.
// Threading: keeps nothing past the call; scans with visitors of their own may run at once.
Status Scan(std::string_view text, Visitor& visitor);

}  // namespace jsonscan
