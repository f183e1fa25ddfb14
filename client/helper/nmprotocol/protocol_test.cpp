#include "client/helper/nmprotocol/protocol.h"

#include <gtest/gtest.h>

#include <thread>

namespace nmprotocol {
namespace {

std::string Frame(std::uint32_t n, std::string_view body) {
  std::string out;
  out += static_cast<char>(n & 0xff);
  out += static_cast<char>((n >> 8) & 0xff);
  out += static_cast<char>((n >> 16) & 0xff);
  out += static_cast<char>((n >> 24) & 0xff);
  out += body;
  return out;
}

// A pipe whose write end is fed `bytes` by a thread and then closed.
struct FedPipe {
  platform::Pipe pipe;
  std::thread writer;

  explicit FedPipe(std::string bytes, size_t chunk = 0) : pipe(std::move(*platform::CreatePipe())) {
    writer = std::thread([this, bytes = std::move(bytes), chunk] {
      size_t step = chunk == 0 ? bytes.size() : chunk;
      for (size_t i = 0; i < bytes.size(); i += step) {
        (void)platform::WriteAll(pipe.write.Get(), bytes.data() + i, std::min(step, bytes.size() - i));
        if (chunk != 0) std::this_thread::yield();
      }
      pipe.write.Reset();
    });
  }
  ~FedPipe() { writer.join(); }
  platform::NativeHandle Read() const { return pipe.read.Get(); }
};

TEST(ReadMessage, TellsEndOfStreamFromEmptyMessageAndBrokenFrames) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> messages;  // Read in order before the end.
    bool error_at_end;
  };
  const Case cases[] = {
      {"empty stream", "", {}, false},
      {"one empty message", Frame(0, ""), {""}, false},
      {"empty object", Frame(2, "{}"), {"{}"}, false},
      {"two frames back to back", Frame(1, "a") + Frame(3, "bcd"), {"a", "bcd"}, false},
      {"length cut after 2 bytes", std::string("\x02\x00", 2), {}, true},
      {"body cut short", Frame(10, "abcd"), {}, true},
      {"second frame cut short", Frame(1, "a") + Frame(5, "xy"), {"a"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FedPipe fed(c.input);
    for (const std::string& expected : c.messages) {
      auto got = ReadMessage(fed.Read());
      ASSERT_TRUE(got.has_value()) << got.error().text;
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ(**got, expected);
    }
    auto last = ReadMessage(fed.Read());
    if (c.error_at_end) {
      EXPECT_FALSE(last.has_value());
    } else {
      ASSERT_TRUE(last.has_value()) << last.error().text;
      EXPECT_FALSE(last->has_value());
    }
  }
}

TEST(ReadMessage, ReturnsBodyDeliveredInPiecesWhole) {
  std::string body(3 << 20, 'x');
  for (size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);
  FedPipe fed(Frame(static_cast<std::uint32_t>(body.size()), body), 4093);
  auto got = ReadMessage(fed.Read());
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, body);
}

TEST(ReadMessage, HugeAnnouncedLengthWithoutBodyFailsWithoutHoldingIt) {
  // 0xfffffff0 bytes announced, 5 sent: a 64-bit reader fails at the end of the stream, a
  // 32-bit one refuses the length at once. Neither allocates the announced size.
  FedPipe fed(Frame(0xfffffff0u, "hello"));
  auto got = ReadMessage(fed.Read());
  ASSERT_FALSE(got.has_value());
  const std::string& text = got.error().text;
  EXPECT_TRUE(text.find("end of stream") != std::string::npos ||
              text.find("more than this process can hold") != std::string::npos)
      << text;
}

TEST(WriteMessage, WritesLengthThenBody) {
  struct Case {
    std::string body;
    std::string header;
  };
  const Case cases[] = {{"", std::string("\0\0\0\0", 4)},
                        {std::string(300, 'm'), std::string("\x2c\x01\0\0", 4)}};
  for (const Case& c : cases) {
    auto pipe = platform::CreatePipe();
    ASSERT_TRUE(pipe.has_value());
    ASSERT_TRUE(WriteMessage(c.body, pipe->write.Get()).has_value());
    pipe->write.Reset();
    std::string all;
    char buffer[1024];
    for (;;) {
      auto n = platform::Read(pipe->read.Get(), buffer, sizeof buffer);
      ASSERT_TRUE(n.has_value());
      if (*n == 0) break;
      all.append(buffer, *n);
    }
    EXPECT_EQ(all, c.header + c.body);
  }
}

TEST(WriteMessage, FailsWhenReaderIsGone) {
  auto pipe = platform::CreatePipe();
  ASSERT_TRUE(pipe.has_value());
  pipe->read.Reset();
  EXPECT_FALSE(WriteMessage("{}", pipe->write.Get()).has_value());
}

TEST(WriteMessage, ConcurrentWritersNeverInterleaveFrames) {
  auto pipe = platform::CreatePipe();
  ASSERT_TRUE(pipe.has_value());
  constexpr int kPerWriter = 200;
  std::string a(5000, 'a');
  std::string b(7000, 'b');
  std::thread reader_thread;
  std::vector<std::string> got;
  reader_thread = std::thread([&] {
    for (;;) {
      auto m = ReadMessage(pipe->read.Get());
      if (!m || !m->has_value()) break;
      got.push_back(std::move(**m));
    }
  });
  std::thread wa([&] { for (int i = 0; i < kPerWriter; ++i) (void)WriteMessage(a, pipe->write.Get()); });
  std::thread wb([&] { for (int i = 0; i < kPerWriter; ++i) (void)WriteMessage(b, pipe->write.Get()); });
  wa.join();
  wb.join();
  pipe->write.Reset();
  reader_thread.join();
  ASSERT_EQ(got.size(), 2u * kPerWriter);
  for (const auto& m : got) EXPECT_TRUE(m == a || m == b);
}

}  // namespace
}  // namespace nmprotocol
