// Runs of the program as a user other than the suite's, for the tests of files that the program
// may not read or write. Unix permissions do not bind root, which the suite often runs as: then
// the program runs as nobody (setpriv), and what it has to reach (the suite's temporary folder,
// the CA file, its home) is opened or given to nobody first. A suite run by another user runs
// the program as itself. Linux only: Wine maps every Windows access check to the Unix user that
// runs it, so the permissions cannot be shown there.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/host.h"
#include "tests/support/subprocess.h"

namespace e2e {

// Whether the program runs as nobody rather than as the suite's user.
bool ProgramRunsAsNobody();

// Lets the program's user pass through the suite's temporary folder and the CA file's folder,
// and gives it `home`.
void OpenToProgramUser(const TestHome& home);

// Gives `path` and each folder above it that lies inside `home` (not `home` itself) to the
// program's user, as if the program had made them.
void GiveToProgramUser(const TestHome& home, const std::string& path);

// The same command, run as the program's user.
Subprocess::Options AsProgramUser(Subprocess::Options options);

// A fixture for such tests on top of another: skipped under Wine, with the home and the suite's
// folders ready for the program's user.
template <typename Fixture>
class AsAnotherUser : public Fixture {
 protected:
  void SetUp() override {
    if (Host().wine) GTEST_SKIP() << "Unix permissions";
    OpenToProgramUser(this->home_);
  }
};

}  // namespace e2e
