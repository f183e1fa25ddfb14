// Who may own and change what a run works in, on Windows: folders, files and program files that
// someone other than the user, the Administrators or the system may change are refused for
// reading and starting, and replaced by files of the run's own for writing. The access lists are
// set through the system's own calls, so that the same tests hold on Windows and under Wine
// (which keeps them as the Unix mode bits of the files).
#include <gtest/gtest.h>
#include <windows.h>
// These need the types that windows.h declares, so they come after it.
#include <aclapi.h>

#include <string>

#include "platform/base/unicode.h"
#include "platform/fs/fs_folder.h"
#include "platform/process/environ.h"
#include "platform/process/piped_child.h"
#include "platform/sys/crypto.h"

namespace platform {
namespace {

// A folder of the test's own in the temporary folder, removed with all it holds at the end.
// (tests/temp_dir.h cannot come after windows.h, which defines `far`.)
class TempFolder {
 public:
  TempFolder()
      : path_(JoinPath({GetEnv("TEMP").value_or("C:\\windows\\temp"),
                        "corvadesk-unit-" + NewUuid().value_or("x")})) {
    (void)MakeDirs(path_, 0700);
  }
  ~TempFolder() { (void)RemoveAll(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Gives Everyone `rights` on `path` beside the user's full control, as an access list of its own
// (nothing inherited). True when the system took it.
bool OpenToEveryone(const std::string& path, DWORD rights) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  unsigned char buffer[256];
  DWORD size = 0;
  const bool got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  if (!got) return false;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
    return false;
  EXPLICIT_ACCESSW entries[2] = {};
  entries[0].grfAccessPermissions = GENERIC_ALL;
  entries[0].grfAccessMode = SET_ACCESS;
  entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entries[0].Trustee.ptstrName =
      static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  entries[1].grfAccessPermissions = rights;
  entries[1].grfAccessMode = SET_ACCESS;
  entries[1].Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entries[1].Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL acl = nullptr;
  bool set = SetEntriesInAclW(2, entries, nullptr, &acl) == ERROR_SUCCESS;
  std::wstring wide = Widen(path);
  set =
      set && SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
  LocalFree(acl);
  FreeSid(everyone);
  return set;
}

// The rights that Everyone has on `path` as its access list now stands.
ACCESS_MASK EveryonesRights(const std::string& path) {
  std::wstring wide = Widen(path);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return 0;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ACCESS_MASK rights = 0;
  if (AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
    TRUSTEE_W trustee = {};
    trustee.TrusteeForm = TRUSTEE_IS_SID;
    trustee.ptstrName = static_cast<LPWSTR>(everyone);
    if (GetEffectiveRightsFromAclW(dacl, &trustee, &rights) != ERROR_SUCCESS) rights = 0;
    FreeSid(everyone);
  }
  LocalFree(descriptor);
  return rights;
}

std::string ReadAll(NativeHandle handle) {
  std::string out;
  char buffer[256];
  for (;;) {
    auto n = Read(handle, buffer, sizeof buffer);
    if (!n || *n == 0) return out;
    out.append(buffer, *n);
  }
}

TEST(TrustedFolders, AFolderThatOthersMayChangeIsRefusedOneThatTheyMayReadIsNot) {
  TempFolder dir;
  const struct {
    const char* name;
    DWORD rights;  // Everyone's.
    bool refused;
  } cases[] = {
      {"read", FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, false},
      {"add a file", FILE_GENERIC_READ | FILE_ADD_FILE, true},
      {"add a folder", FILE_GENERIC_READ | FILE_ADD_SUBDIRECTORY, true},
      {"delete a child", FILE_GENERIC_READ | FILE_DELETE_CHILD, true},
      {"full control", GENERIC_ALL, true},
  };
  for (const auto& c : cases) {
    const std::string path = JoinPath({dir.path(), c.name});
    ASSERT_TRUE(MakeDirs(path, 0700));
    ASSERT_TRUE(OpenToEveryone(path, c.rights)) << c.name;
    // Wine keeps an access list as the Unix mode bits, which hold no right to delete a child
    // alone: there the folder is one that nobody else may change.
    if (c.rights & FILE_DELETE_CHILD && !(EveryonesRights(path) & FILE_DELETE_CHILD)) continue;
    auto opened = Folder::Open(path);
    EXPECT_EQ(!opened, c.refused) << c.name;
    if (!opened) {
      EXPECT_EQ(opened.error().text, path + " is a folder that other users may change: refused");
    }
    // A folder below it is refused the same way when it is the open one.
    auto parent = Folder::Open(dir.path());
    ASSERT_TRUE(parent) << parent.error().text;
    EXPECT_EQ(!parent->Child(c.name), c.refused) << c.name;
  }
}

TEST(TrustedFiles, AFileThatOthersMayChangeIsNeverReadNorStartedAndIsReplacedForWriting) {
  TempFolder dir;
  auto folder = Folder::Open(dir.path());
  ASSERT_TRUE(folder) << folder.error().text;
  for (const char* name : {"theirs.exe", "log"}) {
    auto made = folder->OpenFile(name, OpenMode::kWriteNew);
    ASSERT_TRUE(made) << made.error().text;
    ASSERT_TRUE(WriteAll(made->Get(), "theirs"));
    made->Reset();
    ASSERT_TRUE(OpenToEveryone(JoinPath({dir.path(), name}), FILE_GENERIC_READ | FILE_WRITE_DATA));
  }
  const std::string refusal =
      JoinPath({dir.path(), "theirs.exe"}) + " is a file that other users may change: refused";
  auto read = folder->OpenFile("theirs.exe", OpenMode::kRead);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, refusal);
  auto program = OpenProgramFile(*folder, "theirs.exe");
  ASSERT_FALSE(program);
  EXPECT_EQ(program.error().text, refusal);
  // For writing, a file of the run's own takes its place: what others could change is gone.
  auto appended = folder->OpenFile("log", OpenMode::kAppend);
  ASSERT_TRUE(appended) << appended.error().text;
  ASSERT_TRUE(WriteAll(appended->Get(), "ours"));
  appended->Reset();
  auto again = folder->OpenFile("log", OpenMode::kRead);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(ReadAll(again->Get()), "ours");
}

TEST(TrustedFiles, AProgramFileIsAPlainFileOfOneName) {
  TempFolder dir;
  auto folder = Folder::Open(dir.path());
  ASSERT_TRUE(folder) << folder.error().text;
  auto made = folder->OpenFile("client.exe", OpenMode::kWriteNew);
  ASSERT_TRUE(made) << made.error().text;
  made->Reset();
  ASSERT_TRUE(MakeDirs(JoinPath({dir.path(), "folder.exe"}), 0700));
  const std::string file = JoinPath({dir.path(), "client.exe"});
  const std::string second = JoinPath({dir.path(), "second.exe"});
  EXPECT_TRUE(OpenProgramFile(*folder, "client.exe"));
  ASSERT_TRUE(CreateHardLinkW(Widen(second).c_str(), Widen(file).c_str(), nullptr));
  const struct {
    const char* name;
    std::string refusal;
  } cases[] = {
      {"client.exe", file + " has 2 names, not one: refused"},
      {"second.exe", second + " has 2 names, not one: refused"},
      {"folder.exe", JoinPath({dir.path(), "folder.exe"}) + " is a folder, not a file"},
  };
  for (const auto& c : cases) {
    auto held = OpenProgramFile(*folder, c.name);
    ASSERT_FALSE(held) << c.name;
    EXPECT_EQ(held.error().text, c.refusal);
  }
}

}  // namespace
}  // namespace platform
