// A one-off check: the byte-level reader against the parser-driven decoder it replaces (which
// gave the same outcomes as the tree decoder before it), over the handshake corpus and
// variations of it, numbers and strings of every form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "client/command/version/version.h"

#include <array>
#include <new>
#include <nlohmann/json.hpp>

namespace version_sax {
namespace {

using Json = nlohmann::json;

// Deeper nesting than this is refused: nothing the handshake reads lies below the top level,
// and the parser keeps a little state per open level.
constexpr size_t kMaxDepth = 10000;

// An error text is one line on standard error; a parser error quotes the token it stopped at,
// which can be as long as the message.
constexpr size_t kMaxErrorText = 300;

std::string Shortened(std::string text) {
  if (text.size() <= kMaxErrorText) return text;
  size_t cut = kMaxErrorText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// Reads the parser's events in one pass and keeps only the values of the message's own fields,
// taken from the members of the top-level object. Everything else, however large or deep, is
// counted past and dropped. A member whose key names a field is decoded into it where it
// stands, so of repeated members the last one counts. The first value of a wrong type is the
// error; the text is still read to its end, so that malformed JSON is reported as such.
class VersionReader {
 public:
  explicit VersionReader(version::Version& out)
      : fields_{{
            {"id", nullptr, &out.Id},
            {"contextId", &out.ContextId, nullptr},
            {"command", &out.Command, nullptr},
            {"expected", &out.Expected, nullptr},
        }} {}

  // The parser's reason when the text is not JSON.
  const std::string& parse_error() const { return parse_error_; }
  // The first value that did not fit its field (or a top level that is not an object).
  const std::string& decode_error() const { return decode_error_; }

  bool null() { return true; }  // Null leaves a field as it is.
  bool boolean(bool) { return Scalar("bool"); }
  bool number_integer(Json::number_integer_t v) {
    if (Field* field = Target(); field != nullptr) {
      if (field->number == nullptr) return TypeError(*field, "number");
      if (v < -2147483648LL || v > 2147483647LL) return OutOfRange(*field, Json(v).dump());
      *field->number = static_cast<std::int32_t>(v);
      return true;
    }
    return Scalar("number");
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (Field* field = Target(); field != nullptr) {
      if (field->number == nullptr) return TypeError(*field, "number");
      if (v > 2147483647u) return OutOfRange(*field, Json(v).dump());
      *field->number = static_cast<std::int32_t>(v);
      return true;
    }
    return Scalar("number");
  }
  bool number_float(Json::number_float_t v, const std::string&) {
    if (Field* field = Target(); field != nullptr) {
      if (field->number == nullptr) return TypeError(*field, "number");
      Fault("cannot decode number " + Json(v).dump() + " into \"" + field->key +
            "\" (a 32-bit integer)");
      return true;
    }
    return Scalar("number");
  }
  bool string(std::string& v) {
    if (Field* field = Target(); field != nullptr) {
      if (field->text == nullptr) return TypeError(*field, "string");
      *field->text = std::move(v);
      return true;
    }
    return Scalar("string");
  }
  bool binary(Json::binary_t&) { return true; }  // Not in JSON text.

  bool start_object(std::size_t) { return Open("object", /*allowed_at_top=*/true); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open("array", /*allowed_at_top=*/false); }
  bool end_array() { return Close(); }

  bool key(std::string& k) {
    if (depth_ != 1) return true;
    pending_ = nullptr;
    for (Field& field : fields_) {
      if (k == field.key) pending_ = &field;
    }
    if (pending_ == nullptr) {
      for (Field& field : fields_) {
        if (pending_ == nullptr && EqualFoldAscii(k, field.key)) pending_ = &field;
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    std::string what = e.what();
    if (size_t cut = what.find("] "); cut != std::string::npos) what.erase(0, cut + 2);
    parse_error_ = Shortened(std::move(what));
    return false;
  }

 private:
  struct Field {
    const char* key;
    std::string* text;      // For a text field.
    std::int32_t* number;   // For the 32-bit integer field.
  };

  // The field that the value now being read goes into, if any. A value is taken once.
  Field* Target() {
    Field* field = depth_ == 1 ? pending_ : nullptr;
    pending_ = nullptr;
    return field != nullptr && decode_error_.empty() ? field : nullptr;
  }

  bool Scalar(const char* type) {
    if (Field* field = Target(); field != nullptr) return TypeError(*field, type);
    if (depth_ == 0) Fault(std::string("cannot decode ") + type + " into a version message");
    return true;
  }

  bool Open(const char* type, bool allowed_at_top) {
    if (depth_ == 0 && !allowed_at_top) {
      Fault(std::string("cannot decode ") + type + " into a version message");
    } else if (Field* field = Target(); field != nullptr) {
      TypeError(*field, type);
    }
    if (++depth_ > kMaxDepth) {
      parse_error_ = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    return true;
  }

  bool Close() {
    --depth_;
    pending_ = nullptr;
    return true;
  }

  bool TypeError(const Field& field, const char* type) {
    Fault(std::string("cannot decode ") + type + " into \"" + field.key + "\" (" +
          (field.text != nullptr ? "a string" : "a 32-bit integer") + ")");
    return true;
  }

  bool OutOfRange(const Field& field, const std::string& number) {
    Fault("cannot decode number " + number + " into \"" + field.key +
          "\" (a 32-bit integer): out of range");
    return true;
  }

  void Fault(std::string text) {
    if (decode_error_.empty()) decode_error_ = std::move(text);
  }

  std::array<Field, 4> fields_;
  Field* pending_ = nullptr;  // The field named by the key of the member being read.
  size_t depth_ = 0;          // Containers open around the parser's position.
  std::string decode_error_;
  std::string parse_error_;
};

}  // namespace

Status DecodeVersion(std::string_view text, version::Version& out) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Fail("unexpected end of JSON input");
  }
  try {
    VersionReader reader(out);
    bool parsed = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json,
                                  /*strict=*/true);
    if (!parsed) {
      return Fail(reader.parse_error().empty() ? "not a JSON text" : reader.parse_error());
    }
    if (!reader.decode_error().empty()) return Fail(reader.decode_error());
  } catch (const std::bad_alloc&) {
    return Fail("not enough memory to read a message of " + std::to_string(text.size()) +
                " bytes");
  }
  return {};
}

}  // namespace version_sax

namespace version {
namespace {

struct Outcome {
  bool ok;
  std::string error;
  std::int32_t id;
  std::string context_id, command, expected;
};

template <class F>
Outcome RunDecoder(F decode, const std::string& text) {
  Version v;
  Status s = decode(text, v);
  if (!s) return {false, s.error().text, 0, "", "", ""};
  return {true, "", v.Id, v.ContextId, v.Command, v.Expected};
}

std::string Show(const Outcome& o) {
  return o.ok ? "ok id=" + std::to_string(o.id) + " ctx=" + o.context_id + " cmd=" + o.command +
                    " exp=" + o.expected
              : "fail: " + o.error;
}

bool Same(const Outcome& a, const Outcome& b) {
  if (a.ok != b.ok) return false;
  if (a.ok) return a.id == b.id && a.context_id == b.context_id && a.command == b.command && a.expected == b.expected;
  bool a_decode = a.error.rfind("cannot decode", 0) == 0;
  bool b_decode = b.error.rfind("cannot decode", 0) == 0;
  if (a_decode || b_decode) return a.error == b.error;
  return true;  // Both malformed; the texts are the reader's own.
}

TEST(DecodeVersionDifferential, SameOutcomesAsTheParserDrivenDecoder) {
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator("tests/fuzz_corpus/handshake")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    seeds.push_back(ss.str());
  }
  const char* extra[] = {"\xEF\xBB\xBF{\"command\":\"version\",\"expected\":\"1\"}", "\xEF\xBB{}", "\xEF\xBB\xBF",
      "{\"expected\":\"\\ud83d\\ude00\"}", "{\"expected\":\"\\ud83d\"}", "{\"expected\":\"\\ude00\"}",
      "{\"expected\":\"\\ud83dx\"}", "{\"expected\":\"\\u00e9\\u0000\\/\\b\\f\\n\\r\\t\"}",
      "{\"id\":-0}", "{\"id\":-9223372036854775808}", "{\"id\":-9223372036854775809}",
      "{\"id\":18446744073709551615}", "{\"id\":18446744073709551616}", "{\"id\":1e-400}",
      "{\"id\":0.0}", "{\"id\":-0.0}", "{\"id\":1E+2}", "{\"id\":01}", "{\"id\":1.}", "{\"id\":.5}",
      "{\"id\":-}", "{\"id\":1e}", "{\"id\":+1}", "{\"id\":1.7976931348623157e308}",
      "{\"id\":1.7976931348623158e308}", "{\"id\":1.7976931348623159e308}", "{\"id\":179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497791}",
      "tru", "nul", "fals", "true", "false", "[1,]", "{\"a\":1,}", "{,}", "[", "{", "{\"a\"", "{\"a\":", "\"abc", "\"\\", "\"\\u12",
      "{\"command\":\"version\",\"expected\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}", "\"\xc0\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe0\x9f\xbf\"", "\"\xf0\x8f\xbf\xbf\"", "\"\x7f\"", "\"\x1f\"",
      " \t\r\n{ \"command\" : \"version\" , \"expected\" : \"1\" } \r\n", "{\"command\":\"version\"}\x0b", "\x0c{}"};
  for (const char* t : extra) seeds.push_back(t);
  const std::vector<std::string> pieces = {
      "{", "}", "[", "]", ",", ":", "\"", "\"id\"", "\"ID\"", "\"command\"", "\"Command\"",
      "\"expected\"", "\"EXPECTED\"", "\"contextId\"", "\"version\"", "1", "-1", "1.5", "0", "-0",
      "2147483648", "-2147483649", "1e400", "1e-400", "null", "true", "false", " ", "\\u0000", "\"x\"",
      "\\ud800", "\\udc00", "\\u00e9", "\\", "\xc3\xa9", "\xff", "\xed\xa0\x80", "\xf0\x9f\x98\x80", "\xe2\x82", "-", "e5", "E-", ".", "\n", "\x01", "\xEF\xBB\xBF",
      "99999999999999999999", "18446744073709551615", "-9223372036854775808"};
  std::mt19937 rng(20261224);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  // The parser took a NUL byte for the end of the input, so it let anything after one through;
  // the reader refuses trailing bytes of every kind.
  size_t compared = 0, differing = 0, oks = 0, after_nul = 0;
  auto compare = [&](const std::string& text) {
    ++compared;
    Outcome a = RunDecoder(version_sax::DecodeVersion, text);
    Outcome b = RunDecoder(DecodeVersion, text);
    oks += a.ok;
    if (Same(a, b)) return;
    if (b.error.rfind("invalid character '\\x00' after the top-level value", 0) == 0) {
      ++after_nul;
      return;
    }
    if (++differing <= 40) ADD_FAILURE() << "input: " << testing::PrintToString(text) << "\n parser: " << Show(a) << "\n reader: " << Show(b);
  };
  for (const auto& s : seeds) compare(s);
  for (int round = 0; round < 400000; ++round) {
    std::string text = seeds[pick(seeds.size())];
    int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits; ++e) {
      size_t at = text.empty() ? 0 : pick(text.size() + 1);
      switch (pick(6)) {
        case 0: if (!text.empty() && at < text.size()) text.erase(at, 1 + pick(3)); break;
        case 1: text.insert(at, pieces[pick(pieces.size())]); break;
        case 2: if (!text.empty() && at < text.size()) text[at] = static_cast<char>(pick(256)); break;
        case 3: {
          size_t brace = text.find('{');
          if (brace != std::string::npos)
            text.insert(brace + 1, pieces[pick(pieces.size())] + ":" + pieces[pick(pieces.size())] + ",");
          break;
        }
        case 4: if (!text.empty()) { size_t from = pick(text.size()); text.insert(at, text.substr(from, pick(20))); } break;
        case 5: break;
      }
    }
    compare(text);
  }
  // Numbers of every shape as the id and in a payload.
  const char* digit_sets[] = {"0123456789", "0", "9", "19"};
  for (int round = 0; round < 200000; ++round) {
    auto run = [&](size_t max) {
      std::string d;
      const char* set = digit_sets[pick(4)];
      size_t n = pick(max) + 1;
      for (size_t k = 0; k < n; ++k) d += set[pick(std::strlen(set))];
      return d;
    };
    std::string num;
    if (pick(2)) num += '-';
    num += pick(3) == 0 ? std::string("0") : run(pick(4) == 0 ? 400 : 22);
    if (pick(3) == 0) num += "." + run(pick(4) == 0 ? 400 : 20);
    if (pick(3) == 0) { num += pick(2) ? "e" : "E"; if (pick(2)) num += pick(2) ? "+" : "-"; num += run(pick(4) == 0 ? 12 : 3); }
    if (pick(20) == 0 && !num.empty()) num.erase(pick(num.size()), 1);
    compare(pick(2) ? "{\"id\":" + num + "}" : "{\"command\":\"version\",\"p\":[" + num + "]}");
  }
  // Strings of random bytes and escapes as the expected version and as a key.
  const std::vector<std::string> string_pieces = {"a", "\\n", "\\u00e9", "\\uD83D\\uDE00", "\\ud800", "\\udfff", "\\u", "\\x", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc3", "\xe2\x82", "\x80", "\xc0\xaf", "\xed\xbf\xbf", "\xee\x80\x80", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf5\x80\x80\x80", "\x1f", "\x7f", " ", "\\\"", "\\\\", "\\/"};
  for (int round = 0; round < 200000; ++round) {
    std::string s;
    size_t n = pick(6);
    for (size_t k = 0; k < n; ++k) {
      if (pick(8) == 0) s += static_cast<char>(pick(256));
      else s += string_pieces[pick(string_pieces.size())];
    }
    compare(pick(2) ? "{\"command\":\"version\",\"expected\":\"" + s + "\"}" : "{\"" + s + "\":1,\"command\":\"version\"}");
  }
  std::cout << compared << " inputs compared (" << seeds.size() << " seeds, " << oks << " accepted), " << differing << " differ, " << after_nul
            << " only by bytes after a NUL that ends the top-level value\n";
}

}  // namespace
}  // namespace version
