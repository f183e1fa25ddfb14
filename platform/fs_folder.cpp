// The parts of held folders that are the same on both platforms.
#include <map>
#include <mutex>

#include "platform/fs_folder.h"

namespace platform {

std::string Folder::entryPath(std::string_view name) const { return JoinPath({path_, name}); }

Expected<std::shared_ptr<const Folder>> HoldOwnFolder(const std::string& path) {
  static std::mutex* mutex = new std::mutex();
  // Never destroyed: tasks may still use a held folder while the process ends.
  static auto* held = new std::map<std::string, std::shared_ptr<const Folder>>();
  std::lock_guard lock(*mutex);
  const std::string key = CleanPath(path);
  if (auto it = held->find(key); it != held->end()) return it->second;
  auto opened = Folder::OpenOwn(path);
  if (!opened) return Fail(opened.error());
  auto folder = std::make_shared<const Folder>(std::move(*opened));
  held->emplace(key, folder);
  return folder;
}

}  // namespace platform
