// A client binary of our own, for the tests, the demo and the benchmarks. It speaks frames on
// standard input and output, as a published client binary does:
//
//   the version message          answered with {"version":"<expected>"}
//   {"command":"burst","count":N[,"size":S]}
//                                N messages {"n":i,...}, each S bytes long when S is given
//   {"command":"close"[,"count":N][,"exit":true]}
//                                N messages, then its standard output closes; it still reads
//                                its input to the end, or with "exit" ends at once
//   {"command":"exit","status":N}    ends at once with that status
//   {"command":"crash"}          aborts
//   {"command":"args"}           {"args":[...]}: its arguments after the program name
//   {"command":"env","name":X}   {"env":value} (null when unset)
//   {"command":"cwd"}            {"cwd":"<working folder>"}
//   {"command":"first"}          {"first":"<the first message it received, as text>"}
//   {"command":"stderr","text":T}    writes T to standard error, answers {"stderr":true}
//   {"command":"partial"}        a frame that promises more bytes than follow, then it ends
//   anything else                echoed unchanged (empty messages too)
//
// Messages of 64 KiB or more are never commands: they are echoed without being parsed, so that
// large frames cost only their copying. It ends with status 0 at the end of its input.
//
// With CORVADESK_SAMPLE_DEAF_UNTIL set to a path, it reads nothing until a file lies there (at
// most two minutes), as a client that never reads its input: the test that sets it makes the
// file once it is done, so that the client does not outlive it by much.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "client/command/version/version.h"
#include "client/helper/nmprotocol/protocol.h"
#include "platform/base/stream.h"
#include "platform/process/environ.h"
#include "platform/process/process.h"

namespace {

using Json = nlohmann::json;

constexpr size_t kLargestCommand = 64 * 1024;

bool output_open = true;
std::optional<std::string> first_message;

void send(const std::string& message) {
  if (!output_open) return;
  // A browser side that has gone makes this fail; the end of the input follows.
  (void)nmprotocol::WriteMessage(message, platform::StdOut());
}

std::string numbered(size_t i, size_t size) {
  std::string message = Json{{"n", i}}.dump();
  if (size <= message.size() + 8) return message;
  // {"n":i,"pad":"xxx"} of exactly `size` bytes.
  message.pop_back();
  message += ",\"pad\":\"";
  message.append(size - message.size() - 2, 'x');
  message += "\"}";
  return message;
}

void burst(const Json& command) {
  size_t count = command.value("count", size_t{0});
  size_t size = command.value("size", size_t{0});
  for (size_t i = 0; i < count; ++i) send(numbered(i, size));
}

// Answers one message; false when the message was not a command.
bool handleCommand(const std::string& message) {
  if (message.size() >= kLargestCommand) return false;
  Json command = Json::parse(message, nullptr, false);
  if (!command.is_object() || !command.contains("command") || !command["command"].is_string()) {
    return false;
  }
  const std::string name = command["command"];
  if (name == "version") {
    version::Version v;
    (void)version::DecodeVersion(message, v);
    send(version::EncodeVersionResponse({v.Expected}));
  } else if (name == "burst") {
    burst(command);
  } else if (name == "close") {
    burst(command);
    // The C runtime may hold a copy of the handle of its own (Wine's does), and the reader sees
    // the end only when every copy has gone.
    std::fclose(stdout);
    platform::Close(platform::StdOut());
    output_open = false;
    if (command.value("exit", false)) platform::ExitNow(0);
  } else if (name == "exit") {
    platform::ExitNow(command.value("status", 0));
  } else if (name == "crash") {
    std::abort();
  } else if (name == "args") {
    const auto& all = platform::Arguments();
    Json args = Json::array();
    for (size_t i = 1; i < all.size(); ++i) args.push_back(all[i]);
    send(Json{{"args", args}}.dump());
  } else if (name == "env") {
    auto value = platform::GetEnv(command.value("name", std::string()));
    send(Json{{"env", value ? Json(*value) : Json(nullptr)}}.dump());
  } else if (name == "cwd") {
    std::error_code ec;
    send(Json{{"cwd", std::filesystem::current_path(ec).string()}}.dump());
  } else if (name == "first") {
    send(Json{{"first", first_message.value_or("")}}.dump(-1, ' ', false,
                                                          Json::error_handler_t::replace));
  } else if (name == "stderr") {
    platform::WriteStderr(command.value("text", std::string()));
    send(Json{{"stderr", true}}.dump());
  } else if (name == "partial") {
    // Ten bytes announced, four sent.
    (void)platform::WriteAll(platform::StdOut(), std::string_view("\x0a\0\0\0{\"a\"", 8));
    platform::ExitNow(0);
  } else {
    return false;
  }
  return true;
}

// Waits, without reading, for the file that CORVADESK_SAMPLE_DEAF_UNTIL names.
void waitWhileDeaf() {
  auto until = platform::GetEnv("CORVADESK_SAMPLE_DEAF_UNTIL");
  if (!until) return;
  for (int i = 0; i < 6000; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(*until, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitArguments(argc, argv);
  waitWhileDeaf();
  for (;;) {
    auto read = nmprotocol::ReadMessage(platform::StdIn());
    if (!read) return 1;
    if (!*read) return 0;
    if (!first_message) first_message = **read;
    if (!handleCommand(**read)) send(**read);
  }
}
