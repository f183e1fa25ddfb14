#include "client/helper/nhinstall/client_install.h"

#include <cstdio>
#include <regex>

#include "client/helper/log/log.h"
#include "client/helper/texttemplate/texttemplate.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace nhinstall {
namespace {

constexpr std::string_view kManifestTemplate =
    "{\n"
    "  \"name\": \"{{.NativeHostId}}\",\n"
    "  \"description\": \"Chrome native client\",\n"
    "  \"path\": \"{{.NativeHostPath}}\",\n"
    "  \"type\": \"stdio\",\n"
    "  \"allowed_origins\": [\"chrome-extension://{{.AllowedExtension}}/\"]\n"
    "}";

// Entries of the cache folder that deleteCache removes: the client binaries' folder, the logs'
// folder and anything with a digit in its name (old versioned folders).
const std::regex& cacheEntryPattern() {
  static const std::regex pattern(R"(binary|logs|\d+)");
  return pattern;
}

}  // namespace

std::string jsonEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string nativeHostDefinition::getInstallDir() const {
  return InstallDir.empty() ? getDefaultInstallDir() : InstallDir;
}

std::string nativeHostDefinition::getBinaryDir() const {
  return platform::JoinPath({getInstallDir(), NativeHostId});
}

std::string nativeHostDefinition::getBinaryPath() const {
  auto self = platform::ExecutablePath();
  return platform::JoinPath({getBinaryDir(), self ? platform::BaseName(*self) : ""});
}

std::string nativeHostDefinition::getManifestPath() const {
  return platform::JoinPath({getInstallDir(), NativeHostId + ".json"});
}

std::string nativeHostDefinition::getKeyPath() const {
  return "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\" + NativeHostId;
}

std::string nativeHostDefinition::getManifestContent(const std::string& binary_path) const {
  static const auto manifest = texttemplate::Template::Parse("manifest.json", kManifestTemplate);
  // Every value is escaped as a JSON string: for a Windows path that is the doubling of its
  // backslashes, and no name or path can break the manifest.
  auto content = manifest->Execute([&](std::string_view field) -> std::optional<std::string> {
    if (field == "NativeHostPath") return jsonEscape(binary_path);
    if (field == "NativeHostId") return jsonEscape(NativeHostId);
    if (field == "AllowedExtension") return jsonEscape(AllowedExtension);
    if (field == "InstallDir") return jsonEscape(InstallDir);
    if (field == "AllUsers") return AllUsers ? "true" : "false";
    return std::nullopt;
  });
  return content.value_or("");
}

ClientInstallResult nativeHostDefinition::launchClientInstall() const {
  // Failures of the folders and of the executable's path show in the steps that follow.
  (void)platform::MakeDirs(getBinaryDir(), 0755);
  auto self = platform::ExecutablePath();
  const std::string binary_path = getBinaryPath();
  ClientInstallResult result;
  result.binaryStatus = iohelper::CreateOrReplaceBinary(self.value_or(""), binary_path);

  const std::string manifest_path = getManifestPath();
  (void)platform::MakeDirs(platform::DirName(manifest_path), 0755);
  result.manifestStatus =
      iohelper::CreateOrReplaceTextFile(getManifestContent(binary_path), manifest_path);
  result.installResult = install(manifest_path);
  logging::Info("Install status: binaryStatus: " + result.binaryStatus +
                ", manifestStatus: " + result.manifestStatus +
                ", installResult: " + result.installResult);
  return result;
}

void nativeHostDefinition::launchClientUninstall() const {
  const bool manifest_deleted = platform::RemovePath(getManifestPath()).has_value();
  const std::string result = uninstall();
  logging::Info(std::string("Uninstall status: manifestDelete: ") +
                (manifest_deleted ? "true" : "false") + ", uninstallResult: " + result);
}

void nativeHostDefinition::deleteCache(const std::string& cache_folder_path) const {
  // Every environment's cache folder holds this in its name; anything else is not ours.
  if (cache_folder_path.find(".corvadesk") == std::string::npos) return;
  // Through a link, the removals would reach whatever it points to.
  if (auto info = platform::LinkStat(cache_folder_path);
      info && info->kind == platform::FileKind::kLink) {
    logging::ErrorWithStderr("Cannot delete cache",
                             platform::RequireRealFolder(cache_folder_path).error());
    return;
  }
  // Entries that are links go as links (the removal never follows one).
  auto entries = platform::ListDir(cache_folder_path);
  for (const auto& entry : entries.value_or(std::vector<platform::DirEntry>{})) {
    if (!std::regex_search(entry.name, cacheEntryPattern())) continue;
    (void)platform::RemoveAll(platform::JoinPath({cache_folder_path, entry.name}));
  }
  auto left = platform::ListDir(cache_folder_path);
  if (!left || left->empty()) (void)platform::RemovePath(cache_folder_path);
}

}  // namespace nhinstall
