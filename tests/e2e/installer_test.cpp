// The program as its own installer, started from a command line: the installed copy, its
// manifest and the browser's registry keys, read back from the real registry under Wine
// (tests/wine_tools/reg_query.exe) and from the stand-in store on Linux.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process/environ.h"
#include "platform/sys/registry.h"
#include "tests/immutable.h"
#include "tests/ownership.h"
#include "tests/scoped_env.h"
#include "tests/support/host.h"
#include "tests/support/robustness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kHostId = "com.kelvra.corvadesk";
const std::string kHostKey = "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\com.kelvra.corvadesk";
const std::string kExtensionKey =
    std::string("Software\\Google\\Chrome\\Extensions\\") + kAllowedExtension;
const std::string kUpdateUrl = "https://clients2.google.com/service/update2/crx";

std::string ReplaceAll(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// The registry that the program under test writes to.
class Registry {
 public:
  explicit Registry(const TestHome& home) : home_(home) {}

  // One check: whether a key exists (no name), or a string value of it (the empty name is the
  // default value).
  struct Query {
    bool all_users;
    std::string key;
    std::optional<std::string> name;
  };
  // The answers to several checks, read at once (in one Windows process under Wine, each start
  // of which costs a Wine process): for a key, an empty text when it exists; for a value, the
  // value; nothing when the key or value is missing.
  std::vector<std::optional<std::string>> Read(const std::vector<Query>& queries) {
    std::vector<std::optional<std::string>> answers;
    if (!Host().wine) {
      StandIn store(home_);
      for (const Query& q : queries) {
        auto k = platform::registry::Key::OpenForQuery(Root(q.all_users), q.key);
        if (!k || !q.name)
          answers.push_back(k ? std::optional<std::string>("") : std::nullopt);
        else
          answers.push_back(k->GetString(*q.name).value_or(std::nullopt));
      }
      return answers;
    }
    Subprocess::Options options;
    options.argv = {WineLoader(), Host().tools_dir + "/reg_query.exe"};
    for (const Query& q : queries)
      options.argv.push_back(Wine(q.all_users, q.key) + (q.name ? "|" + *q.name : ""));
    options.env = home_.Environment();
    auto result = RunCommand(options, "");
    std::string out = result.out;
    for (size_t start = 0; start < out.size() && answers.size() < queries.size();) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "key")
        answers.push_back("");
      else if (line.rfind("value ", 0) == 0)
        answers.push_back(line.substr(6));
      else
        answers.push_back(std::nullopt);
      start = end + 1;
    }
    EXPECT_EQ(answers.size(), queries.size()) << "reg_query.exe: " << result.out << result.err;
    answers.resize(queries.size());
    return answers;
  }

  // A string value, or nothing when the key or value is missing. The empty name is the
  // default value.
  std::optional<std::string> Get(bool all_users, const std::string& key, const std::string& name) {
    return Read({{all_users, key, name}})[0];
  }

  bool Exists(bool all_users, const std::string& key) {
    return Read({{all_users, key, std::nullopt}})[0].has_value();
  }

  // Changes a key's default value, as a person with the registry editor could.
  void SetDefault(bool all_users, const std::string& key, const std::string& value) {
    if (!Host().wine) {
      StandIn store(home_);
      auto k = platform::registry::Key::CreateOrOpen(Root(all_users), key, nullptr);
      ASSERT_TRUE(k.has_value());
      ASSERT_TRUE(k->SetString("", value).has_value());
      return;
    }
    ASSERT_EQ(Reg({"add", Wine(all_users, key), "/ve", "/d", value, "/f"}).status, 0);
  }

  // Deletes keys with everything below them, in one start of the registry editor (each start
  // of a Windows tool costs about half a second under Wine).
  void DeleteAll(const std::vector<std::pair<bool, std::string>>& keys) {
    if (!Host().wine) return;
    std::string text = "REGEDIT4\r\n\r\n";
    for (const auto& [all_users, key] : keys)
      text += std::string("[-") + (all_users ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") +
              key + "]\r\n";
    const std::string file = home_.path() + "/corvadesk-installer-test-cleanup.reg";
    WriteFile(file, text);
    Subprocess::Options options;
    options.argv = {WineLoader(), "regedit", "/s", "Z:" + ReplaceAll(file, '/', '\\')};
    options.env = home_.Environment();
    (void)RunCommand(options, "");
    std::error_code ec;
    fs::remove(file, ec);
  }

 private:
  // Points this process's registry layer at the test home's stand-in store.
  struct StandIn {
    explicit StandIn(const TestHome& home)
        : env("CORVADESK_REGISTRY_DIR", home.path() + "/.config/corvadesk-registry") {}
    testing_support::ScopedEnv env;
  };
  static platform::registry::Root Root(bool all_users) {
    return all_users ? platform::registry::Root::kLocalMachine
                     : platform::registry::Root::kCurrentUser;
  }
  static std::string Wine(bool all_users, const std::string& key) {
    return (all_users ? "HKLM\\" : "HKCU\\") + key;
  }
  Subprocess::Result Reg(const std::vector<std::string>& args) {
    Subprocess::Options options;
    options.argv = {WineLoader(), "reg"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = home_.Environment();
    return RunCommand(options, "");
  }
  const TestHome& home_;
};

// Where an installation for one scope lands, as the program sees it and as this machine does.
struct Layout {
  std::string install_dir;  // The program's own form (C:\... under Wine).
  std::string local_dir;    // The same folder on this machine.
  std::map<std::string, std::optional<std::string>> env;  // What a run needs to land there.
  char sep = '/';

  std::string Seen(const std::string& relative) const {
    return install_dir + sep + ReplaceAll(relative, '/', sep);
  }
  std::string Local(const std::string& relative) const { return local_dir + "/" + relative; }
  std::string ManifestPath() const { return Seen(kHostId + ".json"); }
  std::string BinaryName() const { return fs::path(Host().host).filename().string(); }
  std::string BinaryPath() const { return Seen(kHostId + "/" + BinaryName()); }
  std::string LocalBinary() const { return Local(kHostId + "/" + BinaryName()); }
  std::string LocalManifest() const { return Local(kHostId + ".json"); }
};

Layout LayoutFor(const TestHome& home, bool all_users) {
  Layout layout;
  if (Host().wine) {
    const std::string user = fs::path(home.path()).filename().string();
    layout.sep = '\\';
    layout.install_dir = all_users ? "C:\\Program Files\\Kelvra"
                                   : "C:\\users\\" + user + "\\AppData\\Roaming\\Kelvra";
    layout.local_dir = all_users ? Host().wine_prefix + "/drive_c/Program Files/Kelvra"
                                 : home.path() + "/AppData/Roaming/Kelvra";
    return layout;
  }
  layout.env["APPDATA"] = home.path() + "/AppData/Roaming";
  layout.env["PROGRAMFILES"] = home.path() + "/Program Files";
  // The stand-in store of the test home, whatever the suite's own environment says.
  layout.env["CORVADESK_REGISTRY_DIR"] = std::nullopt;
  layout.install_dir =
      (all_users ? home.path() + "/Program Files" : home.path() + "/AppData/Roaming") + "/Kelvra";
  layout.local_dir = layout.install_dir;
  return layout;
}

// One test's installer runs, with what each added to the log file, and the clean-up of
// everything they may have installed (the Wine prefix outlives the test).
class Installer {
 public:
  Installer() : registry_(home_) { Cleanup(); }
  ~Installer() { Cleanup(); }

  struct Run {
    Subprocess::Result result;
    std::vector<std::string> log;  // The lines this run added.
  };
  Run Start(std::vector<std::string> args, bool all_users = false, std::string input = "") {
    HostRun run{std::move(args), LayoutFor(home_, all_users).env, ""};
    return Start(HostCommand(home_, run), input);
  }
  Run Start(const Subprocess::Options& options, std::string input = "") {
    const size_t before = ReadLines(home_.LogFile()).size();
    Run r{RunCommand(options, input), {}};
    auto lines = ReadLines(home_.LogFile());
    if (lines.size() > before) r.log.assign(lines.begin() + static_cast<long>(before), lines.end());
    return r;
  }

  TestHome& home() { return home_; }
  Registry& registry() { return registry_; }
  Layout layout(bool all_users) { return LayoutFor(home_, all_users); }

 private:
  void Cleanup() {
    std::error_code ec;
    for (bool all_users : {false, true}) fs::remove_all(LayoutFor(home_, all_users).local_dir, ec);
    registry_.DeleteAll(
        {{false, kHostKey}, {true, kHostKey}, {false, kExtensionKey}, {true, kExtensionKey}});
  }
  TestHome home_;
  Registry registry_;
};

// The messages of the log lines, for comparing whole entries.
std::vector<std::string> Messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    size_t level = line.find(" level=");
    size_t msg = line.find(" msg=", level);
    if (level == std::string::npos || msg == std::string::npos) continue;
    std::string word = line.substr(level + 7, msg - level - 7);
    std::string text = line.substr(msg + 5);
    if (!text.empty() && text[0] == '"')
      text = text.substr(1, text.rfind("\" ") - 1);
    else
      text = text.substr(0, text.find(' '));
    out.push_back(word + ": " + text);
  }
  return out;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

