// Text templates with field references: "{{.Field}}" or "{{.Group.Field}}" stand for a field's
// text, everything else is copied unchanged. Used for the log file name and the host manifest.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace texttemplate {

// A parsed template. Parse errors are found by Parse, unknown fields by Execute.
// Threading: unchanged once parsed; several tasks may execute one template at once.
class Template {
 public:
  // Reads the template; fails on an action that is not closed or not a field reference.
  static Expected<Template> Parse(std::string name, std::string_view text);

  // Looks a dotted field path ("Env.CacheFolderPath") up; nothing when there is no such field.
  using Lookup = std::function<std::optional<std::string>(std::string_view path)>;

  // Expands the template; fails on a reference to a field that does not exist.
  Expected<std::string> Execute(const Lookup& lookup) const;

 private:
  struct Piece {
    bool is_field = false;
    std::string text;  // Literal text, or the dotted field path without its leading dot.
    int line = 1;      // Where the reference stands, for error texts.
    int column = 0;
  };
  std::string name_;                // Named in error texts.
  std::vector<Piece> pieces_;       // Literal text and references, in order.
  std::string type_name_ = "data";  // Named in error texts.

 public:
  // Names the data's type in error texts ("can't evaluate field X in type T").
  Template& TypeName(std::string name) {
    type_name_ = std::move(name);
    return *this;
  }
};

}  // namespace texttemplate
