#include "client/helper/nhinstall/install.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "client/helper/log/log.h"
#include "client/helper/nhinstall/client_install.h"
#include "platform/process.h"
#include "platform/stream.h"

namespace nhinstall {
namespace {

constexpr std::string_view kOriginPrefix = "chrome-extension://";

// A boolean switch value, in the words that scripts use.
std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view word : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == word) return true;
  }
  for (std::string_view word : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == word) return false;
  }
  return std::nullopt;
}

// The code point of the UTF-8 sequence at the start of `text` and its length, or length 0 when
// the bytes there are not valid UTF-8.
std::pair<char32_t, size_t> decodeRune(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  size_t n = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc2 ? 2 : 0;
  if (n == 0 || b0 > 0xf4 || text.size() < n) return {0, 0};
  char32_t r = b0 & (0x7f >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {0, 0};
    r = (r << 6) | (byte(i) & 0x3f);
  }
  if ((n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > 0x10ffff)) ||
      (r >= 0xd800 && r <= 0xdfff))
    return {0, 0};
  return {r, n};
}

// Characters outside ASCII that print as nothing visible, which a quoted text escapes.
bool invisible(char32_t r) {
  return (r >= 0x80 && r <= 0xa0) || r == 0xad || r == 0x2028 || r == 0x2029 || r == 0xfeff ||
         r == 0xfffe || r == 0xffff;
}

// A text as one line: each line break becomes a space.
std::string oneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

// Writes the message of a fatal entry to standard error while it is on, so that a person or
// script running the installer sees why it ended, not only the log file.
class FatalToStderr : public logging::Hook {
 public:
  std::vector<logging::Level> Levels() const override { return {logging::Level::kFatal}; }
  std::optional<::Error> Fire(const logging::Entry& entry) override {
    if (on) platform::WriteStderr(oneLine(entry.message) + "\n");
    return std::nullopt;
  }
  bool on = true;  // Off once the run turns out to be the browser's.
};

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  char buffer[16];
  while (!text.empty()) {
    auto [r, n] = decodeRune(text);
    if (n == 0) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(text[0]));
      out += buffer;
      text.remove_prefix(1);
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r >= 0x20 && r < 0x7f) {
      out += static_cast<char>(r);
    } else if (r >= 0x80 && !invisible(r)) {
      out.append(text.substr(0, n));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x80)
            std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(r));
          else
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(r));
          out += buffer;
      }
    }
    text.remove_prefix(n);
  }
  return out + "\"";
}

FlagSet::FlagSet(std::string name, Writer output)
    : name_(std::move(name)), output_(std::move(output)) {}

void FlagSet::Bool(const std::string& name, const std::string& usage) {
  flags_[name] = Flag{usage, false};
}

bool FlagSet::Get(const std::string& name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.value;
}

void FlagSet::Set(const std::string& name, bool value) {
  if (auto it = flags_.find(name); it != flags_.end()) it->second.value = value;
}

std::string FlagSet::Usage() const {
  std::string text = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) text += "  -" + name + "\n    \t" + flag.usage + "\n";
  return text;
}

void FlagSet::fail(const std::string& complaint) {
  output_(complaint + "\n");
  PrintUsage();
}

bool FlagSet::Parse(const std::vector<std::string>& args) {
  auto it = args.begin();
  for (;;) {
    switch (parseOne(it, args.end())) {
      case Step::kSwitch:
        continue;
      case Step::kDone:
        return true;
      case Step::kFailed:
        return false;
    }
  }
}

FlagSet::Step FlagSet::parseOne(std::vector<std::string>::const_iterator& it,
                                std::vector<std::string>::const_iterator end) {
  if (it == end) return Step::kDone;
  const std::string& arg = *it;
  if (arg.size() < 2 || arg[0] != '-') return Step::kDone;
  size_t hyphens = 1;
  if (arg[1] == '-') {
    hyphens = 2;
    if (arg.size() == 2) {  // "--" ends the switches.
      ++it;
      return Step::kDone;
    }
  }
  std::string name = arg.substr(hyphens);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    fail("bad flag syntax: " + arg);
    return Step::kFailed;
  }
  ++it;
  std::optional<std::string> value;
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
  }
  auto flag = flags_.find(name);
  if (flag == flags_.end()) {
    if (name == "help" || name == "h") {
      PrintUsage();
      return Step::kFailed;
    }
    fail("flag provided but not defined: -" + name);
    return Step::kFailed;
  }
  bool on = true;
  if (value) {
    auto parsed = parseBool(*value);
    if (!parsed) {
      fail("invalid boolean value " + Quote(*value) + " for -" + name + ": parse error");
      return Step::kFailed;
    }
    on = *parsed;
  }
  flag->second.value = on;
  given_[name] = true;
  return Step::kSwitch;
}