using testing_support::Immutable;

// A path of this machine as the program under Wine sees it.
std::string WinePath(const std::string& path) { return "Z:" + ReplaceAll(path, '/', '\\'); }

class InstallScope : public testing::TestWithParam<bool> {};

TEST_P(InstallScope, InstallsThenReportsUnchanged) {
  const bool all_users = GetParam();
  Installer installer;
  const Layout layout = installer.layout(all_users);
  // For the current user, a start without arguments is the install.
  std::vector<std::string> args;
  if (all_users) args = {"-install", "-allUsers"};

  auto first = installer.Start(args, all_users);
  ASSERT_EQ(first.result.status, 0) << first.result.err;
  EXPECT_EQ(first.result.err, "Client install successful\n");
  EXPECT_EQ(first.result.out, "");
  auto messages = Messages(first.log);
  ASSERT_GE(messages.size(), 6u) << first.result.err;
  EXPECT_EQ(messages[1], "info: The client was not launched from a Chrome extension");
  EXPECT_EQ(messages[2], "info: Client install started");
  EXPECT_EQ(messages[3].rfind("info: Binary created from ", 0), 0u) << messages[3];
  EXPECT_TRUE(messages[3].ends_with(" to " + layout.BinaryPath())) << messages[3];
  EXPECT_EQ(messages[4], "info: Text file created in " + layout.ManifestPath());
  EXPECT_EQ(messages[5],
            "info: Install status: binaryStatus: created, manifestStatus: created, "
            "installResult: Created registry key " +
                kHostKey + " with value " + layout.ManifestPath());

  // The copy, the manifest as the browser reads it, and the key that points at it.
  EXPECT_EQ(ReadFile(layout.LocalBinary()), ReadFile(Host().host));
  const std::string manifest = ReadFile(layout.LocalManifest());
  EXPECT_EQ(
      manifest,
      "{\n"
      "  \"name\": \"com.kelvra.corvadesk\",\n"
      "  \"description\": \"Chrome native client\",\n"
      "  \"path\": \"" +
          JsonEscaped(layout.BinaryPath()) +
          "\",\n"
          "  \"type\": \"stdio\",\n"
          "  \"allowed_origins\": [\"chrome-extension://pjhcnaoblgemdkfipbachnolgjedmkfa/\"]\n"
          "}");
  ASSERT_FALSE(manifest.starts_with("\xef\xbb\xbf"));
  auto json = nlohmann::json::parse(manifest);  // Throws on text that is not UTF-8 JSON.
  EXPECT_EQ(json["name"], kHostKey.substr(kHostKey.rfind('\\') + 1));
  EXPECT_EQ(json["type"], "stdio");
  const std::string path = json["path"];
  EXPECT_TRUE(Host().wine ? path.substr(1, 2) == ":\\" : path[0] == '/') << path;
  auto registered =
      installer.registry().Read({{all_users, kHostKey, ""}, {!all_users, kHostKey, std::nullopt}});
  EXPECT_EQ(registered[0], layout.ManifestPath());
  EXPECT_FALSE(registered[1]);  // No key in the other scope.

  const auto binary_time = fs::last_write_time(layout.LocalBinary());
  const auto manifest_time = fs::last_write_time(layout.LocalManifest());
  auto second = installer.Start(args, all_users);
  ASSERT_EQ(second.result.status, 0) << second.result.err;
  EXPECT_EQ(second.result.err, "Client install successful\n");
  EXPECT_TRUE(Contains(Messages(second.log),
                       "info: Install status: binaryStatus: unchanged, manifestStatus: unchanged, "
                       "installResult: Unchanged registry key " +
                           kHostKey + " with value " + layout.ManifestPath()));
  EXPECT_EQ(fs::last_write_time(layout.LocalBinary()), binary_time);
  EXPECT_EQ(fs::last_write_time(layout.LocalManifest()), manifest_time);
}

