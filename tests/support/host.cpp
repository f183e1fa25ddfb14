#include "tests/support/host.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace fs = std::filesystem;

HostConfig& Host() {
  static HostConfig config;
  return config;
}

namespace {

std::string UserName() {
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  if (struct passwd* pw = getpwuid(getuid())) return pw->pw_name;
  return "root";
}

}  // namespace

std::string WineLoader() { return Host().wine_arch == "win64" ? "/usr/lib/wine/wine64" : "wine"; }

bool HostIsX64() {
  // The machine field follows "PE\0\0", at the offset that the DOS header names.
  static const bool x64 = [] {
    std::ifstream exe(Host().host, std::ios::binary);
    unsigned char dos[64] = {};
    exe.read(reinterpret_cast<char*>(dos), sizeof dos);
    const std::uint32_t pe = dos[60] | dos[61] << 8 | dos[62] << 16 | std::uint32_t{dos[63]} << 24;
    unsigned char header[6] = {};
    exe.seekg(pe);
    exe.read(reinterpret_cast<char*>(header), sizeof header);
    if (!exe || std::string(reinterpret_cast<char*>(header), 4) != std::string("PE\0\0", 4))
      throw std::runtime_error(Host().host + " is not a Windows executable");
    return (header[4] | header[5] << 8) == 0x8664;  // IMAGE_FILE_MACHINE_AMD64
  }();
  return x64;
}

std::string MingwTools() { return HostIsX64() ? "x86_64-w64-mingw32-" : "i686-w64-mingw32-"; }

TestHome::TestHome() {
  if (Host().wine) {
    path_ = Host().wine_prefix + "/drive_c/users/" + UserName();
    fs::remove_all(CacheFolder());
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "corvadesk-home-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  owned_ = true;
}

TestHome::~TestHome() {
  std::error_code ec;
  // Make read-only test folders removable again.
  for (auto it = fs::recursive_directory_iterator(owned_ ? path_ : CacheFolder(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  if (owned_)
    fs::remove_all(path_, ec);
  else
    fs::remove_all(CacheFolder(), ec);
}

std::map<std::string, std::optional<std::string>> TestHome::Environment() const {
  std::map<std::string, std::optional<std::string>> env;
  if (Host().wine) {
    env["WINEPREFIX"] = Host().wine_prefix;
    env["WINEDEBUG"] = "-all";
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  } else {
    env["HOME"] = path_;
  }
  // The suite's own proxy settings must not leak into a run unless a test sets them.
  for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                           "NO_PROXY", "all_proxy", "ALL_PROXY"})
    env[name] = std::nullopt;
  return env;
}

Subprocess::Options HostCommand(const TestHome& home, const HostRun& run) {
  Subprocess::Options options;
  if (Host().wine) options.argv.push_back(WineLoader());
  options.argv.push_back(Host().host);
  options.argv.insert(options.argv.end(), run.args.begin(), run.args.end());
  options.env = home.Environment();
  for (const auto& [name, value] : run.env) options.env[name] = value;
  options.cwd = run.cwd;
  return options;
}

Subprocess StartHost(const TestHome& home, const HostRun& run) {
  return Subprocess::Start(HostCommand(home, run));
}

Subprocess::Result RunHost(const TestHome& home, const HostRun& run, std::string_view input,
                           std::chrono::milliseconds timeout) {
  return RunCommand(HostCommand(home, run), input, timeout);
}

std::vector<std::string> BrowserLaunchArgs() {
  std::vector<std::string> args = {std::string("chrome-extension://") + kAllowedExtension + "/"};
  if (Host().wine) args.push_back("--parent-window=0");
  return args;
}

std::string Frame(std::string_view body) {
  std::string out;
  auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  out += body;
  return out;
}

std::vector<std::string> Frames(std::string_view bytes, std::string* rest) {
  std::vector<std::string> out;
  while (bytes.size() >= 4) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
      n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    if (bytes.size() - 4 < n) break;
    out.emplace_back(bytes.substr(4, n));
    bytes.remove_prefix(4 + n);
  }
  if (rest != nullptr) *rest = std::string(bytes);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

long ProcField(int pid, const std::string& file, const std::string& field) {
  for (const std::string& line : ReadLines("/proc/" + std::to_string(pid) + "/" + file)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

void WriteFile(const std::string& path, std::string_view content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace e2e
