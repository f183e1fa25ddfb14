#include "client/helper/bugsnag/crashwatch.h"

#include "client/helper/stop/stop.h"
#include "platform/base/stream.h"

namespace bugsnag {
namespace {

constexpr std::string_view kBegin = platform::kCrashBeginSuffix;
constexpr std::string_view kFrame = platform::kCrashFrameSuffix;
constexpr std::string_view kEnd = platform::kCrashEndSuffix;

std::string& watchToken() {
  static std::string token;
  return token;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void appendFrame(std::string& text, const std::string& marker, const platform::StackFrame& f) {
  text += platform::CrashFrameLine(marker, f);
  text += '\n';
}

}  // namespace

platform::CrashMarkers MarkersFor(const std::string& token) {
  return platform::CrashMarkersFor(token);
}

CrashReader::CrashReader(std::string token, Sink pass_on)
    : token_(std::move(token)), pass_on_(std::move(pass_on)) {}

void CrashReader::Feed(std::string_view piece) {
  std::string out;
  auto text = [&](std::string_view bytes) {
    out += bytes;
    if (in_crash_ && !crash_done_) message_line_ += bytes;
  };
  for (char c : piece) {
    if (in_marker_) {
      if (c == '\n') {
        Line(marker_);
        marker_.clear();
        in_marker_ = false;
        at_line_start_ = true;
      } else {
        marker_ += c;
      }
      continue;
    }
    if (at_line_start_) {
      held_ += c;
      if (token_.compare(0, held_.size(), held_) == 0) {
        if (held_.size() == token_.size()) {
          held_.clear();
          in_marker_ = true;
        }
        continue;
      }
      text(held_);
      held_.clear();
      at_line_start_ = c == '\n';
      continue;
    }
    text(std::string_view(&c, 1));
    if (c == '\n') at_line_start_ = true;
  }
  if (!out.empty()) pass_on_(out);
}

void CrashReader::Line(std::string_view marker_line) {
  if (startsWith(marker_line, kBegin)) {
    if (crash_) return;  // Only the first report counts; later ones are dropped.
    crash_.emplace();
    crash_->errorClass = std::string(marker_line.substr(kBegin.size()));
    in_crash_ = true;
  } else if (!in_crash_ || crash_done_) {
    return;
  } else if (startsWith(marker_line, kFrame)) {
    crash_->frames.push_back(platform::ParseCrashFrame(marker_line.substr(kFrame.size())));
  } else if (marker_line == kEnd) {
    crash_done_ = true;
  }
  if (crash_) {
    std::string_view message = message_line_;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.remove_suffix(1);
    }
    crash_->message = std::string(message);
  }
}

void CrashReader::Finish() {
  // A marker cut short by the end of the stream still counts.
  if (in_marker_) {
    Line(marker_);
    marker_.clear();
    in_marker_ = false;
  }
  if (!held_.empty()) {
    std::string rest = std::move(held_);
    held_.clear();
    if (in_crash_ && !crash_done_) message_line_ += rest;
    pass_on_(rest);
  }
  if (crash_) Line(std::string(kEnd));
}

void SetWatchToken(std::string token) {
  watchToken() = std::move(token);
  stop::SetWriter(&WriteStop);
}
bool Watched() { return !watchToken().empty(); }

platform::StackFrame SiteFrame(std::source_location where) {
  platform::StackFrame frame;
  frame.file = where.file_name();
  frame.line = static_cast<int>(where.line());
  frame.method = where.function_name();
  frame.in_project = true;
  return frame;
}

std::vector<platform::StackFrame> CallerFrames(const std::vector<platform::StackFrame>& stack,
                                               const std::vector<std::uintptr_t>& own_functions) {
  size_t outermost = stack.size();
  for (size_t i = 0; i < stack.size(); ++i) {
    for (std::uintptr_t function : own_functions) {
      if (stack[i].function != 0 && stack[i].function == function) outermost = i;
    }
  }
  // Beyond the reporting code lies the frame of the caller, which the site frame replaces.
  if (outermost + 2 > stack.size()) return {};
  return std::vector<platform::StackFrame>(stack.begin() + static_cast<long>(outermost) + 2,
                                           stack.end());
}

void WriteStop(std::string_view line, std::source_location where) {
  const std::string& token = watchToken();
  if (token.empty()) {
    platform::WriteStderr(line);
    return;
  }
  platform::CrashMarkers markers = MarkersFor(token);
  // One write, so that the report stays in one piece when other tasks write to standard error.
  std::string text = markers.begin + kStopAtOnceClass + "\n";
  text += line;
  if (line.empty() || line.back() != '\n') text += '\n';
  appendFrame(text, markers.frame, SiteFrame(where));
  const std::vector<std::uintptr_t> own = {FunctionStart(&WriteStop), FunctionStart(&stop::AtOnce)};
  for (const auto& frame : CallerFrames(platform::CaptureStack(), own)) {
    appendFrame(text, markers.frame, frame);
  }
  text += markers.end;
  text += '\n';
  platform::WriteStderr(text);
}

}  // namespace bugsnag
