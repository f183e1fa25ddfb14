// Reading a DriveFile from a snapshot: the first JSON value only, into the record's own members.
#include <charconv>
#include <cstdint>
#include <deque>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <vector>

#include "client/context/drive_file_fields.h"
#include "client/context/drive_file_json.h"
#include "client/helper/jsonscan/lexer.h"
#include "platform/base/text.h"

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
    case Json::value_t::binary:  // A string whose text was not valid (see TextMender).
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
  if (j.is_binary()) return Fail("cannot decode \"" + where + "\": its text is not valid UTF-8");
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

// The JSON parser refuses a whole text for one string that is not valid UTF-8 or that holds an
// unpaired surrogate escape, yet a member that names no field must be skipped whatever its text.
// So the text is mended on its way to the parser (each bad byte and each unpaired surrogate
// becomes U+FFFD), and the strings that needed it are noted by their place in document order:
// the document builder keeps each of them as a mark of bad text, which a known member refuses
// and an unknown one never looks at.
class TextMender {
 public:
  // Mends the next piece of the text into `out`; `at_end` when no more follows. A few bytes can
  // be held back until the next piece tells what they are.
  void Feed(std::string_view piece, bool at_end, std::string& out) {
    held_ += piece;
    std::string_view rest = held_;
    while (!rest.empty()) {
      const size_t used = step(rest, at_end, out);
      if (used == 0) break;
      rest.remove_prefix(used);
    }
    held_.erase(0, held_.size() - rest.size());
  }

  // The places (0 for the text's first string, keys counted too) of the strings mended so far
  // and not yet taken, in order.
  std::deque<std::uint64_t>& mended() { return mended_; }

 private:
  // U+FFFD, the replacement character, in UTF-8.
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";

  void noteMended(std::string& out, std::string_view replacement) {
    out += replacement;
    if (!mended_this_) mended_.push_back(strings_ - 1);
    mended_this_ = true;
  }

  // Passes on or mends what stands at the start of `p`, and returns how many bytes that took;
  // 0 when more of the text is needed to tell.
  size_t step(std::string_view p, bool at_end, std::string& out) {
    const char c = p[0];
    if (!in_string_) {
      if (c == '"') {
        in_string_ = true;
        mended_this_ = false;
        ++strings_;
      }
      out += c;
      return 1;
    }
    using Kind = jsonscan::StringPiece::Kind;
    const jsonscan::StringPiece piece = jsonscan::LexStringPiece(p);
    switch (piece.kind) {
      case Kind::kClose:
        in_string_ = false;
        break;
      case Kind::kCut:
        if (!at_end) return 0;
        // The text ends inside the piece: a surrogate's escape without its pair is mended, and
        // the parser says what else is cut short. A UTF-8 sequence cut short is mended byte
        // by byte.
        if (piece.code != 0) {
          noteMended(out, kReplacement);
          return 6;
        }
        if (c != '\\') {
          noteMended(out, kReplacement);
          return 1;
        }
        break;
      case Kind::kBadHex:
        // A bad \u escape goes to the parser, which names it, with the six bytes it should have
        // had as they stand: the next piece of the text is waited for when they are not all
        // here yet.
        if (p.size() < 6) {
          if (!at_end) return 0;
          out += p;
          return p.size();
        }
        break;
      case Kind::kLowSurrogate:
      case Kind::kHighSurrogate:
      case Kind::kBadUtf8:
        noteMended(out, kReplacement);
        return piece.length;
      default:
        // Characters, and faults that the parser refuses.
        break;
    }
    out.append(p.substr(0, piece.length));
    return piece.length;
  }

  std::string held_;                  // Bytes that wait for more of the text.
  bool in_string_ = false;            // Inside a string, keys included.
  bool mended_this_ = false;          // The current string has been noted as mended.
  std::uint64_t strings_ = 0;         // Strings begun.
  std::deque<std::uint64_t> mended_;  // See mended().
};

// Builds the document from the parser's events, without recursion, and keeps only the top
// levels: no record member lies deeper than kMaxDepth, so a container there is kept empty and
// what it holds is dropped. The tree that decoding walks (and destroys) stays shallow however
// deep the input is nested.
class ShallowDocumentBuilder {
 public:
  static constexpr size_t kMaxDepth = 8;

  ShallowDocumentBuilder(Json& root, std::deque<std::uint64_t>& mended)
      : root_(root), mended_(mended) {}
  const std::string& error() const { return error_; }

