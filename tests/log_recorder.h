// Records the messages of log entries for a unit test: every entry logged while a LogRecorder
// is in scope. One recorder at a time; the hook stays installed for the rest of the run.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/helper/log/log.h"

namespace testing_support {

// Keeps the messages of the entries logged while it is in scope.
class LogRecorder {
 public:
  LogRecorder() {
    static const bool added = [] {
      logging::AddHook(hook());
      return true;
    }();
    (void)added;
    hook()->Start();
  }
  ~LogRecorder() { hook()->Stop(); }
  std::vector<std::string> Messages() const { return hook()->Messages(false); }
  // The same, each after its level word and ": " ("error: Cannot ...").
  std::vector<std::string> LevelsAndMessages() const { return hook()->Messages(true); }

 private:
  class Hook : public logging::Hook {
   public:
    std::vector<logging::Level> Levels() const override {
      return {logging::Level::kError, logging::Level::kWarning, logging::Level::kInfo,
              logging::Level::kDebug};
    }
    std::optional<::Error> Fire(const logging::Entry& entry) override {
      std::lock_guard lock(mutex_);
      if (on_) messages_.emplace_back(entry.level, entry.message);
      return std::nullopt;
    }
    void Start() {
      std::lock_guard lock(mutex_);
      on_ = true;
      messages_.clear();
    }
    void Stop() {
      std::lock_guard lock(mutex_);
      on_ = false;
    }
    std::vector<std::string> Messages(bool with_level) {
      std::lock_guard lock(mutex_);
      std::vector<std::string> out;
      for (const auto& [level, message] : messages_)
        out.push_back(with_level ? std::string(logging::LevelWord(level)) + ": " + message
                                 : message);
      return out;
    }

   private:
    std::mutex mutex_;
    bool on_ = false;
    std::vector<std::pair<logging::Level, std::string>> messages_;
  };
  static std::shared_ptr<Hook> hook() {
    static auto instance = std::make_shared<Hook>();
    return instance;
  }
};

}  // namespace testing_support
