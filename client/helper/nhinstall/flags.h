// The installer's switch parser: boolean switches in the syntax that installer scripts already
// use. It reads and complains; what the switches mean is install.h's business.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nhinstall {

// Where complaints and usage text go: standard error, or a test's buffer.
using Writer = std::function<void(std::string_view)>;

// A set of boolean switches, read from a command line: -name or --name, optionally =value;
// reading stops at the first argument that is not a switch, at a lone "-", and after a lone "--".
// Threading: one task at a time.
class FlagSet {
 public:
  // `name` is shown in the usage text (the program as it was invoked).
  FlagSet(std::string name, Writer output);

  // Declares a switch, false unless given.
  void Bool(const std::string& name, const std::string& usage);

  // Reads the arguments after the program name. A bad argument (or -h, -help) writes its
  // complaint and the usage text and stops the reading; false is returned then, and the
  // switches recorded before it stay.
  bool Parse(const std::vector<std::string>& args);

  bool Get(const std::string& name) const;
  void Set(const std::string& name, bool value);
  // How many declared switches the command line gave, whatever their values.
  size_t NFlag() const { return given_.size(); }

  // "Usage of <name>:" and every switch with its usage, in alphabetical order.
  std::string Usage() const;
  void PrintUsage() const { output_(Usage()); }

 private:
  struct Flag {
    std::string usage;
    bool value = false;
  };
  enum class Step { kSwitch, kDone, kFailed };
  Step parseOne(std::vector<std::string>::const_iterator& it,
                std::vector<std::string>::const_iterator end);
  void fail(const std::string& complaint);

  std::string name_;                   // Shown in the usage text.
  Writer output_;                      // Complaints and usage text.
  std::map<std::string, Flag> flags_;  // Declared switches, kept in name order for the usage.
  std::map<std::string, bool> given_;  // Names given on the command line.
};

}  // namespace nhinstall
