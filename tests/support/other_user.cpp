#include "tests/support/other_user.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/test_ca.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

// nobody and nogroup.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

void give(const fs::path& path) {
  if (chown(path.c_str(), kNobody, kNogroup) != 0)
    throw std::runtime_error("cannot give " + path.string() + " to nobody");
}

}  // namespace

bool ProgramRunsAsNobody() { return getuid() == 0; }

void OpenToProgramUser(const TestHome& home) {
  if (!ProgramRunsAsNobody()) return;
  const auto passable = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(SuiteTempDir(), passable);
  fs::permissions(fs::path(SuiteCa().pem_file()).parent_path(), passable);
  give(home.path());
}

void GiveToProgramUser(const TestHome& home, const std::string& path) {
  if (!ProgramRunsAsNobody()) return;
  for (fs::path p = path; p.string().size() > home.path().size(); p = p.parent_path()) give(p);
}

Subprocess::Options AsProgramUser(Subprocess::Options options) {
  if (ProgramRunsAsNobody())
    options.argv.insert(options.argv.begin(),
                        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return options;
}

}  // namespace e2e
