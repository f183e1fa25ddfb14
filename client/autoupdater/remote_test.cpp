#include "client/autoupdater/remote.h"

#include <gtest/gtest.h>

#include "bootstrap/config.h"
#include "tests/log_recorder.h"

namespace autoupdater {
namespace {

TEST(GetDownloadUrl, FillsTheLayoutWithTheVersionAsOneSegment) {
  const std::string base = std::string("https://") + config::kStorageHost + "/tav-resources/" +
                           config::kEnvironment + "/";
  const std::string tail = "/binary/windows-386/corvadesk.exe";
  struct Case {
    std::string version, segment;
  };
  for (const Case& c : {Case{"1.2.3", "1.2.3"}, Case{"1.0.0-beta_2~x", "1.0.0-beta_2~x"},
                        Case{"1.0+b x", "1.0%2Bb%20x"}, Case{"a%2Fb", "a%252Fb"},
                        Case{"a?b#c;d", "a%3Fb%23c%3Bd"}, Case{"\xc3\xa9", "%C3%A9"}}) {
    EXPECT_EQ(getDownloadUrl(c.version), base + c.segment + tail) << c.version;
  }
}

TEST(CheckResponseCode, MapsStatusesAndLogsAllBut200) {
  struct Case {
    int status;
    exitcodes::Code code;
  };
  for (const Case& c :
       {Case{200, exitcodes::Ok}, Case{204, exitcodes::CannotDownloadBinary},
        Case{302, exitcodes::CannotDownloadBinary}, Case{399, exitcodes::CannotDownloadBinary},
        Case{400, exitcodes::BinaryNotAvailable}, Case{404, exitcodes::BinaryNotAvailable},
        Case{499, exitcodes::BinaryNotAvailable}, Case{500, exitcodes::TemporaryDownloadError},
        Case{503, exitcodes::TemporaryDownloadError},
        Case{599, exitcodes::TemporaryDownloadError}}) {
    testing_support::LogRecorder log;
    platform::http::Response response;
    response.status = c.status;
    response.method = "GET";
    response.url = "https://h/x?hop=2";
    EXPECT_EQ(checkResponseCode(response), c.code) << c.status;
    if (c.status == 200) {
      EXPECT_TRUE(log.Messages().empty());
    } else {
      ASSERT_EQ(log.LevelsAndMessages().size(), 1u);
      EXPECT_EQ(log.LevelsAndMessages()[0],
                "error: GET request on https://h/x?hop=2 returned " + std::to_string(c.status));
    }
  }
}

}  // namespace
}  // namespace autoupdater
