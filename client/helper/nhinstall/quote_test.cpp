#include "client/helper/nhinstall/quote.h"

#include <gtest/gtest.h>

namespace nhinstall {
namespace {

TEST(Quote, EscapesLikeAQuotedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"yes", "\"yes\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\x01\x7f", "\"\\n\\t\\r\\a\\x01\\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xff\xc3", "\"\\xff\\xc3\""},
      {"\xc2\x85", "\"\\u0085\""},
      // A sequence cut short, a surrogate and an overlong form: each of their bytes alone.
      {"\xe2\x82", "\"\\xe2\\x82\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
      {"\xc0\xaf", "\"\\xc0\\xaf\""},
      {"\xe2\x80\xa8\xef\xbb\xbf", "\"\\u2028\\ufeff\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(Quote(text), quoted) << text;
}

}  // namespace
}  // namespace nhinstall
