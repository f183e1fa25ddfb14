#include "client/helper/jsonscan/scanner.h"

#include <gtest/gtest.h>

namespace jsonscan {
namespace {

// Writes down every event as a word with its depth, keeping `keep` bytes of keys and strings.
class Transcript : public Visitor {
 public:
  explicit Transcript(size_t keep = 64) : keep_(keep) {}
  std::string text;

  size_t KeyBytes(size_t) override { return keep_; }
  void Key(size_t depth, std::string_view kept, bool whole) override {
    add(depth, "key:" + std::string(kept) + (whole ? "" : "+"));
  }
  size_t StringBytes(size_t) override { return keep_; }
  void String(size_t depth, std::string&& kept, bool whole) override {
    add(depth, "str:" + kept + (whole ? "" : "+"));
  }
  void Number(size_t depth, const jsonscan::Number& n) override {
    switch (n.kind) {
      case Number::Kind::kSigned:
        add(depth, "int:" + std::to_string(n.as_signed));
        break;
      case Number::Kind::kUnsigned:
        add(depth, "uint:" + std::to_string(n.as_unsigned));
        break;
      case Number::Kind::kFloat:
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", n.as_float);
        add(depth, std::string("float:") + buffer);
        break;
    }
  }
  void Bool(size_t depth, bool value) override { add(depth, value ? "true" : "false"); }
  void Null(size_t depth) override { add(depth, "null"); }
  void Open(size_t depth, bool object) override { add(depth, object ? "{" : "["); }
  void Close(size_t depth, bool object) override { add(depth, object ? "}" : "]"); }

 private:
  void add(size_t depth, const std::string& word) {
    if (!text.empty()) text += ' ';
    text += std::to_string(depth) + word;
  }
  size_t keep_;
};

TEST(Scan, TellsEveryEventInOrderWithItsDepth) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1,"b":[true,null,{"c":"d"}],"e":{}})",
       "0{ 1key:a 1uint:1 1key:b 1[ 2true 2null 2{ 3key:c 3str:d 2} 1] 1key:e 1{ 1} 0}"},
      {"[]", "0[ 0]"},
      {" \t\r\n\"x\" \n", "0str:x"},
      {"\xef\xbb\xbf{}", "0{ 0}"},  // A byte order mark before the text.
      {"-0", "0int:0"},
      {"-9223372036854775808", "0int:-9223372036854775808"},
      {"18446744073709551615", "0uint:18446744073709551615"},
      {"18446744073709551616", "0float:1.8446744073709552e+19"},
      {"-9223372036854775809", "0float:-9.2233720368547758e+18"},
      {"[1.5,1e2,-0.0,2E-3]", "0[ 1float:1.5 1float:100 1float:-0 1float:0.002 0]"},
      // Escapes decode, and a surrogate pair becomes one four-byte character.
      {R"(["\"\\\/\b\f\n\r\t","\u00e9\u20ac\ud83d\ude00"])",
       "0[ 1str:\"\\/\b\f\n\r\t 1str:\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 0]"},
      {"\"caf\xc3\xa9 \xf4\x8f\xbf\xbf\"", "0str:caf\xc3\xa9 \xf4\x8f\xbf\xbf"},
  };
  for (const auto& [text, events] : cases) {
    SCOPED_TRACE(text);
    Transcript t;
    Status scanned = Scan(text, t);
    EXPECT_TRUE(scanned.has_value()) << scanned.error().text;
    EXPECT_EQ(t.text, events);
  }
}

// Only what the visitor asks for is kept; a character or an escape is never split.
TEST(Scan, KeepsOnlyAsMuchAsTheVisitorAsks) {
  const struct {
    size_t keep;
    std::string text;
    std::string events;
  } cases[] = {
      {0, R"({"key":"value"})", "0{ 1key:+ 1str:+ 0}"},
      {0, R"({"":""})", "0{ 1key: 1str: 0}"},
      {3, R"({"key":"value"})", "0{ 1key:key 1str:val+ 0}"},
      {2,
       "[\"a\xe2\x82\xac"
       "b\"]",
       "0[ 1str:a\xe2\x82\xac+ 0]"},
      {2, R"(["a\u20acb"])", "0[ 1str:a\xe2\x82\xac+ 0]"},
      // Long strings kept whole, escapes and all; one that the text cuts short is not JSON.
      {1000, "[\"" + std::string(300, 'x') + R"(\"\\\u0041")" + "]",
       "0[ 1str:" + std::string(300, 'x') + "\"\\A 0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Transcript t(c.keep);
    ASSERT_TRUE(Scan(c.text, t).has_value());
    EXPECT_EQ(t.text, c.events);
  }
}

