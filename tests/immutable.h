// The immutable attribute (chattr +i) for a test's duration: nothing can be created in, removed
// from or renamed in the folder, nor the folder itself removed, not even by root (and so not by
// the program under Wine either). ok() is false where the file system cannot take it.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>

namespace testing_support {

class Immutable {
 public:
  explicit Immutable(std::string path) : path_(std::move(path)) {
    ok_ = std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
  }
  ~Immutable() {
    if (ok_) (void)std::system(("chattr -i '" + path_ + "'").c_str());
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

}  // namespace testing_support