TEST_P(InstallScope, ChangedKeyIsWrittenBackAndUninstallKeepsTheBinary) {
  const bool all_users = GetParam();
  Installer installer;
  const Layout layout = installer.layout(all_users);
  std::vector<std::string> scope;
  if (all_users) scope = {"-allUsers"};
  auto with = [&](std::string action) {
    std::vector<std::string> args = {std::move(action)};
    args.insert(args.end(), scope.begin(), scope.end());
    return args;
  };
  ASSERT_EQ(installer.Start(with("-install"), all_users).result.status, 0);

  installer.registry().SetDefault(all_users, kHostKey, "C:\\elsewhere\\host.json");
  auto again = installer.Start(with("--install=true"), all_users);
  EXPECT_TRUE(Contains(Messages(again.log),
                       "info: Install status: binaryStatus: unchanged, manifestStatus: unchanged, "
                       "installResult: Updated registry key " +
                           kHostKey + " to value " + layout.ManifestPath()));
  EXPECT_EQ(installer.registry().Get(all_users, kHostKey, ""), layout.ManifestPath());

  auto removed = installer.Start(with("-uninstall"), all_users);
  ASSERT_EQ(removed.result.status, 0) << removed.result.err;
  EXPECT_EQ(removed.result.err, "Client uninstall successful\n");
  auto messages = Messages(removed.log);
  EXPECT_TRUE(Contains(messages, "info: Client uninstall started"));
  EXPECT_TRUE(Contains(messages,
                       "info: Uninstall status: manifestDelete: true, uninstallResult: "
                       "Deleted key " +
                           kHostKey));
  EXPECT_FALSE(installer.registry().Exists(all_users, kHostKey));
  EXPECT_FALSE(fs::exists(layout.LocalManifest()));
  EXPECT_TRUE(fs::exists(layout.LocalBinary()));

  auto nothing = installer.Start(with("-uninstall"), all_users);
  EXPECT_TRUE(Contains(Messages(nothing.log),
                       "info: Uninstall status: manifestDelete: false, "
                       "uninstallResult: Cannot delete key " +
                           kHostKey));
  EXPECT_EQ(nothing.result.err, "Client uninstall successful\n");
}

