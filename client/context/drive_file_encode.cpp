// Writing a DriveFile in the snapshot form. Hand-written, because the form is fixed: member
// order, which members are left out, the escapes and the form of numbers.
#include <charconv>
#include <cmath>
#include <vector>

#include "client/context/drive_file_fields.h"
#include "client/context/drive_file_json.h"
#include "client/helper/jsonscan/escape.h"

namespace context {
namespace {

using snapshot_fields::DecimalText;
using snapshot_fields::Fields;

bool IsEmpty(const std::string& v) { return v.empty(); }
bool IsEmpty(bool v) { return !v; }
bool IsEmpty(double v) { return v == 0; }
bool IsEmpty(std::int64_t v) { return v == 0; }
bool IsEmpty(DecimalText<const std::int64_t> v) { return v.value == 0; }
template <class T>
bool IsEmpty(const std::optional<T>& v) {
  return !v.has_value();
}
template <class T>
bool IsEmpty(const std::vector<T>& v) {
  return v.empty();
}
bool IsEmpty(const std::map<std::string, std::string>& v) { return v.empty(); }

// Strings as the snapshot form has them: safe to embed in a page or a script, and valid UTF-8.
void AppendString(std::string& out, std::string_view s) {
  out += '"';
  jsonscan::AppendEscaped(out, s, jsonscan::Escaping::kEmbeddable);
  out += '"';
}

class Writer {
 public:
  std::string out;
  std::optional<Error> error;  // The first value that could not be written.

  template <class T>
  void Object(const T& record) {
    out += '{';
    bool first = true;
    Fields(record, [&](const char* name, const auto& member) {
      if (IsEmpty(member)) return;
      if (!first) out += ',';
      first = false;
      out += '"';
      out += name;
      out += "\":";
      Value(member, name);
    });
    out += '}';
  }

 private:
  void Value(const std::string& v, const char*) { AppendString(out, v); }
  void Value(bool v, const char*) { out += v ? "true" : "false"; }
  void Value(std::int64_t v, const char*) { out += std::to_string(v); }
  void Value(DecimalText<const std::int64_t> v, const char*) {
    out += '"';
    out += std::to_string(v.value);
    out += '"';
  }
  void Value(double v, const char* name) {
    std::optional<std::string> text = FormatJsonNumber(v);
    if (!text) {
      if (!error) {
        error = Error{"unsupported value: " +
                      std::string(std::isnan(v) ? "NaN"
                                  : v > 0       ? "+Inf"
                                                : "-Inf") +
                      " in \"" + name + "\""};
      }
      out += '0';
      return;
    }
    out += *text;
  }
  void Value(const std::map<std::string, std::string>& v, const char*) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : v) {  // std::map keeps byte order of the names.
      if (!first) out += ',';
      first = false;
      AppendString(out, key);
      out += ':';
      AppendString(out, value);
    }
    out += '}';
  }
  template <class T>
  void Value(const std::optional<T>& v, const char*) {
    Object(*v);
  }
  template <class T>
  void Value(const std::vector<T>& v, const char* name) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      if constexpr (std::is_same_v<T, std::string>) {
        Value(v[i], name);
      } else {
        Object(v[i]);
      }
    }
    out += ']';
  }
};

}  // namespace

std::optional<std::string> FormatJsonNumber(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0) return "0";
  // The shortest digits that read back to the value, as d.ddde±x.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific);
  if (ec != std::errc()) return std::nullopt;
  std::string_view sci(buffer, static_cast<size_t>(end - buffer));
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // In ECMAScript's terms: the value is 0.digits times 10 to the power n, with k digits.
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;
  std::string out = value < 0 ? "-" : "";
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<size_t>(n));
    out += '.';
    out += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

Expected<std::string> EncodeDriveFile(const DriveFile& file) {
  Writer writer;
  writer.Object(file);
  if (writer.error) return Fail(*writer.error);
  writer.out += '\n';
  return std::move(writer.out);
}

}  // namespace context
