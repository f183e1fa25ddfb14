// The local file cache's text work, measured side by side:
//   - CheckFilename on ordinary names, and on names with long runs of forbidden characters or
//     full stops, against the same patterns in std::regex's default (backtracking) matcher;
//   - snapshot writing and reading against nlohmann::json's own dump and parse of the same text.
// Figures and ratios only; nothing passes or fails.
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "client/context/drive_file_json.h"
#include "client/helper/filenames/filenames.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per call of `work`, over at least `min_seconds`.
double PerCall(const std::function<void()>& work, double min_seconds = 0.3) {
  size_t calls = 0;
  auto start = Clock::now();
  double elapsed = 0;
  do {
    work();
    ++calls;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < min_seconds);
  return elapsed / static_cast<double>(calls);
}

// The three steps with the default matcher, as a plain reading of the patterns would write them.
std::string BacktrackingCheckFilename(const std::string& name) {
  static const std::regex forbidden(R"(["*/:<>?\\|]+)");
  static const std::regex trailing(R"([. ]+$)");
  static const std::regex reserved(R"(CON|PRN|AUX|NUL|(COM|LPT)[1-9])", std::regex::icase);
  std::string safe = std::regex_replace(name, forbidden, "_");
  safe = std::regex_replace(safe, trailing, "_");
  return std::regex_search(safe, reserved) ? "_" + safe : safe;
}

context::DriveFile SampleRecord() {
  context::DriveFile f;
  f.id = "1AbC_dEf-123";
  f.name = "Quarterly report <draft> & notes.pdf";
  f.mimeType = "application/pdf";
  f.md5Checksum = "d41d8cd98f00b204e9800998ecf8427e";
  f.modifiedTime = "2018-01-02T03:04:05.6Z";
  f.size = 123456789;
  f.parents = {"root"};
  f.appProperties = {{"b", "2"}, {"a", "1"}};
  context::User owner{"Ann Example", "ann@example.com", "drive#user", true,
                      "0123",        "https://x/p.png"};
  f.owners = {owner, owner};
  f.capabilities = context::Capabilities{true, true, true, true, true, true, true, true,
                                         true, true, true, true, true, true, true, true};
  context::ImageMediaMetadata image;
  image.aperture = 2.8;
  image.exposureTime = 1.5e-7;
  image.width = 4000;
  image.height = 3000;
  image.location = context::Location{12.5, 48.1372, 11.5756};
  f.imageMediaMetadata = image;
  return f;
}

}  // namespace

int main() {
  std::printf("CheckFilename, ordinary names\n");
  const std::string ordinary[] = {"Quarterly report 2024.pdf", "Q1/Q2 report", "Icon.png",
                                  "notes. . ."};
  double ours = PerCall([&] {
                  for (const auto& name : ordinary) (void)filenames::CheckFilename(name);
                }) /
                std::size(ordinary);
  double backtracking = PerCall([&] {
                          for (const auto& name : ordinary) (void)BacktrackingCheckFilename(name);
                        }) /
                        std::size(ordinary);
  std::printf("  ours %.2f us/name, default matcher %.2f us/name, ratio %.2f\n", ours * 1e6,
              backtracking * 1e6, ours / backtracking);

  std::printf("CheckFilename, a run of n full stops inside the name (\"a....b\")\n");
  for (size_t n : {1000, 3000, 10000}) {
    std::string name = "a" + std::string(n, '.') + "b";
    double a = PerCall([&] { (void)filenames::CheckFilename(name); }, 0.1);
    double b = PerCall([&] { (void)BacktrackingCheckFilename(name); }, 0.1);
    std::printf("  n=%6zu: ours %9.3f ms, default matcher %9.3f ms, ratio %.4f\n", n, a * 1e3,
                b * 1e3, a / b);
  }
  std::printf(
      "  n=200000 forbidden characters in a row: ours %.3f ms (the default matcher runs out of "
      "stack at about 100000)\n",
      PerCall([] { (void)filenames::CheckFilename(std::string(200000, ':')); }, 0.1) * 1e3);

  std::printf("Snapshot of one record\n");
  const context::DriveFile record = SampleRecord();
  const std::string text = context::EncodeDriveFile(record).value();
  const nlohmann::json parsed = nlohmann::json::parse(text);
  double encode = PerCall([&] { (void)context::EncodeDriveFile(record); });
  double dump = PerCall([&] { (void)parsed.dump(); });
  double decode = PerCall([&] {
    context::DriveFile f;
    (void)context::DecodeDriveFile(text, f);
  });
  double parse = PerCall([&] {
    nlohmann::json document = nlohmann::json::parse(text);
    (void)document;
  });
  std::printf("  %zu bytes\n", text.size());
  std::printf("  write: ours %.2f us, nlohmann dump %.2f us, ratio %.2f\n", encode * 1e6,
              dump * 1e6, encode / dump);
  std::printf("  read:  ours %.2f us, nlohmann parse %.2f us, ratio %.2f\n", decode * 1e6,
              parse * 1e6, decode / parse);
  return 0;
}