TEST_P(InstallScope, ExtensionRegistration) {
  const bool all_users = GetParam();
  Installer installer;
  std::vector<std::string> scope;
  if (all_users) scope = {"-allUsers"};
  auto with = [&](std::string action) {
    std::vector<std::string> args = {std::move(action)};
    args.insert(args.end(), scope.begin(), scope.end());
    return args;
  };

  auto added = installer.Start(with("-installExtension"), all_users);
  ASSERT_EQ(added.result.status, 0) << added.result.err;
  EXPECT_EQ(added.result.err, "Extension install successful\n");
  EXPECT_TRUE(Contains(Messages(added.log), "info: Extensions install started"));
  auto registered = installer.registry().Read({{all_users, kExtensionKey, "update_url"},
                                               {!all_users, kExtensionKey, std::nullopt},
                                               {all_users, kHostKey, std::nullopt}});
  EXPECT_EQ(registered[0], kUpdateUrl);
  EXPECT_FALSE(registered[1]);  // No key in the other scope.
  // Only the extension was asked for.
  EXPECT_FALSE(registered[2]);

  auto gone = installer.Start(with("-uninstallExtension"), all_users);
  EXPECT_EQ(gone.result.err, "Extension uninstall successful\n");
  EXPECT_TRUE(Contains(Messages(gone.log), "info: Extension uninstall started"));
  EXPECT_FALSE(installer.registry().Exists(all_users, kExtensionKey));
}

// Whatever PROGRAMFILES or APPDATA says, the folder that gets registered is the system's (on
// Windows) or an absolute one (the Linux stand-in takes the variable only when it is absolute).
TEST_P(InstallScope, TheRegisteredFolderIsNeverTakenFromAVariableAsItIs) {
  const bool all_users = GetParam();
  const std::string variable = all_users ? "PROGRAMFILES" : "APPDATA";
  RecordFault(variable + " set to a planted folder, to a relative path, or unset, in an install" +
                  (all_users ? " for all users" : ""),
              "Wine: the system's folder is registered; Linux: a relative or missing value is a "
              "failure (one line, status 1) and nothing is registered");
  struct Case {
    const char* name;
    std::optional<std::string> value;  // Nothing: unset.
  };
  Installer installer;
  const Layout layout = installer.layout(all_users);
  const std::string planted = installer.home().path() + "/planted";
  const Case cases[] = {
      {"planted", WinePath(planted)}, {"relative", "Kelvra"}, {"unset", std::nullopt}};
  const std::string cwd = installer.home().path() + "/cwd";
  fs::create_directories(cwd);
  for (const Case& c : cases) {
    // The Linux stand-in's rule is the variable, when it is absolute.
    if (!Host().wine && c.value == WinePath(planted)) continue;
    Subprocess::Options options;
    std::vector<std::string> args = {"-install"};
    if (all_users) args.push_back("-allUsers");
    if (Host().wine) {
      // Wine gives a process the prefix's own values of these variables, whatever the Linux
      // environment says; a command interpreter inside the prefix can change them. Its command
      // is a batch file's, where the program's path can be quoted (a build folder's name may
      // hold a space): Wine hands a quote inside an argument on as \".
      std::string command =
          "@set " + variable + "=" + c.value.value_or("") + "&& \"" + WinePath(Host().host) + "\"";
      for (const auto& arg : args) command += " " + arg;
      const std::string batch = installer.home().path() + "/install.cmd";
      WriteFile(batch, command + "\r\n");
      options.argv = {WineLoader(), "cmd", "/c", WinePath(batch)};
      options.env = installer.home().Environment();
    } else {
      HostRun run{args, layout.env, cwd};
      run.env[variable] = c.value;
      options = HostCommand(installer.home(), run);
    }
    options.cwd = cwd;
    auto run = installer.Start(options);
    if (Host().wine) {
      EXPECT_EQ(run.result.status, 0) << c.name << ": " << run.result.err;
      EXPECT_EQ(run.result.err, "Client install successful\n") << c.name;
      EXPECT_EQ(installer.registry().Get(all_users, kHostKey, ""), layout.ManifestPath()) << c.name;
      auto json = nlohmann::json::parse(ReadFile(layout.LocalManifest()));
      EXPECT_EQ(json["path"], layout.BinaryPath()) << c.name;
    } else {
      const std::string reason =
          c.value ? " is not an absolute path: " + *c.value : std::string(" is not set");
      EXPECT_EQ(run.result.status, 1) << c.name;
      EXPECT_EQ(run.result.err, std::string("Client install failed: cannot tell the ") +
                                    (all_users ? "program files" : "roaming application data") +
                                    " folder: " + variable + reason + "\n")
          << c.name;
      EXPECT_FALSE(installer.registry().Exists(all_users, kHostKey)) << c.name;
    }
    EXPECT_FALSE(fs::exists(planted)) << c.name;
    EXPECT_TRUE(fs::is_empty(cwd)) << c.name;
  }
}

