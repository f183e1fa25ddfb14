#include "client/command/version/version.h"

#include <array>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>

#include "client/helper/jsonscan/scanner.h"
#include "platform/base/text.h"

namespace version {
namespace {

using Json = nlohmann::json;

// A key longer than this names no field; only this much of it is kept while it is read.
constexpr size_t kLongestKey = 16;

// The version message's field rules over the scanner's events: the values of the message's own
// fields are taken from the members of the top-level object, and everything else, however large
// or deep, is dropped as the scanner checks it. A member whose key names a field is decoded into
// it where it stands, so of repeated members the last one counts. The first value of a wrong
// type is the error, but the scan goes on to the end, so that malformed JSON is reported as such.
class VersionFields : public jsonscan::Visitor {
 public:
  explicit VersionFields(Version& out)
      : fields_{{
            {"id", nullptr, &out.Id},
            {"contextId", &out.ContextId, nullptr},
            {"command", &out.Command, nullptr},
            {"expected", &out.Expected, nullptr},
        }} {}

  // The first value that does not fit its field, or empty.
  const std::string& decodeError() const { return decode_error_; }

  size_t KeyBytes(size_t depth) override { return depth == 1 ? kLongestKey : 0; }

  void Key(size_t depth, std::string_view kept, bool whole) override {
    if (depth == 1) pending_ = whole ? match(kept) : nullptr;
  }

  size_t StringBytes(size_t depth) override {
    Field* field = target(depth);
    string_field_ = nullptr;
    if (field == nullptr) {
      if (depth == 0) fault("cannot decode string into a version message");
      return 0;
    }
    if (field->text == nullptr) {
      typeError(*field, "string");
      return 0;
    }
    string_field_ = field;
    return std::numeric_limits<size_t>::max();
  }

  void String(size_t /*depth*/, std::string&& kept, bool /*whole*/) override {
    if (string_field_ != nullptr) *string_field_->text = std::move(kept);
    string_field_ = nullptr;
  }

  void Number(size_t depth, const jsonscan::Number& n) override {
    Field* field = target(depth);
    if (field == nullptr) {
      if (depth == 0) fault("cannot decode number into a version message");
      return;
    }
    if (field->number == nullptr) {
      typeError(*field, "number");
      return;
    }
    switch (n.kind) {
      case jsonscan::Number::Kind::kSigned:
        if (n.as_signed < -2147483648LL || n.as_signed > 2147483647LL) {
          outOfRange(*field, Json(n.as_signed).dump());
        } else {
          *field->number = static_cast<std::int32_t>(n.as_signed);
        }
        break;
      case jsonscan::Number::Kind::kUnsigned:
        if (n.as_unsigned > 2147483647u) {
          outOfRange(*field, Json(n.as_unsigned).dump());
        } else {
          *field->number = static_cast<std::int32_t>(n.as_unsigned);
        }
        break;
      case jsonscan::Number::Kind::kFloat:
        fault("cannot decode number " + Json(n.as_float).dump() + " into \"" + field->key +
              "\" (a 32-bit integer)");
        break;
    }
  }

  void Bool(size_t depth, bool /*value*/) override {
    if (Field* field = target(depth)) {
      typeError(*field, "bool");
    } else if (depth == 0) {
      fault("cannot decode bool into a version message");
    }
  }

  // Null leaves a field as it is.
  void Null(size_t depth) override { (void)target(depth); }

  void Open(size_t depth, bool object) override {
    if (Field* field = target(depth)) {
      typeError(*field, object ? "object" : "array");
    } else if (depth == 0 && !object) {
      fault("cannot decode array into a version message");
    }
  }

  void Close(size_t /*depth*/, bool /*object*/) override { pending_ = nullptr; }

 private:
  struct Field {
    const char* key;
    std::string* text;     // For a text field.
    std::int32_t* number;  // For the 32-bit integer field.
  };

  // An exact key first; failing that, one without regard to ASCII letter case.
  Field* match(std::string_view key) {
    for (Field& field : fields_) {
      if (key == field.key) return &field;
    }
    for (Field& field : fields_) {
      if (platform::text::EqualFoldAscii(key, field.key)) return &field;
    }
    return nullptr;
  }

  // The field that the value about to be read goes into, if any. A key's value is taken once,
  // and after the first wrong value no field is filled any more.
  Field* target(size_t depth) {
    Field* field = depth == 1 ? pending_ : nullptr;
    pending_ = nullptr;
    return field != nullptr && decode_error_.empty() ? field : nullptr;
  }

  void typeError(const Field& field, const char* type) {
    fault(std::string("cannot decode ") + type + " into \"" + field.key + "\" (" +
          (field.text != nullptr ? "a string" : "a 32-bit integer") + ")");
  }

  void outOfRange(const Field& field, const std::string& number) {
    fault("cannot decode number " + number + " into \"" + field.key +
          "\" (a 32-bit integer): out of range");
  }

  void fault(std::string text) {
    if (decode_error_.empty()) decode_error_ = std::move(text);
  }

  std::array<Field, 4> fields_;
  Field* pending_ = nullptr;       // The field named by the key of the member being read.
  Field* string_field_ = nullptr;  // The text field that the string being read goes into.
  std::string decode_error_;
};

}  // namespace

Status DecodeVersion(std::string_view text, Version& out) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Fail("unexpected end of JSON input");
  }
  try {
    VersionFields fields(out);
    if (Status scanned = jsonscan::Scan(text, fields); !scanned) return scanned;
    if (!fields.decodeError().empty()) return Fail(fields.decodeError());
    return {};
  } catch (const std::bad_alloc&) {
    return Fail("not enough memory to read a message of " + std::to_string(text.size()) + " bytes");
  }
}

std::string EncodeVersionResponse(const VersionResponse& response) {
  return Json{{"version", response.Version}}.dump();
}

}  // namespace version