TEST(Scan, NamesWhatIsMalformedAndWhere) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"\"\xe2\x82", "unexpected end of JSON input"},  // A character cut short by the end.
      {"[1.", "unexpected end of JSON input"},
      {"{} {}", "invalid character '{' after the top-level value at byte 4"},
      {"{1:2}", "invalid character '1' looking for the beginning of an object key at byte 2"},
      {"{\"a\" 1}", "invalid character '1' after an object key at byte 6"},
      {"{\"a\":1]", "invalid character ']' after an object member at byte 7"},
      {"[1}", "invalid character '}' after an array element at byte 3"},
      {"[x]", "invalid character 'x' looking for the beginning of a value at byte 2"},
      {"[tru]", "invalid character ']' in a literal at byte 5"},
      {"-a", "invalid character 'a' in a number at byte 2"},
      {"1.e5", "invalid character 'e' after the decimal point of a number at byte 3"},
      {"1e+", "unexpected end of JSON input"},
      {"1ex", "invalid character 'x' in the exponent of a number at byte 3"},
      {"\xff", "invalid character '\\xff' looking for the beginning of a value at byte 1"},
      {"\"a\x01\"", "control character not escaped in a string at byte 3"},
      {R"("\x")", "invalid escape in a string at byte 2"},
      {R"("\u12g4")", "invalid \\u escape in a string at byte 2"},
      {R"("\udc00")", "lone low surrogate in a string at byte 2"},
      {R"("\ud800x")", "high surrogate without its pair in a string at byte 2"},
      {R"("\ud800\u0041")", "high surrogate without its pair in a string at byte 2"},
      {"\"a\xc3(\"", "invalid UTF-8 in a string at byte 3"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in a string at byte 2"},
      {"\"\xc0\xaf\"", "invalid UTF-8 in a string at byte 2"},
      {"1e400", "number overflow at byte 1: 1e400"},
      {"[" + std::string(100, '9') + "e999]",
       "number overflow at byte 2: " + std::string(64, '9') + "..."},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    Transcript t;
    Status scanned = Scan(text, t);
    ASSERT_FALSE(scanned.has_value());
    EXPECT_EQ(scanned.error().text, error);
  }
}

// The visitor hears everything before the fault, and nothing after it.
TEST(Scan, StopsAtTheFault) {
  Transcript t;
  ASSERT_FALSE(Scan(R"({"a":[1,2,x],"b":3})", t).has_value());
  EXPECT_EQ(t.text, "0{ 1key:a 1[ 2uint:1 2uint:2");
}

TEST(Scan, RefusesNestingDeeperThanItsLimit) {
  Visitor quiet;
  EXPECT_TRUE(Scan(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']'), quiet).has_value());
  Status deeper = Scan(std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'), quiet);
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().text, "JSON nested deeper than 10000 levels");
}

// A long number costs a bounded copy and still rounds to the nearest double: digits beyond those
// kept only say that the value lies above the kept ones.
TEST(Scan, RoundsLongNumbersToTheNearestDouble) {
  struct LastNumber : Visitor {
    double value = 0;
    void Number(size_t, const jsonscan::Number& n) override { value = n.as_float; }
  };
  const std::pair<std::string, double> cases[] = {
      {"0." + std::string(2000, '0') + "1e2010", 1e9},
      {"1" + std::string(300, '0'), 1e300},
      // Halfway between two doubles, then a 1 far beyond the digits kept: rounds up.
      {"9007199254740993." + std::string(900, '0') + "1", 9007199254740994.0},
      // Exactly halfway: rounds to even.
      {"9007199254740993e0", 9007199254740992.0},
  };
  for (const auto& [text, value] : cases) {
    LastNumber last;
    Status scanned = Scan(text, last);
    ASSERT_TRUE(scanned.has_value()) << text.substr(0, 40) << ": " << scanned.error().text;
    EXPECT_EQ(last.value, value) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace jsonscan
