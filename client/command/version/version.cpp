#include "client/command/version/version.h"

#include <array>
#include <new>
#include <nlohmann/json.hpp>

namespace version {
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
  explicit VersionReader(Version& out)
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

Status DecodeVersion(std::string_view text, Version& out) {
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

std::string EncodeVersionResponse(const VersionResponse& response) {
  return Json{{"version", response.Version}}.dump();
}

}  // namespace version
