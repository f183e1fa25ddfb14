#include "client/helper/jsonscan/escape.h"

#include <gtest/gtest.h>

#include "client/helper/jsonscan/scanner.h"
#include "platform/base/text.h"

namespace jsonscan {
namespace {

// The two escapings byte for byte: what others read (the snapshot files, the browser's manifest)
// is fixed, so each case is written out as it must come out.
TEST(Escape, WritesEachEscapingByteForByte) {
  const struct {
    std::string text;
    const char* required;
    const char* embeddable;
  } cases[] = {
      {"plain / text", "plain / text", "plain / text"},
      {"\"quoted\" \\path\\", "\\\"quoted\\\" \\\\path\\\\", "\\\"quoted\\\" \\\\path\\\\"},
      {"a\nb\rc\td", "a\\nb\\rc\\td", "a\\nb\\rc\\td"},
      {std::string("\0\x01\b\f\x1f", 5), "\\u0000\\u0001\\u0008\\u000c\\u001f",
       "\\u0000\\u0001\\u0008\\u000c\\u001f"},
      {"\x7f", "\x7f", "\x7f"},
      {"<a href=\"x\">&amp;</a>", "<a href=\\\"x\\\">&amp;</a>",
       "\\u003ca href=\\\"x\\\"\\u003e\\u0026amp;\\u003c/a\\u003e"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      // U+2028 and U+2029 end a line in a script; U+202A beside them does not.
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa", "\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa",
       "\\u2028\\u2029\xe2\x80\xaa"},
      // Bytes that are not UTF-8, one replacement each: a lone byte, a cut sequence, an overlong
      // form, an encoded surrogate.
      {"\xff|\xe2\x80|\xc0\xaf|\xed\xa0\x80", "\xff|\xe2\x80|\xc0\xaf|\xed\xa0\x80",
       "\\ufffd|\\ufffd\\ufffd|\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string required = "prefix:";
    AppendEscaped(required, c.text, Escaping::kRequired);
    EXPECT_EQ(required, std::string("prefix:") + c.required) << c.text;
    EXPECT_EQ(Quoted(c.text, Escaping::kEmbeddable), std::string("\"") + c.embeddable + "\"")
        << c.text;
  }
}

// Whatever the bytes, the embeddable form is a JSON string that reads back to the text (its bad
// bytes as U+FFFD); the strict scanner is the judge.
TEST(Escape, EmbeddableFormReadsBackToTheText) {
  class Last : public Visitor {
   public:
    std::string value;
    size_t StringBytes(size_t) override { return 1 << 20; }
    void String(size_t, std::string&& kept, bool) override { value = std::move(kept); }
  };
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::string texts[] = {every_byte, "\xe2\x80\xa8<&>\"\\\xf4\x8f\xbf\xbf",
                               "\xf4\x90\x80\x80"};
  for (const std::string& text : texts) {
    Last last;
    ASSERT_TRUE(Scan(Quoted(text, Escaping::kEmbeddable), last)) << text;
    std::string expected;
    for (size_t i = 0; i < text.size();) {
      auto sequence = platform::text::DecodeUtf8(std::string_view(text).substr(i));
      expected +=
          sequence.length == 0 ? std::string("\xef\xbf\xbd") : text.substr(i, sequence.length);
      i += sequence.length == 0 ? 1 : sequence.length;
    }
    EXPECT_EQ(last.value, expected);
  }
}

}  // namespace
}  // namespace jsonscan
