#include "client/helper/texttemplate/texttemplate.h"

namespace texttemplate {
namespace {

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// ".A" or ".A.B": dot-separated identifiers, each not starting with a digit.
bool IsFieldPath(std::string_view s) {
  if (s.size() < 2 || s[0] != '.') return false;
  bool at_start = true;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      if (at_start) return false;
      at_start = true;
      continue;
    }
    if (!IsIdentifierChar(c) || (at_start && c >= '0' && c <= '9')) return false;
    at_start = false;
  }
  return !at_start;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

Expected<Template> Template::Parse(std::string name, std::string_view text) {
  Template t;
  t.name_ = std::move(name);
  int line = 1;
  size_t line_start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      t.pieces_.push_back({false, std::string(text.substr(pos)), 0, 0});
      break;
    }
    if (open > pos) t.pieces_.push_back({false, std::string(text.substr(pos, open - pos)), 0, 0});
    for (size_t i = pos; i < open; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos)
      return Fail("template: " + t.name_ + ":" + std::to_string(line) + ": unclosed action");
    std::string_view action = Trim(text.substr(open + 2, close - open - 2));
    if (!IsFieldPath(action)) {
      return Fail("template: " + t.name_ + ":" + std::to_string(line) + ": unexpected \"" +
                  std::string(action) + "\" in action");
    }
    int column = static_cast<int>(open - line_start) + 2;
    t.pieces_.push_back({true, std::string(action.substr(1)), line, column});
    pos = close + 2;
  }
  return t;
}

Expected<std::string> Template::Execute(const Lookup& lookup) const {
  std::string out;
  for (const Piece& piece : pieces_) {
    if (!piece.is_field) {
      out += piece.text;
      continue;
    }
    std::optional<std::string> value = lookup(piece.text);
    if (!value) {
      std::string_view field = piece.text;
      if (size_t dot = field.rfind('.'); dot != std::string_view::npos)
        field = field.substr(dot + 1);
      return Fail("template: " + name_ + ":" + std::to_string(piece.line) + ":" +
                  std::to_string(piece.column) + ": executing \"" + name_ + "\" at <." +
                  piece.text + ">: can't evaluate field " + std::string(field) + " in type " +
                  type_name_);
    }
    out += *value;
  }
  return out;
}

}  // namespace texttemplate
