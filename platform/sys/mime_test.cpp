#include "platform/sys/mime.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ParseMediaType, TakesTheTypeWithoutParameters) {
  const std::pair<const char*, const char*> cases[] = {
      {"text/plain", "text/plain"},
      {"TEXT/Plain", "text/plain"},
      {" text/plain ; charset=utf-8", "text/plain"},
      {"text/plain;charset=\"utf-8\"; format=flowed", "text/plain"},
      {"text/plain;", "text/plain"},
      {"text/plain; ;", "text/plain"},
      {"application/vnd.google-apps.document", "application/vnd.google-apps.document"},
      {"image/svg+xml", "image/svg+xml"},
      {"text", "text"},
      {"", ""},
      {"text/", ""},
      {"/plain", ""},
      {"text/plain/x", ""},
      {"text plain", ""},
      {"text/plain; charset", ""},
      {"text/plain; charset=", ""},
      {"text/plain; charset=\"open", ""},
      {"text/plain; a=1; A=2", ""},
      {"t\xc3\xa9xt/plain", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseMediaType(text), expected) << text;
}

TEST(ParseMimeTypesFile, ReadsTypesAndExtensionsSkippingComments) {
  const char text[] =
      "# comment line\n"
      "text/plain\t\ttxt text # trailing comment\n"
      "\n"
      "Image/JPEG jpeg JPG\r\n"
      "application/x-empty\n";
  EXPECT_EQ(ParseMimeTypesFile(text), (std::vector<MimeEntry>{{"text/plain", ".txt"},
                                                              {"text/plain", ".text"},
                                                              {"image/jpeg", ".jpeg"},
                                                              {"image/jpeg", ".jpg"}}));
}

TEST(ExtensionsByType, PutsTheBuiltInTableFirst) {
  auto plain = ExtensionsByType("text/plain");
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain[0], ".txt");
  EXPECT_EQ(ExtensionsByType("Text/Plain; charset=utf-8"), plain);
  auto jpeg = ExtensionsByType("image/jpeg");
  ASSERT_GE(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], ".jpg");
  EXPECT_EQ(jpeg[1], ".jpeg");
  EXPECT_EQ(ExtensionsByType("application/pdf").at(0), ".pdf");
  for (const auto& list : {plain, jpeg}) {
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i][0], '.');
      for (size_t k = i + 1; k < list.size(); ++k) EXPECT_NE(list[i], list[k]);
    }
  }
  EXPECT_TRUE(ExtensionsByType("application/vnd.google-apps.document").empty());
  EXPECT_TRUE(ExtensionsByType("text/").empty());
  EXPECT_TRUE(ExtensionsByType("").empty());
}

}  // namespace
}  // namespace platform
