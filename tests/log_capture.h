// Collects the log lines written while it lives, at every level, for unit tests that compare
// entries as exact text. Not for use from several tests at once (the logger is process-wide).
#pragma once

#include <string>
#include <vector>

#include "client/helper/log/log.h"
#include "platform/fs/fs.h"
#include "tests/temp_dir.h"

namespace testing_support {

class LogCapture {
 public:
  LogCapture() {
    for (int level = static_cast<int>(logging::Level::kDebug); level >= 0; --level) {
      if (logging::Enabled(static_cast<logging::Level>(level))) {
        previous_level_ = static_cast<logging::Level>(level);
        break;
      }
    }
    auto out = platform::OpenFile(dir_.Join("log"), platform::OpenMode::kAppend);
    if (out) out_ = std::move(*out);
    logging::SetOutput(out_.Get());
    logging::SetLevel(logging::Level::kDebug);
  }
  ~LogCapture() {
    logging::SetOutput(platform::StdErr());
    logging::SetLevel(previous_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines written so far, each from its level pair on (the time depends on the clock) and
  // without its line feed.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    auto text = platform::ReadFileText(dir_.Join("log"));
    if (!text) return lines;
    size_t start = 0;
    while (start < text->size()) {
      size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(start, end - start);
      if (size_t level = line.find(" level="); level != std::string::npos)
        line = line.substr(level + 1);
      lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

 private:
  ScopedTempDir dir_;                                      // Holds the log file.
  platform::UniqueHandle out_;                             // The log file, open for appending.
  logging::Level previous_level_ = logging::Level::kInfo;  // Restored at the end.
};

}  // namespace testing_support
