#include "client/helper/texttemplate/texttemplate.h"

#include <gtest/gtest.h>

namespace texttemplate {
namespace {

std::optional<std::string> Lookup(std::string_view path) {
  if (path == "Env.CacheFolderPath") return "C:\\Users\\u\\.corvadesk";
  if (path == "Name") return "{{.Name}}";  // Values are inserted, never expanded again.
  return std::nullopt;
}

TEST(Template, ExpandsFieldReferencesAndCopiesTheRest) {
  struct Case {
    const char* text;
    const char* expanded;
  };
  const Case cases[] = {
      {"{{.Env.CacheFolderPath}}\\logs\\bootstrap.log",
       "C:\\Users\\u\\.corvadesk\\logs\\bootstrap.log"},
      {"plain } { text", "plain } { text"},
      {"[{{ .Name }}]", "[{{.Name}}]"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto t = Template::Parse("t", c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    auto out = t->Execute(Lookup);
    ASSERT_TRUE(out.has_value()) << out.error().text;
    EXPECT_EQ(*out, c.expanded);
  }
}

TEST(Template, ReportsUnreadableTemplatesAndUnknownFields) {
  EXPECT_FALSE(Template::Parse("logFilename", "{{.Env.CacheFolderPath").has_value());
  EXPECT_FALSE(Template::Parse("logFilename", "{{Env}}").has_value());
  EXPECT_FALSE(Template::Parse("logFilename", "{{.A..B}}").has_value());
  auto t = Template::Parse("logFilename", "x/{{.Env.Nope}}");
  ASSERT_TRUE(t.has_value());
  t->TypeName("bootstrap.templateData");
  auto out = t->Execute(Lookup);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text,
            "template: logFilename:1:4: executing \"logFilename\" at <.Env.Nope>: can't evaluate "
            "field Nope in type bootstrap.templateData");
}

}  // namespace
}  // namespace texttemplate
