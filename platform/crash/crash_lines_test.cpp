#include "platform/crash/crash_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// Where the writer's raw writes go in these tests.
std::string written;
void collect(const char* text, std::size_t size) { written.append(text, size); }

TEST(CrashLines, WhatTheHandlerWritesIsReadBackAsWritten) {
  const CrashMarkers markers = CrashMarkersFor("TOKEN");
  EXPECT_EQ(markers.begin, "TOKEN crash ");
  EXPECT_EQ(markers.frame, "TOKEN frame ");
  EXPECT_EQ(markers.end, "TOKEN end");

  written.clear();
  CrashLineWriter out(markers, collect);
  out.Begin("SIGSEGV");
  out.Text("Fatal signal SIGSEGV (segmentation violation) at address ");
  out.Hex(0);
  out.EndLine();
  out.Frame("/opt/app/corvadesk-host", true, "_ZN7bugsnag9WriteStopEv", 0x1234);
  out.Frame("C:\\windows\\system32\\kernel32.dll", false, nullptr, 0xabc);
  out.Frame("", false, nullptr, 0);
  out.End();
  EXPECT_EQ(written,
            "TOKEN crash SIGSEGV\n"
            "Fatal signal SIGSEGV (segmentation violation) at address 0x0\n"
            "TOKEN frame corvadesk-host\t0\t1\t_ZN7bugsnag9WriteStopEv\n"
            "TOKEN frame kernel32.dll\t0\t0\t0xabc\n"
            "TOKEN frame \t0\t0\t0x0\n"
            "TOKEN end\n");

  struct Case {
    std::string fields;  // After the frame marker, without the line feed.
    StackFrame frame;
  };
  const Case cases[] = {
      {"/opt/app/corvadesk-host\t0\t1\t_ZN7bugsnag9WriteStopEv",
       {"/opt/app/corvadesk-host", 0, "bugsnag::WriteStop()", true}},
      {"C:\\windows\\system32\\kernel32.dll\t0\t0\t0xabc",
       {"C:\\windows\\system32\\kernel32.dll", 0, "0xabc", false}},
      {"\t0\t0\t0x0", {"", 0, "0x0", false}},
      {"client/x.cpp\t42\t1\tvoid f(int)\twith a tab",
       {"client/x.cpp", 42, "void f(int)\twith a tab", true}},
      {"cut short", {"cut short", 0, "", false}},
  };
  for (const Case& c : cases) {
    StackFrame parsed = ParseCrashFrame(c.fields);
    EXPECT_EQ(parsed.file, c.frame.file) << c.fields;
    EXPECT_EQ(parsed.line, c.frame.line) << c.fields;
    EXPECT_EQ(parsed.method, c.frame.method) << c.fields;
    EXPECT_EQ(parsed.in_project, c.frame.in_project) << c.fields;
  }
}

TEST(CrashLines, AKnownFrameGoesOutAndComesBackWhole) {
  const StackFrame frames[] = {
      {"client/helper/stop/stop.cpp", 17, "stop::AtOnce(int)", true},
      {"/lib/x86_64-linux-gnu/libc.so.6", 0, "0x29d90", false},
  };
  for (const StackFrame& frame : frames) {
    const std::string line = CrashFrameLine("T frame ", frame);
    ASSERT_EQ(line.rfind("T frame ", 0), 0u);
    StackFrame back = ParseCrashFrame(std::string_view(line).substr(8));
    EXPECT_EQ(back.file, frame.file);
    EXPECT_EQ(back.line, frame.line);
    EXPECT_EQ(back.method, frame.method);
    EXPECT_EQ(back.in_project, frame.in_project);
  }
}

TEST(CrashLines, HexNumbersHaveAtLeastTheirDigits) {
  const CrashMarkers markers = CrashMarkersFor("T");
  written.clear();
  CrashLineWriter out(markers, collect);
  out.Hex(0xc0000005, 8);
  out.Text(" ");
  out.Hex(0x5, 8);
  out.Text(" ");
  out.Hex(UINTPTR_MAX);
  EXPECT_EQ(written, "0xc0000005 0x00000005 0x" + std::string(2 * sizeof(std::uintptr_t), 'f'));
}

}  // namespace
}  // namespace platform