  bool null() { return Value(nullptr); }
  bool boolean(bool v) { return Value(v); }
  bool number_integer(Json::number_integer_t v) { return Value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return Value(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return Value(v); }
  bool string(std::string& v) {
    if (takeMended()) return Value(badText());
    return Value(std::move(v));
  }
  bool binary(Json::binary_t&) { return Value(nullptr); }  // Not in JSON text.
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool key(std::string& k) {
    const bool bad = takeMended();
    if (dropped_ == 0) {
      key_ = std::move(k);
      bad_key_ = bad;
    }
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
  // The mark of a string whose text was not valid; see TextMender.
  static Json badText() { return Json::binary({}); }
  // True when the string being read is the next one that was mended. Every string counts, the
  // dropped ones too, so that the places stay in step with the mender's.
  bool takeMended() {
    const bool mended = !mended_.empty() && mended_.front() == strings_;
    if (mended) mended_.pop_front();
    ++strings_;
    return mended;
  }
  // A member whose key was not valid text keeps only the mark in place of its value: a record
  // skips the key, and a map of texts refuses it.
  bool Value(Json&& v) {
    if (dropped_ == 0) Place(bad_key_ ? badText() : std::move(v));
    bad_key_ = false;
    return true;
  }
  bool Open(Json&& empty) {
    if (dropped_ > 0 || open_.size() >= kMaxDepth || bad_key_) {
      if (dropped_++ == 0) Place(bad_key_ ? badText() : std::move(empty));
      bad_key_ = false;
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

  Json& root_;                         // The document being built.
  std::vector<Json*> open_;            // The containers being filled, outermost first.
  std::string key_;                    // The key of the next member of the innermost object.
  size_t dropped_ = 0;                 // Depth inside a container whose content is dropped.
  std::string error_;                  // The parser's reason when the text is not JSON.
  std::deque<std::uint64_t>& mended_;  // The mender's places of mended strings.
  std::uint64_t strings_ = 0;          // Strings read so far, keys included.
  bool bad_key_ = false;               // The key of the next member was not valid text.
};

// A stream buffer that reads straight from an open file and keeps the first read error.
class HandleBuffer : public std::streambuf {
 public:
  explicit HandleBuffer(platform::NativeHandle file) : file_(file) {}
  const std::optional<Error>& error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // The mender may hold a piece back, so a read can give nothing to hand on yet.
    while (!ended_) {
      auto n = platform::Read(file_, buffer_, sizeof buffer_);
      if (!n) {
        error_ = n.error();
        return traits_type::eof();
      }
      mended_text_.clear();
      ended_ = *n == 0;
      mender_.Feed(std::string_view(buffer_, *n), ended_, mended_text_);
      if (mended_text_.empty()) continue;
      setg(mended_text_.data(), mended_text_.data(), mended_text_.data() + mended_text_.size());
      return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
  }

 public:
  TextMender& mender() { return mender_; }

 private:
  platform::NativeHandle file_;  // Not owned.
  char buffer_[4096];
  TextMender mender_;           // Between the file and the parser.
  std::string mended_text_;     // What the parser reads next.
  bool ended_ = false;          // The file has no more to give.
  std::optional<Error> error_;  // The read error that ended the stream, if any.
};

// Parses the first JSON value of the input (trailing data is not read) and decodes it.
template <class Parse>
Status DecodeFirstValue(Parse&& parse, DriveFile& out, TextMender& mender,
                        const HandleBuffer* source) {
  Json document;
  ShallowDocumentBuilder builder(document, mender.mended());
  bool parsed = parse(builder);
  if (source != nullptr && source->error()) return Fail(*source->error());
  if (!parsed) return Fail(builder.error().empty() ? "not a JSON value" : builder.error());
  if (document.is_null()) return {};
  return DecodeObject(document, out, "");
}

}  // namespace

Status DecodeDriveFile(std::string_view text, DriveFile& out) {
  TextMender mender;
  std::string mended;
  mender.Feed(text, true, mended);
  auto parse = [&mended](ShallowDocumentBuilder& builder) {
    return Json::sax_parse(mended.begin(), mended.end(), &builder, Json::input_format_t::json,
                           /*strict=*/false);
  };
  return DecodeFirstValue(parse, out, mender, nullptr);
}

Status ReadDriveFile(platform::NativeHandle file, DriveFile& out) {
  HandleBuffer buffer(file);
  std::istream in(&buffer);
  auto parse = [&in](ShallowDocumentBuilder& builder) {
    return Json::sax_parse(in, &builder, Json::input_format_t::json, /*strict=*/false);
  };
  return DecodeFirstValue(parse, out, buffer.mender(), &buffer);
}

}  // namespace context
