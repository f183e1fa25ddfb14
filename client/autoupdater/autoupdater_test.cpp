#include "client/autoupdater/autoupdater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace autoupdater {
namespace {

TEST(ExitMessage, IsTheCodeNameUnderItsKeyWithoutSpaces) {
  const std::string body = EncodeExitMessage({exitcodes::String(exitcodes::CannotStartCommand)});
  EXPECT_EQ(body, R"({"bootstrapError":"CannotStartCommand"})");
  EXPECT_EQ(body.size(), 39u);
  EXPECT_EQ(EncodeExitMessage({exitcodes::String(static_cast<exitcodes::Code>(14))}),
            R"j({"bootstrapError":"Code(14)"})j");
}

TEST(InitVersionHandshake, ChecksInTheirOrderAndKeepsTheRecord) {
  struct Case {
    std::optional<std::string> message;
    exitcodes::Code code;
  };
  const Case cases[] = {
      {std::nullopt, exitcodes::CannotReadInitialVersionCommand},
      {"not json", exitcodes::CannotReadInitialVersionCommand},
      {R"({"command":"ping"})", exitcodes::InitialMessageNotVersionCommand},
      {R"({"command":"version"})", exitcodes::EmptyExpectedVersion},
      {R"({"command":"version","expected":"1.2.3","contextId":"c"})", exitcodes::Ok},
  };
  for (const Case& c : cases) {
    Handshake h = initVersionHandshake(c.message);
    EXPECT_EQ(h.code, c.code) << c.message.value_or("(none)");
  }
  Handshake h = initVersionHandshake(R"({"id":4,"command":"ping","expected":"9"})");
  EXPECT_EQ(h.version.Id, 4);
  EXPECT_EQ(h.version.Expected, "9");
}

// The seed corpus of the handshake's fuzz target, in the source tree the build names.
std::filesystem::path HandshakeCorpus() {
  return std::filesystem::path(CORVADESK_SOURCE_DIR) / "tests" / "fuzz_corpus" / "handshake";
}

// Every message of the corpus, with the outcome the handshake gives it. A file added to the
// corpus needs its row here.
TEST(InitVersionHandshake, GivesTheCorpusItsOutcomes) {
  using exitcodes::Code;
  struct Row {
    const char* file;
    Code code;
    const char* error;  // The decoder's text after "Error parsing message: ", for code 1.
    std::int32_t id = 0;
    const char* context_id = "";
    const char* command = "";
    const char* expected = "";
  };
  const Row rows[] = {
      {"valid", Code::Ok, "", 1, "c", "version", "1.0.0"},
      {"folded", Code::Ok, "", 0, "", "version", "2"},
      {"escaped-key", Code::Ok, "", 0, "", "version", "2.0"},
      {"byte-order-mark", Code::Ok, "", 0, "", "version", "1"},
      {"key-with-nul", Code::Ok, "", 0, "", "version", "1"},
      {"id-limits", Code::Ok, "", -2147483647 - 1, "c", "version", "1"},
      {"deep-payload", Code::Ok, "", 0, "", "version", "1"},
      {"wide-nested", Code::Ok, "", 0, "", "version", "3"},
      // Members count in the order they stand: the last of repeated keys wins, null changes
      // nothing, and a wrong type fails even when a later member would fit.
      {"repeated-key", Code::Ok, "", 0, "", "version", "1"},
      {"repeated-null", Code::Ok, "", 0, "", "version", "1"},
      {"exact-then-folded", Code::InitialMessageNotVersionCommand, "", 0, "", "Version", "1"},
      {"repeated-wrong-type", Code::CannotReadInitialVersionCommand,
       R"(cannot decode string into "id" (a 32-bit integer))"},
      {"not-version", Code::InitialMessageNotVersionCommand, "", 0, "", "Version", "1"},
      {"top-level-null", Code::InitialMessageNotVersionCommand, ""},
      {"no-expected", Code::EmptyExpectedVersion, "", 3, "", "version", ""},
      {"empty", Code::CannotReadInitialVersionCommand, "unexpected end of JSON input"},
      {"not-json", Code::CannotReadInitialVersionCommand,
       "invalid character 'h' looking for the beginning of a value at byte 1"},
      {"invalid-utf8", Code::CannotReadInitialVersionCommand,
       "invalid UTF-8 in a string at byte 34"},
      {"lone-surrogate", Code::CannotReadInitialVersionCommand,
       "high surrogate without its pair in a string at byte 53"},
      {"trailing-data", Code::CannotReadInitialVersionCommand,
       "invalid character '{' after the top-level value at byte 38"},
      // A NUL byte does not end the text.
      {"nul-then-data", Code::CannotReadInitialVersionCommand,
       "invalid character '\\x00' after the top-level value at byte 37"},
      {"unclosed", Code::CannotReadInitialVersionCommand, "unexpected end of JSON input"},
      {"too-deep", Code::CannotReadInitialVersionCommand, "JSON nested deeper than 10000 levels"},
      {"float-overflow", Code::CannotReadInitialVersionCommand,
       "number overflow at byte 47: 1e999999"},
      {"number-overflow", Code::CannotReadInitialVersionCommand,
       "number overflow at byte 1: -3333333333333333332333333E333333333333333322"},
      {"top-level-array", Code::CannotReadInitialVersionCommand,
       "cannot decode array into a version message"},
      {"id-range", Code::CannotReadInitialVersionCommand,
       R"(cannot decode number 2147483648 into "id" (a 32-bit integer): out of range)"},
      {"id-huge", Code::CannotReadInitialVersionCommand,
       R"(cannot decode number 1e+20 into "id" (a 32-bit integer))"},
      {"id-fraction", Code::CannotReadInitialVersionCommand,
       R"(cannot decode number 1.5 into "id" (a 32-bit integer))"},
      {"wrong-types", Code::CannotReadInitialVersionCommand,
       R"(cannot decode array into "expected" (a string))"},
      {"object-in-text-field", Code::CannotReadInitialVersionCommand,
       R"(cannot decode object into "contextId" (a string))"},
  };
  const std::filesystem::path corpus = HandshakeCorpus();
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus.string();
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus))
    files.insert(entry.path().filename().string());
  std::set<std::string> named;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    named.insert(row.file);
    std::ifstream in(corpus / row.file, std::ios::binary);
    ASSERT_TRUE(in.is_open()) << (corpus / row.file).string();
    std::stringstream text;
    text << in.rdbuf();
    Handshake h = initVersionHandshake(text.str());
    EXPECT_EQ(h.code, row.code);
    if (row.code == Code::CannotReadInitialVersionCommand) {
      version::Version v;
      Status decoded = version::DecodeVersion(text.str(), v);
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().text, row.error);
      continue;
    }
    EXPECT_EQ(h.version.Id, row.id);
    EXPECT_EQ(h.version.ContextId, row.context_id);
    EXPECT_EQ(h.version.Command, row.command);
    EXPECT_EQ(h.version.Expected, row.expected);
  }
  EXPECT_EQ(files, named) << "every corpus file has a row and every row a file";
}

}  // namespace
}  // namespace autoupdater
