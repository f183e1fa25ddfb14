#include "client/command/version/version.h"

#include <nlohmann/json.hpp>

namespace version {
namespace {

using Json = nlohmann::ordered_json;

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

const char* TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::null: return "null";
    default: return "number";
  }
}

Status DecodeString(const std::string& key, const Json& value, std::string& field) {
  if (value.is_null()) return {};
  if (!value.is_string()) {
    return Fail(std::string("cannot decode ") + TypeName(value) + " into \"" + key + "\" (a string)");
  }
  field = value.get<std::string>();
  return {};
}

Status DecodeInt32(const std::string& key, const Json& value, std::int32_t& field) {
  if (value.is_null()) return {};
  if (value.is_number_integer()) {
    bool in_range = value.is_number_unsigned()
                        ? value.get<std::uint64_t>() <= 2147483647u
                        : value.get<std::int64_t>() >= -2147483648LL && value.get<std::int64_t>() <= 2147483647LL;
    if (in_range) {
      field = static_cast<std::int32_t>(value.get<std::int64_t>());
      return {};
    }
    return Fail("cannot decode number " + value.dump() + " into \"" + key + "\" (a 32-bit integer): out of range");
  }
  if (value.is_number()) {
    return Fail("cannot decode number " + value.dump() + " into \"" + key + "\" (a 32-bit integer)");
  }
  return Fail(std::string("cannot decode ") + TypeName(value) + " into \"" + key + "\" (a 32-bit integer)");
}

}  // namespace

Status DecodeVersion(std::string_view text, Version& out) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Fail("unexpected end of JSON input");
  }
  Json document;
  try {
    document = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {  // Parse errors, and numbers too large for a double.
    std::string what = e.what();
    if (size_t cut = what.find("] "); cut != std::string::npos) what = what.substr(cut + 2);
    return Fail(what);
  }
  if (document.is_null()) return {};
  if (!document.is_object()) {
    return Fail(std::string("cannot decode ") + TypeName(document) + " into a version message");
  }

  struct Field {
    const char* key;
    std::string* text;
    std::int32_t* number;
  };
  const Field fields[] = {
      {"id", nullptr, &out.Id},
      {"contextId", &out.ContextId, nullptr},
      {"command", &out.Command, nullptr},
      {"expected", &out.Expected, nullptr},
  };
  for (const auto& [key, value] : document.items()) {
    const Field* match = nullptr;
    for (const Field& field : fields) {
      if (key == field.key) match = &field;
    }
    if (match == nullptr) {
      for (const Field& field : fields) {
        if (match == nullptr && EqualFold(key, field.key)) match = &field;
      }
    }
    if (match == nullptr) continue;
    Status decoded = match->text != nullptr ? DecodeString(match->key, value, *match->text)
                                            : DecodeInt32(match->key, value, *match->number);
    if (!decoded) return decoded;
  }
  return {};
}

std::string EncodeVersionResponse(const VersionResponse& response) {
  return Json{{"version", response.Version}}.dump();
}

}  // namespace version