// The binary folder cannot be written and holds no older copy: nothing is registered that would
// send the browser to a file that is not there, and the run says so.
TEST_P(InstallScope, ABinaryThatCannotBeInstalledIsNotRegistered) {
  const bool all_users = GetParam();
  RecordFault(std::string("binary folder that cannot be written (immutable), no older copy") +
                  (all_users ? ", install for all users" : ""),
              "no manifest and no registry key, one failure line on standard error, status 1");
  Installer installer;
  const Layout layout = installer.layout(all_users);
  fs::create_directories(layout.Local(kHostId));
  Immutable lock(layout.Local(kHostId));
  if (!lock.ok()) GTEST_SKIP() << "chattr is not available here";
  std::vector<std::string> args = {"-install"};
  if (all_users) args.push_back("-allUsers");

  auto run = installer.Start(args, all_users);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.err, "Client install failed: cannot install the binary to " +
                                layout.BinaryPath() + ", so nothing was registered\n");
  EXPECT_FALSE(fs::exists(layout.LocalManifest()));
  EXPECT_FALSE(installer.registry().Exists(all_users, kHostKey));
  EXPECT_TRUE(Contains(Messages(run.log),
                       "info: Install status: binaryStatus: failed, manifestStatus: skipped, "
                       "installResult: Skipped registry key " +
                           kHostKey + ": no binary at " + layout.BinaryPath()));
}

