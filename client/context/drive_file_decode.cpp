// Reading a DriveFile from a snapshot: the first JSON value only, into the record's own members.
#include <charconv>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <vector>

#include "client/context/drive_file_fields.h"
#include "client/context/drive_file_json.h"
#include "platform/text.h"

namespace context {
namespace {

using snapshot_fields::DecimalText;
using snapshot_fields::Fields;

using Json = nlohmann::ordered_json;

const char* TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

std::unexpected<Error> TypeError(const Json& value, const std::string& where, const char* wanted) {
  return Fail(std::string("cannot decode ") + TypeName(value) + " into \"" + where + "\" (" +
              wanted + ")");
}

std::string Member(const std::string& where, const char* name) {
  return where.empty() ? std::string(name) : where + "." + name;
}

template <class T>
Status DecodeObject(const Json& j, T& record, const std::string& where);

Status Decode(const Json& j, std::string& v, const std::string& where) {
  if (j.is_null()) {
    v.clear();
    return {};
  }
  if (!j.is_string()) return TypeError(j, where, "a string");
  v = j.get_ref<const std::string&>();
  return {};
}

Status Decode(const Json& j, bool& v, const std::string& where) {
  if (j.is_null()) {
    v = false;
    return {};
  }
  if (!j.is_boolean()) return TypeError(j, where, "a bool");
  v = j.get<bool>();
  return {};
}

Status Decode(const Json& j, double& v, const std::string& where) {
  if (j.is_null()) {
    v = 0;
    return {};
  }
  if (j.is_number()) {
    v = j.get<double>();
    return {};
  }
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    if (s == "NaN") {
      v = std::numeric_limits<double>::quiet_NaN();
      return {};
    }
    if (s == "Infinity" || s == "-Infinity") {
      v = s[0] == '-' ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
      return {};
    }
    return Fail("cannot decode string \"" + s + "\" into \"" + where +
                "\" (a number, or \"NaN\", \"Infinity\" or \"-Infinity\")");
  }
  return TypeError(j, where, "a number");
}

Status Decode(const Json& j, std::int64_t& v, const std::string& where) {
  if (j.is_null()) {
    v = 0;
    return {};
  }
  if (j.is_number_unsigned()) {
    if (j.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Fail("cannot decode number " + j.dump() + " into \"" + where +
                  "\" (a 64-bit integer): out of range");
    v = static_cast<std::int64_t>(j.get<std::uint64_t>());
    return {};
  }
  if (j.is_number_integer()) {
    v = j.get<std::int64_t>();
    return {};
  }
  if (j.is_number())
    return Fail("cannot decode number " + j.dump() + " into \"" + where + "\" (a 64-bit integer)");
  return TypeError(j, where, "a 64-bit integer");
}

Status Decode(const Json& j, DecimalText<std::int64_t> v, const std::string& where) {
  if (j.is_null()) {
    v.value = 0;
    return {};
  }
  if (!j.is_string()) return TypeError(j, where, "a 64-bit integer as a decimal text");
  const std::string& s = j.get_ref<const std::string&>();
  std::int64_t parsed = 0;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // from_chars takes an optional minus sign and digits only: no plus sign, spaces or fraction.
  auto [end, ec] = std::from_chars(first, last, parsed);
  if (ec == std::errc::result_out_of_range)
    return Fail("cannot decode \"" + s + "\" into \"" + where +
                "\" (a 64-bit integer): out of range");
  if (ec != std::errc() || end != last || s.empty())
    return Fail("cannot decode \"" + s + "\" into \"" + where + "\" (a whole decimal number)");
  v.value = parsed;
  return {};
}

Status Decode(const Json& j, std::map<std::string, std::string>& v, const std::string& where) {
  if (j.is_null()) {
    v.clear();
    return {};
  }
  if (!j.is_object()) return TypeError(j, where, "an object of strings");
  for (const auto& [key, value] : j.items()) {
    std::string text;
    if (auto decoded = Decode(value, text, where + "." + key); !decoded) return decoded;
    v[key] = std::move(text);
  }
  return {};
}

template <class T>
Status Decode(const Json& j, std::optional<T>& v, const std::string& where) {
  if (j.is_null()) {
    v.reset();
    return {};
  }
  if (!v) v.emplace();
  return DecodeObject(j, *v, where);
}

template <class T>
Status Decode(const Json& j, std::vector<T>& v, const std::string& where) {
  v.clear();
  if (j.is_null()) return {};
  if (!j.is_array()) return TypeError(j, where, "an array");
  v.reserve(j.size());
  for (const Json& element : j) {
    v.emplace_back();
    Status decoded;
    if constexpr (std::is_same_v<T, std::string>) {
      decoded = Decode(element, v.back(), where + "[]");
    } else if (!element.is_null()) {
      decoded = DecodeObject(element, v.back(), where + "[]");
    }
    if (!decoded) return decoded;
  }
  return {};
}

// Decodes an object into a record. Only the record's own members are looked at, so the depth
// of what is decoded is bounded by the record types whatever the input holds.
template <class T>
Status DecodeObject(const Json& j, T& record, const std::string& where) {
  if (!j.is_object()) return TypeError(j, where.empty() ? "file" : where, "an object");
  for (const auto& [key, value] : j.items()) {
    bool matched = false;
    Status result;
    auto match = [&](bool fold) {
      Fields(record, [&](const char* name, auto&& member) {
        if (matched || !(fold ? platform::text::EqualFoldAscii(key, name) : key == name)) return;
        matched = true;
        result = Decode(value, member, Member(where, name));
      });
    };
    match(false);
    if (!matched) match(true);
    if (!result) return result;
  }
  return {};
}

// Builds the document from the parser's events, without recursion, and keeps only the top
// levels: no record member lies deeper than kMaxDepth, so a container there is kept empty and
// what it holds is dropped. The tree that decoding walks (and destroys) stays shallow however
// deep the input is nested.
class ShallowDocumentBuilder {
 public:
  static constexpr size_t kMaxDepth = 8;

  explicit ShallowDocumentBuilder(Json& root) : root_(root) {}
  const std::string& error() const { return error_; }

  bool null() { return Value(nullptr); }
  bool boolean(bool v) { return Value(v); }
  bool number_integer(Json::number_integer_t v) { return Value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return Value(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return Value(v); }
  bool string(std::string& v) { return Value(std::move(v)); }
  bool binary(Json::binary_t&) { return Value(nullptr); }  // Not in JSON text.
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool key(std::string& k) {
    if (dropped_ == 0) key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    error_ = e.what();
    if (size_t cut = error_.find("] "); cut != std::string::npos) error_ = error_.substr(cut + 2);
    return false;
  }

 private:
  // Puts a value where the parser stands and returns it. Only the innermost open container
  // grows, so the pointers to the open containers stay valid.
  Json* Place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool Value(Json&& v) {
    if (dropped_ == 0) Place(std::move(v));
    return true;
  }
  bool Open(Json&& empty) {
    if (dropped_ > 0 || open_.size() >= kMaxDepth) {
      if (dropped_++ == 0) Place(std::move(empty));
      return true;
    }
    open_.push_back(Place(std::move(empty)));
    return true;
  }
  bool Close() {
    if (dropped_ > 0) {
      --dropped_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  Json& root_;               // The document being built.
  std::vector<Json*> open_;  // The containers being filled, outermost first.
  std::string key_;          // The key of the next member of the innermost object.
  size_t dropped_ = 0;       // Depth inside a container whose content is dropped.
  std::string error_;        // The parser's reason when the text is not JSON.
};

// A stream buffer that reads straight from an open file and keeps the first read error.
class HandleBuffer : public std::streambuf {
 public:
  explicit HandleBuffer(platform::NativeHandle file) : file_(file) {}
  const std::optional<Error>& error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    auto n = platform::Read(file_, buffer_, sizeof buffer_);
    if (!n) {
      error_ = n.error();
      return traits_type::eof();
    }
    if (*n == 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + *n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  platform::NativeHandle file_;  // Not owned.
  char buffer_[4096];
  std::optional<Error> error_;  // The read error that ended the stream, if any.
};

// Parses the first JSON value of the input (trailing data is not read) and decodes it.
template <class Parse>
Status DecodeFirstValue(Parse&& parse, DriveFile& out, const HandleBuffer* source) {
  Json document;
  ShallowDocumentBuilder builder(document);
  bool parsed = parse(builder);
  if (source != nullptr && source->error()) return Fail(*source->error());
  if (!parsed) return Fail(builder.error().empty() ? "not a JSON value" : builder.error());
  if (document.is_null()) return {};
  return DecodeObject(document, out, "");
}

}  // namespace

Status DecodeDriveFile(std::string_view text, DriveFile& out) {
  auto parse = [text](ShallowDocumentBuilder& builder) {
    return Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                           /*strict=*/false);
  };
  return DecodeFirstValue(parse, out, nullptr);
}

Status ReadDriveFile(platform::NativeHandle file, DriveFile& out) {
  HandleBuffer buffer(file);
  std::istream in(&buffer);
  auto parse = [&in](ShallowDocumentBuilder& builder) {
    return Json::sax_parse(in, &builder, Json::input_format_t::json, /*strict=*/false);
  };
  return DecodeFirstValue(parse, out, &buffer);
}

}  // namespace context
