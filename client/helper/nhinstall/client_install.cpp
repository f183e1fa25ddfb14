#include "client/helper/nhinstall/client_install.h"

#include <regex>

#include "client/helper/jsonscan/escape.h"
#include "client/helper/log/log.h"
#include "client/helper/texttemplate/texttemplate.h"
#include "platform/fs/fs.h"
#include "platform/fs/fs_folder.h"
#include "platform/process/process.h"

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

// The manifest status of an install that stopped before the manifest.
constexpr const char* kSkipped = "skipped";

// Creates the install folder with its missing parents on the way to the binary folder inside
// it, which is named in the error: the binary folder itself is made relative to the held install
// folder, never through a link that stands at the install folder.
std::expected<void, std::string> makeFolderFor(const std::string& folder,
                                               const std::string& install_folder) {
  auto made = platform::MakeDirs(install_folder, 0755);
  if (made) return {};
  logging::Error("Cannot create folder " + folder, made.error());
  return std::unexpected("cannot create folder " + folder + ": " + made.error().text);
}

// The install folder, made already, held: a link there is followed only when it and its
// folder are the user's own, since an elevated install would otherwise write where the link
// points.
std::expected<platform::Folder, std::string> holdInstallFolder(const std::string& folder) {
  auto held = platform::Folder::OpenOwn(folder);
  if (held) return std::move(*held);
  logging::Error("Cannot create folder " + folder, held.error());
  return std::unexpected("cannot create folder " + folder + ": " + held.error().text);
}

// The binary folder inside the held install folder, a real folder made relative to it.
std::expected<platform::Folder, std::string> holdBinaryFolder(const platform::Folder& install,
                                                              const std::string& name) {
  auto held = install.MakeChild(name, 0755);
  if (held) return std::move(*held);
  const std::string folder = platform::JoinPath({install.Path(), name});
  logging::Error("Cannot create folder " + folder, held.error());
  return std::unexpected("cannot create folder " + folder + ": " + held.error().text);
}

}  // namespace

Expected<std::string> nativeHostDefinition::getInstallDir() const {
  if (InstallDir.empty()) return getDefaultInstallDir();
  return InstallDir;
}

Expected<std::string> nativeHostDefinition::getBinaryDir() const {
  auto folder = getInstallDir();
  if (!folder) return folder;
  return platform::JoinPath({*folder, NativeHostId});
}

Expected<std::string> nativeHostDefinition::getBinaryPath() const {
  auto folder = getBinaryDir();
  if (!folder) return folder;
  auto self = platform::ExecutablePath();
  return platform::JoinPath({*folder, self ? platform::BaseName(*self) : ""});
}

Expected<std::string> nativeHostDefinition::getManifestPath() const {
  auto folder = getInstallDir();
  if (!folder) return folder;
  return platform::JoinPath({*folder, NativeHostId + ".json"});
}

std::string nativeHostDefinition::getKeyPath() const {
  return "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\" + NativeHostId;
}

std::string nativeHostDefinition::getManifestContent(const std::string& binary_path) const {
  static const auto manifest = texttemplate::Template::Parse("manifest.json", kManifestTemplate);
  // Every value is escaped as a JSON string: for a Windows path that is the doubling of its
  // backslashes, and no name or path can break the manifest.
  auto jsonEscape = [](std::string_view text) {
    std::string out;
    jsonscan::AppendEscaped(out, text, jsonscan::Escaping::kRequired);
    return out;
  };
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
  ClientInstallResult result{iohelper::kFailed, kSkipped, "", {}};
  auto logStatus = [&] {
    logging::Info("Install status: binaryStatus: " + result.binaryStatus + ", manifestStatus: " +
                  result.manifestStatus + ", installResult: " + result.installResult);
  };
  auto binary_dir = getBinaryDir();
  auto binary_path = getBinaryPath();
  auto manifest_path = getManifestPath();
  // The three lie in the install folder: they fail together, when the system cannot tell it.
  if (!binary_dir || !binary_path || !manifest_path) {
    const Error& error = !binary_dir    ? binary_dir.error()
                         : !binary_path ? binary_path.error()
                                        : manifest_path.error();
    logging::Error("Cannot find the install folder", error);
    result.failures.push_back(error.text);
    result.binaryStatus = kSkipped;
    result.installResult = "Skipped registry key " + getKeyPath() + ": no install folder";
    logStatus();
    return result;
  }

  // Both files are written relative to the held folders, never through a link.
  std::expected<platform::Folder, std::string> install_folder = std::unexpected("");
  std::expected<platform::Folder, std::string> binary_folder = std::unexpected("");
  if (auto made = makeFolderFor(*binary_dir, platform::DirName(*manifest_path)); !made) {
    result.failures.push_back(made.error());
    binary_folder = std::unexpected(made.error());
  } else {
    install_folder = holdInstallFolder(platform::DirName(*manifest_path));
    binary_folder = install_folder
                        ? holdBinaryFolder(*install_folder, platform::BaseName(*binary_dir))
                        : std::unexpected(install_folder.error());
    if (!binary_folder) result.failures.push_back(binary_folder.error());
  }
  auto self = platform::ExecutablePath();
  if (!self) {
    logging::Error("Cannot find the running executable", self.error());
    result.failures.push_back("cannot find the running executable: " + self.error().text);
  }
  const std::string binary_name = platform::BaseName(*binary_path);
  if (binary_folder) {
    result.binaryStatus =
        iohelper::CreateOrReplaceBinary(self.value_or(""), *binary_folder, binary_name);
  } else {
    // Never by its path: the folder that could not be held may lead elsewhere.
    logging::Error("Cannot install binary from " + self.value_or("") + " to " + *binary_path,
                   Error{binary_folder.error()});
    result.binaryStatus = iohelper::kFailed;
  }
  if (result.binaryStatus == iohelper::kFailed) {
    // An older copy that stayed in place keeps its registration working; without one there is
    // nothing that the browser could start, and so nothing to register.
    auto placed = binary_folder ? binary_folder->EntryInfo(binary_name)
                                : Expected<platform::FileInfo>(platform::FileInfo{});
    if (!placed || placed->kind != platform::FileKind::kFile) {
      result.failures.push_back("cannot install the binary to " + *binary_path +
                                ", so nothing was registered");
      result.installResult =
          "Skipped registry key " + getKeyPath() + ": no binary at " + *binary_path;
      logStatus();
      return result;
    }
    result.failures.push_back("cannot replace the binary at " + *binary_path +
                              ", the older one stays registered");
  }

  if (!install_folder) {
    // Only a refused install folder gets here: the binary needs the folder too.
    result.failures.push_back(install_folder.error() + ", so nothing was registered");
    result.installResult = "Skipped registry key " + getKeyPath() + ": no manifest folder";
    logStatus();
    return result;
  }
  result.manifestStatus = iohelper::CreateOrReplaceTextFile(
      getManifestContent(*binary_path), *install_folder, platform::BaseName(*manifest_path));
  std::string failure;
  result.installResult = install(*manifest_path, &failure);
  if (!failure.empty()) result.failures.push_back(failure);
  logStatus();
  return result;
}

