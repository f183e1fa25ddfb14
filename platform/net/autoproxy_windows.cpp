// Implementation here must contain only Win32 specific code.
//
// WinHttpGetProxyForUrl downloads the script (or finds it by detection) and runs it. One session
// serves the whole process, so that a second question reuses the script it has. The call has no
// time limit of its own that Wine applies to a server that drips, so it runs on a task of its own
// while the caller waits at most its limit; a task given up ends when WinHTTP lets it, touching
// only what it shares with the caller.
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/crash_stack.h"
#include "platform/base/unicode.h"
#include "platform/net/autoproxy.h"

namespace platform::autoproxy {

namespace {

using Outcome = Answer::Outcome;

// WinHTTP's codes of automatic configuration have no text in the system's message table.
Answer failed(DWORD error) {
  const long code = static_cast<long>(error);
  switch (error) {
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
      return {Outcome::kNoScript, "",
              Error{"the script could not be downloaded", Error::Kind::kHttpLibrary, code}};
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
      return {Outcome::kNoScript, "",
              Error{"automatic detection found no script", Error::Kind::kHttpLibrary, code}};
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
      return {Outcome::kFailed, "",
              Error{"the script could not be run (it is not valid, or it failed)",
                    Error::Kind::kHttpLibrary, code}};
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
      return {Outcome::kFailed, "",
              Error{"the script gave no usable answer", Error::Kind::kHttpLibrary, code}};
    default:
      // Wine reports a script that throws with codes of its own (14007).
      return {Outcome::kFailed, "",
              Error{"the script could not be run (error " +
                        std::to_string(static_cast<unsigned long>(error)) + ")",
                    Error::Kind::kHttpLibrary, code}};
  }
}

// The process's session for scripts, opened at the first question; it lives as long as the
// process. Only the task that asks touches it, one at a time.
HINTERNET scriptSession() {
  static HINTERNET session = [] {
    HINTERNET h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    // Backstops for the script's download; the caller's limit is the one that counts.
    if (h != nullptr) WinHttpSetTimeouts(h, 0, 10000, 10000, 10000);
    return h;
  }();
  return session;
}

Answer ask(const std::wstring& url, const std::wstring& script_url) {
  HINTERNET session = scriptSession();
  if (session == nullptr) return failed(GetLastError());
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (script_url.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script_url.c_str();
  }
  options.fAutoLogonIfChallenged = FALSE;
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) return failed(GetLastError());
  Answer answer{Outcome::kAnswered, "", Error{}};
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy != nullptr)
    answer.proxies = Narrow(info.lpszProxy);
  if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
  return answer;
}

// What the caller and the asking task share.
struct Question {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  Answer answer;
};

// One question at a time: the session is not shared between tasks.
std::mutex& askingLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

bool Supported() { return true; }

Answer ProxiesForUrl(const std::string& url, const std::string& script_url,
                     std::chrono::milliseconds limit) {
  auto question = std::make_shared<Question>();
  std::thread task;
  try {
    task = std::thread([question, url = Widen(url), script = Widen(script_url)] {
      platform::CrashStack crash_stack;
      Answer answer;
      {
        std::lock_guard asking(askingLock());
        answer = ask(url, script);
      }
      std::lock_guard lock(question->mutex);
      question->answer = std::move(answer);
      question->done = true;
      question->changed.notify_all();
    });
  } catch (const std::system_error&) {
    return {Outcome::kFailed, "", Error{"cannot start a task for the script"}};
  }
  std::unique_lock lock(question->mutex);
  if (question->changed.wait_for(lock, limit, [&] { return question->done; })) {
    lock.unlock();
    task.join();
    return std::move(question->answer);
  }
  task.detach();
  return {Outcome::kNoScript, "",
          Error{"no answer within " + std::to_string(limit.count()) + " ms"}};
}

}  // namespace platform::autoproxy
