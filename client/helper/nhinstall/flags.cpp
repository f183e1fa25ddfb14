#include "client/helper/nhinstall/flags.h"

#include <optional>

#include "client/helper/log/log.h"
#include "client/helper/nhinstall/quote.h"

namespace nhinstall {
namespace {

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

}  // namespace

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
    fail("bad flag syntax: " + logging::Shorten(arg));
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
    fail("flag provided but not defined: -" + logging::Shorten(name));
    return Step::kFailed;
  }
  bool on = true;
  if (value) {
    auto parsed = parseBool(*value);
    if (!parsed) {
      fail("invalid boolean value " + Quote(logging::Shorten(*value)) + " for -" + name +
           ": parse error");
      return Step::kFailed;
    }
    on = *parsed;
  }
  flag->second.value = on;
  given_[name] = true;
  return Step::kSwitch;
}

}  // namespace nhinstall