Failures nativeHostDefinition::launchClientUninstall() const {
  Failures failures;
  bool manifest_deleted = false;
  if (auto manifest_path = getManifestPath(); !manifest_path) {
    logging::Error("Cannot find the install folder", manifest_path.error());
    failures.push_back(manifest_path.error().text);
  } else if (auto removed = platform::RemovePath(*manifest_path); removed) {
    manifest_deleted = true;
  } else if (auto left = platform::Stat(*manifest_path);
             !left || left->kind != platform::FileKind::kMissing) {
    // Nothing to remove is no failure; a manifest that stays is.
    logging::Error("Cannot remove the manifest " + *manifest_path, removed.error());
    failures.push_back("cannot remove the manifest " + *manifest_path + ": " +
                       removed.error().text);
  }
  std::string failure;
  const std::string result = uninstall(&failure);
  if (!failure.empty()) failures.push_back(failure);
  logging::Info(std::string("Uninstall status: manifestDelete: ") +
                (manifest_deleted ? "true" : "false") + ", uninstallResult: " + result);
  return failures;
}

void nativeHostDefinition::deleteCache(const std::string& cache_folder_path,
                                       std::string* failure) const {
  // Every environment's cache folder holds this in its name; anything else is not ours.
  if (cache_folder_path.find(".corvadesk") == std::string::npos) return;
  // The folder held for the run (a link only when it and its folder are the user's own): every
  // removal is relative to it, so swapping the path for a link meanwhile leads nowhere.
  auto held = platform::HoldOwnFolder(cache_folder_path);
  if (!held) {
    auto info = platform::LinkStat(cache_folder_path);
    if (info && info->kind == platform::FileKind::kLink) {
      logging::Error("Cannot delete cache", held.error());
      if (failure) *failure = held.error().text;
      return;
    }
    // Nothing there, or not a folder: a listing that fails counts as an empty one, and the
    // plain removal of the path (as the entry itself) goes as far as it can.
    if (info && info->kind != platform::FileKind::kMissing)
      (void)platform::RemovePath(cache_folder_path);
    return;
  }
  std::shared_ptr<const platform::Folder> cache = std::move(*held);
  // Entries that are links go as links (the removal never follows one).
  auto entries = cache->List();
  for (const auto& entry : entries.value_or(std::vector<platform::DirEntry>{})) {
    if (!std::regex_search(entry.name, cacheEntryPattern())) continue;
    // One that stays (a link that the system cannot remove as itself) makes the run fail. The
    // logs folder holds this run's own log file, and Windows keeps a folder while it is open.
    if (Status removed = cache->RemoveTree(entry.name); !removed && entry.name != "logs") {
      logging::Error("Cannot delete cache entry " + entry.name, removed.error());
      if (failure && failure->empty()) *failure = removed.error().text;
    }
  }
  // A folder the user moved elsewhere and linked stays, and so does the link: the next run
  // finds its cache where the user put it.
  if (cache->ThroughLink()) return;
  auto left = cache->List();
  if (!left || left->empty()) (void)platform::RemoveHeldFolder(std::move(cache));
}

}  // namespace nhinstall