// Links planted where the install writes, as another user who can write the install folder
// would plant them for an elevated run: the new copy's name beside the binary and the manifest,
// each to a file the installer must not touch (only root may read it). Each link is replaced by
// a file of the install's own; the files they lead to keep their content and permission bits.
TEST_P(InstallScope, LinksWhereItWritesAreReplacedNeverFollowed) {
  const bool all_users = GetParam();
  RecordFault(std::string("the binary's \".new\" name and the manifest symbolic links to files "
                          "only root may read, then -install") +
                  (all_users ? " -allUsers" : ""),
              "\"Client install successful\"; the links are replaced by the install's own "
              "files, the files they led to keep their content and permission bits");
  Installer installer;
  const Layout layout = installer.layout(all_users);
  const std::string victims = installer.home().path() + "/victims";
  fs::create_directories(victims);
  fs::create_directories(layout.Local(kHostId));
  for (const char* name : {"binary", "manifest"}) {
    std::ofstream(victims + "/" + name) << "victim";
    fs::permissions(victims + "/" + name, fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::create_symlink(victims + "/binary", layout.LocalBinary() + ".new");
  fs::create_symlink(victims + "/manifest", layout.LocalManifest());
  std::vector<std::string> args = {"-install"};
  if (all_users) args.push_back("-allUsers");

  auto run = installer.Start(args, all_users);
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "Client install successful\n");
  for (const char* name : {"binary", "manifest"}) {
    EXPECT_EQ(ReadFile(victims + "/" + name), "victim") << name;
    EXPECT_EQ(fs::status(victims + "/" + name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  EXPECT_EQ(fs::symlink_status(layout.LocalBinary()).type(), fs::file_type::regular);
  EXPECT_EQ(fs::symlink_status(layout.LocalManifest()).type(), fs::file_type::regular);
  EXPECT_EQ(ReadFile(layout.LocalBinary()), ReadFile(Host().host));
  EXPECT_NE(ReadFile(layout.LocalManifest()).find("\"name\": \"" + kHostId + "\""),
            std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(layout.LocalBinary() + ".new")));
  EXPECT_EQ(installer.registry().Get(all_users, kHostKey, ""), layout.ManifestPath());
}

// The install folder a link that another user made, to a folder of theirs: the install refuses
// it before anything is made through it, and nothing is registered.
TEST(Installer, AnInstallFolderThatIsAnotherUsersLinkIsRefused) {
  RecordFault(
      "the install folder (Kelvra) a symbolic link that another user made to a folder of "
      "theirs, then -install",
      "refused in one failure line on standard error, status 1; nothing is made or "
      "written in their folder, nothing registered");
  if (Host().wine) GTEST_SKIP() << "Wine opens a Unix link as its target: its owner is not seen";
  Installer installer;
  const Layout layout = installer.layout(false);
  const std::string theirs = installer.home().path() + "/theirs";
  fs::create_directories(theirs);
  fs::create_directories(fs::path(layout.local_dir).parent_path());
  fs::create_directory_symlink(theirs, layout.local_dir);
  if (!testing_support::GiveToAnotherUser(layout.local_dir) ||
      !testing_support::GiveToAnotherUser(theirs))
    GTEST_SKIP() << "only root can give an entry to another user";
  auto run = installer.Start({"-install"});
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.err, "Client install failed: cannot create folder " + layout.install_dir +
                                ": " + layout.install_dir +
                                " is a link that another user made: refused; cannot install the "
                                "binary to " +
                                layout.BinaryPath() + ", so nothing was registered\n");
  EXPECT_TRUE(fs::is_empty(theirs));
  EXPECT_FALSE(installer.registry().Exists(false, kHostKey));
  std::error_code ec;
  fs::remove(layout.local_dir, ec);
}

// Under Wine a Unix link's own owner cannot be seen, so the folder that holds it decides: whoever
// may change that folder may have made the link. A link at Kelvra in a folder open to all (its
// target a folder of the user's own, as a folder only root may write is to an elevated run) is
// refused, for the user's install and for all users'.
TEST(Installer, AnInstallFolderLinkInAFolderOpenToAllIsRefusedUnderWine) {
  RecordFault(
      "under Wine: the install folder (Kelvra) a Unix link, in a folder that anyone may write, "
      "to a folder of the user's own, then -install and -install -allUsers",
      "refused in one failure line on standard error, status 1; nothing is made or written in "
      "the folder it leads to, nothing registered");
  if (!Host().wine) GTEST_SKIP() << "on Linux the link's own owner decides (test above)";
  for (const bool all_users : {false, true}) {
    SCOPED_TRACE(all_users ? "all users" : "the user");
    Installer installer;
    const Layout layout = installer.layout(all_users);
    const std::string target = installer.home().path() + "/only-mine";
    fs::create_directories(target);
    const fs::path parent = fs::path(layout.local_dir).parent_path();
    fs::create_directories(parent);
    const fs::perms parent_mode = fs::status(parent).permissions();
    std::error_code ec;
    fs::remove_all(layout.local_dir, ec);
    fs::create_directory_symlink(target, layout.local_dir);
    fs::permissions(parent, fs::perms::all | fs::perms::sticky_bit);
    std::vector<std::string> args = {"-install"};
    if (all_users) args.push_back("-allUsers");
    auto run = installer.Start(args, all_users);
    fs::permissions(parent, parent_mode);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err,
              "Client install failed: cannot create folder " + layout.install_dir + ": " +
                  layout.install_dir +
                  " is a link in a folder that another user may change: refused; cannot install "
                  "the binary to " +
                  layout.BinaryPath() + ", so nothing was registered\n");
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_FALSE(installer.registry().Exists(all_users, kHostKey));
    fs::remove(layout.local_dir, ec);
  }
}

// An older copy is in place and the new one cannot replace it: the working registration stays,
// and the run still ends as a failure.
TEST_P(InstallScope, AFailedReplacementKeepsTheWorkingRegistration) {
  const bool all_users = GetParam();
  RecordFault(std::string("binary folder that cannot be written (immutable), older copy in "
                          "place") +
                  (all_users ? ", install for all users" : ""),
              "the older copy stays registered, one failure line on standard error, status 1");
  Installer installer;
  const Layout layout = installer.layout(all_users);
  std::vector<std::string> args = {"-install"};
  if (all_users) args.push_back("-allUsers");
  ASSERT_EQ(installer.Start(args, all_users).result.status, 0);
  // An older build under the same name: the same program with other bytes at its end.
  const std::string older = ReadFile(Host().host) + std::string(4096, '\x5a');
  WriteFile(layout.LocalBinary(), older);
  const std::string manifest = ReadFile(layout.LocalManifest());
  Immutable lock(layout.Local(kHostId));
  if (!lock.ok()) GTEST_SKIP() << "chattr is not available here";

  auto run = installer.Start(args, all_users);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.err, "Client install failed: cannot replace the binary at " +
                                layout.BinaryPath() + ", the older one stays registered\n");
  EXPECT_EQ(ReadFile(layout.LocalBinary()), older);
  EXPECT_EQ(ReadFile(layout.LocalManifest()), manifest);
  EXPECT_EQ(installer.registry().Get(all_users, kHostKey, ""), layout.ManifestPath());
  EXPECT_TRUE(Contains(Messages(run.log),
                       "info: Install status: binaryStatus: failed, manifestStatus: unchanged, "
                       "installResult: Unchanged registry key " +
                           kHostKey + " with value " + layout.ManifestPath()));
}

