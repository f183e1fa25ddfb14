// The parts of a registry key that are the same on both platforms.
#include "platform/sys/registry.h"

#include <utility>

namespace platform::registry {

const char* RootName(Root root) {
  return root == Root::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

Key::Key(Key&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), path_(std::move(other.path_)) {}

Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, 0);
    path_ = std::move(other.path_);
  }
  return *this;
}

Key::~Key() { Close(); }

}  // namespace platform::registry
