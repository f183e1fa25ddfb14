// The report's content and its JSON form: the parts of the client that need no network.
#include <mutex>
#include <nlohmann/json.hpp>

#include "client/helper/bugsnag/bugsnag.h"
#include "client/helper/bugsnag/crashwatch.h"

namespace bugsnag {
namespace {

constexpr char kNotifierName[] = "corvadesk-host";
constexpr char kNotifierVersion[] = "1.0.0";
constexpr char kNotifierUrl[] = "https://kelvra.com/corvadesk";

struct EmailSetting {
  std::mutex mutex;
  std::string email;
};

EmailSetting& email_setting() {
  static EmailSetting* setting = new EmailSetting();  // Never destroyed: reports may come late.
  return *setting;
}

using Json = nlohmann::ordered_json;

Json FrameJson(const platform::StackFrame& frame) {
  Json j = Json::object();
  j["file"] = frame.file;
  j["lineNumber"] = frame.line;
  j["method"] = frame.method;
  j["inProject"] = frame.in_project;
  return j;
}

}  // namespace

void SetUserEmail(std::string email) {
  std::lock_guard lock(email_setting().mutex);
  email_setting().email = std::move(email);
}

std::string UserEmail() {
  std::lock_guard lock(email_setting().mutex);
  return email_setting().email;
}

std::string EncodePayload(const Configuration& configuration, const Event& event) {
  Json exception = Json::object();
  exception["errorClass"] = event.errorClass;
  exception["message"] = event.message;
  exception["stacktrace"] = Json::array();
  for (const auto& frame : event.stacktrace) exception["stacktrace"].push_back(FrameJson(frame));

  Json e = Json::object();
  e["payloadVersion"] = "2";
  e["exceptions"] = Json::array({exception});
  e["severity"] = event.severity;
  e["severityReason"] = Json::object({{"type", event.severityReason}});
  e["unhandled"] = event.unhandled;
  e["app"] = Json::object(
      {{"version", configuration.AppVersion}, {"releaseStage", configuration.ReleaseStage}});
  e["device"] = Json::object({{"hostname", configuration.Hostname}});
  Json tabs = Json::object();
  for (const auto& [tab, values] : event.metaData) {
    Json t = Json::object();
    for (const auto& [key, value] : values) t[key] = value;
    tabs[tab] = std::move(t);
  }
  if (!configuration.BuildId.empty()) tabs["app"]["buildId"] = configuration.BuildId;
  e["metaData"] = std::move(tabs);

  Json payload = Json::object();
  payload["apiKey"] = configuration.APIKey;
  payload["notifier"] =
      Json::object({{"name", kNotifierName}, {"version", kNotifierVersion}, {"url", kNotifierUrl}});
  payload["events"] = Json::array({std::move(e)});
  // Texts from the system may hold bytes that are not UTF-8; they are replaced, not refused.
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

MetaData ReportMetaData(std::vector<std::pair<std::string, std::string>> fields) {
  return {{"metadata", std::move(fields)},
          {"device", {{"os", platform::OsName()}, {"arch", platform::ArchName()}}},
          {"user", {{"email", UserEmail()}}}};
}

Event EntryEvent(const logging::Entry& entry, std::vector<platform::StackFrame> callers) {
  Event event;
  event.errorClass = logging::LevelWord(entry.level);
  event.message = entry.error ? entry.error->text : entry.message;
  event.stacktrace.push_back(SiteFrame(entry.location));
  for (auto& frame : callers) event.stacktrace.push_back(std::move(frame));
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& field : entry.fields) {
    if (field.first != "error") fields.push_back(field);
  }
  event.metaData = ReportMetaData(std::move(fields));
  return event;
}

}  // namespace bugsnag