// The folder for all users cannot be made (as for a user without administrator rights): the
// folder is named with the system's reason, on standard error and in the log.
TEST(Installer, AnInstallFolderThatCannotBeMadeIsNamedWithItsCause) {
  RecordFault("install for all users where the install folder cannot be made (immutable parent)",
              "the folder and the system's reason on standard error in one line, nothing "
              "registered, status 1");
  Installer installer;
  const Layout layout = installer.layout(true);
  const std::string parent = fs::path(layout.local_dir).parent_path().string();
  fs::create_directories(parent);
  Immutable lock(parent);
  if (!lock.ok()) GTEST_SKIP() << "chattr is not available here";

  auto run = installer.Start({"-install", "-allUsers"}, true);
  EXPECT_EQ(run.result.status, 1);
  const std::string head = "Client install failed: cannot create folder " + layout.Seen(kHostId) +
                           ": mkdir " + layout.install_dir + ": ";
  const std::string tail =
      "; cannot install the binary to " + layout.BinaryPath() + ", so nothing was registered\n";
  EXPECT_TRUE(run.result.err.starts_with(head)) << run.result.err;
  EXPECT_TRUE(run.result.err.ends_with(tail)) << run.result.err;
  // The system's reason stands between the two, on the same line.
  EXPECT_GT(run.result.err.size(), head.size() + tail.size());
  EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 1);
  const std::string logged = "level=error msg=\"Cannot create folder " + layout.Seen(kHostId) +
                             "\" error=\"mkdir " + layout.install_dir + ": ";
  EXPECT_TRUE(std::any_of(run.log.begin(), run.log.end(), [&](const std::string& line) {
    return line.find(logged) != std::string::npos;
  })) << logged;
  EXPECT_FALSE(installer.registry().Exists(true, kHostKey));
}

// A manifest that cannot be written ends the run through a fatal entry; in an installer run its
// message is on standard error too, not only in the log.
TEST(Installer, AFatalFailureIsShownOnStandardError) {
  RecordFault("a folder where the manifest should be",
              "the fatal message on standard error in "
              "one line, status 1, nothing registered");
  Installer installer;
  const Layout layout = installer.layout(false);
  fs::create_directories(layout.LocalManifest() + "/inner");

  auto run = installer.Start({"-install"});
  EXPECT_EQ(run.result.status, 1);
  const std::string head = "Error reading file " + layout.ManifestPath() + ": ";
  EXPECT_TRUE(run.result.err.starts_with(head)) << run.result.err;
  EXPECT_TRUE(run.result.err.ends_with("\n")) << run.result.err;
  EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 1) << run.result.err;
  auto messages = Messages(run.log);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ("fatal: " + run.result.err.substr(0, run.result.err.size() - 1), messages.back());
  EXPECT_FALSE(installer.registry().Exists(false, kHostKey));
}

INSTANTIATE_TEST_SUITE_P(Installer, InstallScope, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "AllUsers" : "CurrentUser";
                         });

TEST(Installer, ConflictingSwitchesChangeNothing) {
  Installer installer;
  auto run = installer.Start({"-install", "-uninstall"});
  EXPECT_EQ(run.result.status, 1);
  const std::string head = "Cannot have both an install an uninstall flagUsage of ";
  EXPECT_EQ(run.result.err.rfind(head, 0), 0u) << run.result.err;
  EXPECT_TRUE(run.result.err.ends_with(
      ":\n"
      "  -allUsers\n    \tInstall native client / extension for all users\n"
      "  -deleteCache\n    \tDelete cache files and logs\n"
      "  -install\n    \tForce install of native client\n"
      "  -installExtension\n    \tInstall extension using alternate distribution method\n"
      "  -uninstall\n    \tUninstall native client\n"
      "  -uninstallExtension\n    \tUninstall extension using alternate distribution method\n"))
      << run.result.err;
  EXPECT_FALSE(fs::exists(installer.layout(false).local_dir));
  EXPECT_FALSE(installer.registry().Exists(false, kHostKey));
}

TEST(Installer, SwitchesThatDoNotInstall) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool installed;
  };
  const std::string usage_start = "Usage of ";
  const Case cases[] = {
      {{"-allUsers"}, "", false},
      {{"-install=false"}, "", false},
      {{"update", "-uninstall"}, "Client install successful\n", true},
  };
  for (const Case& c : cases) {
    Installer installer;
    auto run = installer.Start(c.args);
    EXPECT_EQ(run.result.status, 0) << c.args[0];
    EXPECT_EQ(run.result.err, c.err) << c.args[0];
    EXPECT_EQ(installer.registry().Exists(false, kHostKey), c.installed) << c.args[0];
  }
  Installer installer;
  auto undeclared = installer.Start({"-foo"});
  EXPECT_EQ(undeclared.result.status, 0);
  EXPECT_EQ(undeclared.result.err.rfind("flag provided but not defined: -foo\nUsage of ", 0), 0u)
      << undeclared.result.err;
  EXPECT_TRUE(undeclared.result.err.ends_with("\nClient install successful\n"));
  EXPECT_TRUE(installer.registry().Exists(false, kHostKey));
}

TEST(Installer, ALaunchByAnotherExtensionIsRefusedWithoutReadingInput) {
  Installer installer;
  auto run = installer.Start({"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "-install"},
                             false, Frame(R"({"command":"version","expected":"1"})"));
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.out, "");
  EXPECT_EQ(run.result.err, "");
  auto messages = Messages(run.log);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1],
            "error: A disallowed extension is trying to use the native host: "
            "abcdefghijklmnopabcdefghijklmnop");
  EXPECT_FALSE(installer.registry().Exists(false, kHostKey));
}