std::string getLaunchedFromExtension(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (!arg.starts_with(kOriginPrefix)) continue;
    std::string_view id = std::string_view(arg).substr(kOriginPrefix.size());
    while (!id.empty() && id.front() == '/') id.remove_prefix(1);
    while (!id.empty() && id.back() == '/') id.remove_suffix(1);
    return std::string(id);
  }
  return "";
}

std::string getLaunchedFromExtension() { return getLaunchedFromExtension(platform::Arguments()); }

Decision checkArgs(const std::vector<std::string>& args, const std::string& allowed_extension_id,
                   const ActionsFor& actions_for, const Writer& output) {
  FlagSet flags(args.empty() ? "" : args[0], output);
  flags.Bool("install", "Force install of native client");
  flags.Bool("uninstall", "Uninstall native client");
  flags.Bool("deleteCache", "Delete cache files and logs");
  flags.Bool("installExtension", "Install extension using alternate distribution method");
  flags.Bool("uninstallExtension", "Uninstall extension using alternate distribution method");
  flags.Bool("allUsers", "Install native client / extension for all users");
  // A bad switch has been complained about; the ones before it still count.
  (void)flags.Parse(args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end()));

  if ((flags.Get("install") && flags.Get("uninstall")) ||
      (flags.Get("installExtension") && flags.Get("uninstallExtension"))) {
    output("Cannot have both an install an uninstall flag");
    flags.PrintUsage();
    return Decision::kConflict;
  }

  const Actions actions = actions_for(flags.Get("allUsers"));

  const std::string extension = getLaunchedFromExtension(args);
  if (!extension.empty()) {
    if (extension == allowed_extension_id) return Decision::kMessaging;
    logging::Error("A disallowed extension is trying to use the native host: " + extension);
    return Decision::kActed;
  }
  logging::Info("The client was not launched from a Chrome extension");

  if (flags.NFlag() == 0) flags.Set("install", true);

  struct Step {
    const char* flag;
    const char* started;
    const Action* action;
    const char* done;
    const char* failed;
  };
  const Step steps[] = {
      {"uninstall", "Client uninstall started", &actions.uninstall, "Client uninstall successful\n",
       "Client uninstall failed: "},
      {"uninstallExtension", "Extension uninstall started", &actions.uninstallExtension,
       "Extension uninstall successful\n", "Extension uninstall failed: "},
      {"deleteCache", "Delete cache started", &actions.deleteCache, "Delete cache successful\n",
       "Delete cache failed: "},
      {"install", "Client install started", &actions.install, "Client install successful\n",
       "Client install failed: "},
      {"installExtension", "Extensions install started", &actions.installExtension,
       "Extension install successful\n", "Extension install failed: "},
  };
  Decision decision = Decision::kActed;
  for (const Step& step : steps) {
    if (!flags.Get(step.flag)) continue;
    logging::Info(step.started);
    const Failures failures = *step.action ? (*step.action)() : Failures{};
    if (failures.empty()) {
      output(step.done);
      continue;
    }
    std::string line = step.failed;
    for (size_t i = 0; i < failures.size(); ++i)
      line += (i == 0 ? "" : "; ") + oneLine(failures[i]);
    output(line + "\n");
    decision = Decision::kFailed;
  }
  return decision;
}

bool CheckArgs(const std::string& native_host_id, const std::string& allowed_extension_id,
               const std::string& cache_folder_path) {
  auto fatal_to_stderr = std::make_shared<FatalToStderr>();
  logging::AddHook(fatal_to_stderr);
  // An empty install folder selects the default one.
  std::optional<nativeHostDefinition> target;
  auto only = [](std::string failure) {
    return failure.empty() ? Failures{} : Failures{std::move(failure)};
  };
  auto actions_for = [&](bool all_users) {
    target = nativeHostDefinition{native_host_id, allowed_extension_id, "", all_users};
    return Actions{
        [&] { return target->launchClientUninstall(); },
        [&] {
          std::string failure;
          (void)target->launchExtensionUninstall(&failure);
          return only(failure);
        },
        [&] {
          std::string failure;
          target->deleteCache(cache_folder_path, &failure);
          return only(failure);
        },
        [&] { return target->launchClientInstall().failures; },
        [&] {
          std::string failure;
          (void)target->launchExtensionInstall(&failure);
          return only(failure);
        },
    };
  };
  Decision decision = checkArgs(platform::Arguments(), allowed_extension_id, actions_for,
                                [](std::string_view text) { platform::WriteStderr(text); });
  fatal_to_stderr->on = false;
  if (decision == Decision::kConflict || decision == Decision::kFailed)
    platform::ExitNow(kInstallerFailureStatus);
  return decision != Decision::kMessaging;
}

}  // namespace nhinstall
