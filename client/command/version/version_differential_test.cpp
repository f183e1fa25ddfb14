// A one-off check: the one-pass decoder against the tree-building one it replaces, over the
// handshake corpus, the decoder's test table and random variations of both.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "client/command/version/version.h"

namespace version_old {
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

Status DecodeVersion(std::string_view text, version::Version& out) {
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

}  // namespace version_old

namespace version {
namespace {

struct Outcome {
  bool ok;
  std::string error;
  std::int32_t id;
  std::string context_id, command, expected;
  bool operator==(const Outcome&) const = default;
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

TEST(DecodeVersionDifferential, SameOutcomesAsTheTreeDecoder) {
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(__FILE__).parent_path() / "../../../tests/fuzz_corpus/handshake")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    seeds.push_back(ss.str());
  }
  const char* table[] = {
      R"({"id":7,"contextId":"c","command":"version","expected":"1.2"})",
      R"({"Command":"version","EXPECTED":"3"})",
      R"({"COMMAND":"a","command":"version"})",
      R"({"command":"version","payload":{"deep":[1,2,{"x":null}]},"expected":"1"})",
      R"({"command":null,"id":null})", "null", R"({"id":-2147483648,"command":"v"})",
      R"({"id":2147483647})", R"(  {"command":"version"}  )", R"({"id":2147483648})",
      R"({"id":-2147483649})", R"({"id":1.5})", R"({"id":1e2})", R"({"id":"7"})",
      R"({"command":7})", R"({"expected":["1"]})", R"({"command":"version"} {})",
      R"({"command":"version")", R"([])", R"("version")", "", "\xff",
      "-3333333333333333332333333E333333333333333322", R"({"payload":1e999999})",
      R"({"id":true,"contextId":{"a":1},"command":[],"expected":false})",
      R"({"iD":5,"ConTextID":"x","cOmMaNd":"version","eXpEcTeD":"9"})",
      R"({"id":99999999999999999999})", R"({"id":-0,"expected":"\u00e9"})",
      R"({"a":{"id":1,"command":"x"},"command":"version"})", R"([{"command":"version"}])",
      R"({"command":"version","expected":"1","id":1.0})", "true", "12", R"({"":1,"id":"")",
      R"({"command":"version","expected":"1"}x)", R"({"command":"version","expected":"1"})",
  };
  for (const char* t : table) seeds.push_back(t);
  const std::vector<std::string> pieces = {
      "{", "}", "[", "]", ",", ":", "\"", "\"id\"", "\"ID\"", "\"command\"", "\"Command\"",
      "\"expected\"", "\"EXPECTED\"", "\"contextId\"", "\"version\"", "1", "-1", "1.5",
      "2147483648", "-2147483649", "1e400", "null", "true", "false", " ", "\\u0000", "\"x\"",
      "\"\\ud800\"", "\xc3\xa9", "\xff", "0", "-", "e5", "\n"};
  std::mt19937 rng(20261224);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  // Whether a field's key (in any letter case) stands more than once in the top-level object:
  // there the tree decoder takes the last value at the place of the first occurrence, and the
  // one-pass decoder takes every occurrence in turn.
  auto repeats_a_field = [](const std::string& text) {
    std::map<std::string, int> seen;
    bool repeated = false;
    auto cb = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
      if (event == nlohmann::json::parse_event_t::key && depth == 1) {
        std::string k = parsed.get<std::string>();
        for (char& c : k) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (k == "id" || k == "contextid" || k == "command" || k == "expected")
          repeated |= ++seen[k] > 1;
      }
      return true;
    };
    (void)nlohmann::json::parse(text, cb, /*allow_exceptions=*/false);
    return repeated;
  };
  size_t compared = 0, differing = 0, repeated = 0, repeated_differing = 0;
  auto compare = [&](const std::string& text, bool seed) {
    ++compared;
    Outcome a = RunDecoder(version_old::DecodeVersion, text);
    Outcome b = RunDecoder(DecodeVersion, text);
    bool dup = !seed && repeats_a_field(text);
    repeated += dup;
    if (a == b) return;
    if (dup) {
      if (++repeated_differing <= 5)
        std::cout << "repeated field: " << testing::PrintToString(text) << "\n old: " << Show(a) << "\n new: " << Show(b) << "\n";
      return;
    }
    if (++differing <= 40) ADD_FAILURE() << "input: " << testing::PrintToString(text) << "\n old: " << Show(a) << "\n new: " << Show(b);
  };
  for (const auto& s : seeds) compare(s, true);
  for (int round = 0; round < 300000; ++round) {
    std::string text = seeds[pick(seeds.size())];
    int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits; ++e) {
      size_t at = text.empty() ? 0 : pick(text.size() + 1);
      switch (pick(5)) {
        case 0: if (!text.empty() && at < text.size()) text.erase(at, 1 + pick(3)); break;
        case 1: text.insert(at, pieces[pick(pieces.size())]); break;
        case 2: if (!text.empty() && at < text.size()) text[at] = static_cast<char>(pick(256)); break;
        case 3: {  // Another member spliced in after the opening brace.
          size_t brace = text.find('{');
          if (brace != std::string::npos)
            text.insert(brace + 1, pieces[pick(pieces.size())] + ":" + pieces[pick(pieces.size())] + ",");
          break;
        }
        case 4: if (!text.empty()) { size_t from = pick(text.size()); text.insert(at, text.substr(from, pick(20))); } break;
      }
    }
    compare(text, false);
  }
  std::cout << compared << " inputs compared (" << seeds.size() << " seeds), " << differing
            << " differ; " << repeated << " repeat a field's key, of which " << repeated_differing
            << " differ\n";
}

}  // namespace
}  // namespace version