TEST(Installer, DeleteCacheKeepsWhatIsNotOurs) {
  Installer installer;
  const std::string cache = installer.home().CacheFolder();
  WriteFile(cache + "/binary/corvadesk-0123.exe", "MZ");
  WriteFile(cache + "/12345/x", "x");
  WriteFile(cache + "/settings", "keep");
  auto run = installer.Start({"-deleteCache"});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "Delete cache successful\n");
  EXPECT_FALSE(fs::exists(cache + "/binary"));
  EXPECT_FALSE(fs::exists(cache + "/12345"));
  EXPECT_EQ(ReadFile(cache + "/settings"), "keep");
  // Windows keeps the run's own open log file (and so its folder); Linux lets it go.
  EXPECT_EQ(fs::exists(cache + "/logs/bootstrap.log"), Host().wine);
  if (Host().wine) {
    EXPECT_TRUE(Contains(Messages(run.log), "info: Delete cache started"));
  }
}

TEST(Installer, TheSameBuildUnderAnotherNameIsPlacedBesideTheFirst) {
  Installer installer;
  const Layout layout = installer.layout(false);
  ASSERT_EQ(installer.Start({"-install"}).result.status, 0);
  const std::string renamed =
      installer.home().path() + "/renamed-build/other-" + layout.BinaryName();
  WriteFile(renamed, ReadFile(Host().host));
  fs::permissions(renamed, fs::perms::owner_all);

  Subprocess::Options options = HostCommand(installer.home(), {{"-install"}, layout.env, ""});
  options.argv[Host().wine ? 1 : 0] = renamed;
  const size_t before = ReadLines(installer.home().LogFile()).size();
  auto run = RunCommand(options, "");
  EXPECT_EQ(run.status, 0) << run.err;
  auto lines = ReadLines(installer.home().LogFile());
  auto messages =
      Messages(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()));
  EXPECT_TRUE(Contains(messages,
                       "info: Install status: binaryStatus: created, manifestStatus: "
                       "updated, installResult: Unchanged registry key " +
                           kHostKey + " with value " + layout.ManifestPath()));
  EXPECT_TRUE(fs::exists(layout.LocalBinary()));
  EXPECT_TRUE(fs::exists(layout.Local(kHostId + "/other-" + layout.BinaryName())));
  auto json = nlohmann::json::parse(ReadFile(layout.LocalManifest()));
  EXPECT_EQ(json["path"], layout.Seen(kHostId + "/other-" + layout.BinaryName()));
}

// The installed host runs for the browser, waiting for its first message, while a newer build
// is installed over it (Windows refuses to replace a running executable in place).
TEST(Installer, ANewBuildReplacesTheRunningHost) {
  Installer installer;
  const Layout layout = installer.layout(false);
  ASSERT_EQ(installer.Start({"-install"}).result.status, 0);
  const size_t installed_lines = ReadLines(installer.home().LogFile()).size();

  // A newer build under the same file name: the same program with bytes appended, which the
  // loader ignores.
  const std::string newer_dir = installer.home().path() + "/newer-build";
  std::string newer_exe = ReadFile(Host().host) + std::string(4096, '\x5a');
  const std::string newer = newer_dir + "/" + layout.BinaryName();
  WriteFile(newer, newer_exe);
  fs::permissions(newer, fs::perms::owner_all);

  TestHome& home = installer.home();
  HostRun browser_run{BrowserLaunchArgs(), {}, ""};
  Subprocess::Options running_options = HostCommand(home, browser_run);
  running_options.argv[Host().wine ? 1 : 0] = layout.LocalBinary();
  Subprocess running = Subprocess::Start(running_options);
  // The running copy has logged its start once its line is there.
  for (int i = 0; i < 200 && ReadLines(home.LogFile()).size() <= installed_lines; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  Subprocess::Options install_options = HostCommand(home, {{"-install"}, layout.env, ""});
  install_options.argv[Host().wine ? 1 : 0] = newer;
  const size_t before = ReadLines(home.LogFile()).size();
  auto install = RunCommand(install_options, "");
  EXPECT_EQ(install.status, 0) << install.err;
  auto lines = ReadLines(home.LogFile());
  auto messages =
      Messages(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()));
  EXPECT_TRUE(Contains(messages,
                       "info: Install status: binaryStatus: updated, manifestStatus: "
                       "unchanged, installResult: Unchanged registry key " +
                           kHostKey + " with value " + layout.ManifestPath()))
      << install.err;
  EXPECT_EQ(ReadFile(layout.LocalBinary()), newer_exe);
  if (Host().wine) {
    const std::string aside = "info: Binary in use at " + layout.BinaryPath() + " moved aside to ";
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.starts_with(aside); }));
  }

  // The old build still runs and answers as before; its end frees what was set aside.
  running.CloseStdin();
  auto ended = running.Wait(std::chrono::seconds(60));
  EXPECT_EQ(ended.status, 1);
  auto again = RunCommand(install_options, "");
  EXPECT_EQ(again.status, 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(layout.Local(kHostId)))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{layout.BinaryName()});
}

}  // namespace
}  // namespace e2e
