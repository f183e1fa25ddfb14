// Child processes for the end-to-end suite: the program under test (natively or under Wine),
// the sample client binary, and the reference tools of the benchmarks.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A started child with pipes on its standard input, output and error.
// Threading: one test thread drives it.
class Subprocess {
 public:
  struct Options {
    std::vector<std::string> argv;                          // argv[0] is looked up on PATH.
    std::map<std::string, std::optional<std::string>> env;  // Set (or, with nullopt, removed).
    std::string cwd;                                        // Empty: the suite's own.
    bool capture_stderr = true;                             // Otherwise inherited.
  };

  static Subprocess Start(const Options& options);
  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&&) = delete;
  ~Subprocess();

  int pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }

  // Writes to the child's standard input; false when it no longer accepts data.
  bool Write(std::string_view bytes);
  void CloseStdin();

  // Reads exactly n bytes of standard output, or fewer at its end or after the deadline.
  std::string ReadStdout(size_t n, std::chrono::milliseconds timeout);

  // Collects the rest of standard output and error and the exit status (kill after the
  // deadline). Status is the exit code, or 128 + signal.
  struct Result {
    int status = -1;
    std::string out;
    std::string err;
    bool timed_out = false;
  };
  Result Wait(std::chrono::milliseconds timeout);

  void Kill(int signal = 9);

 private:
  Subprocess() = default;
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string err_text_;  // Standard error read so far.
  bool reaped_ = false;
  int status_ = -1;
};

// Runs a command to its end with the given input on standard input.
Subprocess::Result RunCommand(const Subprocess::Options& options, std::string_view input,
                              std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace e2e
