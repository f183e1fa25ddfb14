#include "client/helper/nmprotocol/protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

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
        (void)platform::WriteAll(pipe.write.Get(), bytes.data() + i,
                                 std::min(step, bytes.size() - i));
        if (chunk != 0) std::this_thread::yield();
      }
      pipe.write.Reset();
    });
  }
  ~FedPipe() { writer.join(); }
  platform::NativeHandle Read() const { return pipe.read.Get(); }
};

// Both readers, seen the same way: ReadMessage, and ReadFrame into one buffer used for every
// frame of the stream.
struct Reader {
  const char* name;
  std::function<Expected<std::optional<std::string>>(platform::NativeHandle)> read;
};
std::vector<Reader> Readers() {
  auto frame = std::make_shared<FrameBuffer>();
  return {{"ReadMessage", [](platform::NativeHandle h) { return ReadMessage(h); }},
          {"ReadFrame", [frame](platform::NativeHandle h) -> Expected<std::optional<std::string>> {
             auto got = ReadFrame(h, *frame);
             if (!got) return Fail(got.error());
             if (!*got) return std::optional<std::string>();
             return std::optional<std::string>(std::string(frame->body()));
           }}};
}

// Everything that arrives on `handle` until its end.
std::string ReadAll(platform::NativeHandle handle) {
  std::string all;
  char buffer[65536];
  for (;;) {
    auto n = platform::Read(handle, buffer, sizeof buffer);
    if (!n || *n == 0) return all;
    all.append(buffer, *n);
  }
}

TEST(ReadMessage, TellsEndOfStreamFromEmptyMessageAndBrokenFrames) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> messages;  // Read in order before the end.
    const char* error;                  // The error at the end; nullptr: a clean end.
  };
  const Case cases[] = {
      {"empty stream", "", {}, nullptr},
      {"one empty message", Frame(0, ""), {""}, nullptr},
      {"empty object", Frame(2, "{}"), {"{}"}, nullptr},
      {"two frames back to back", Frame(1, "a") + Frame(3, "bcd"), {"a", "bcd"}, nullptr},
      {"length cut after 1 byte",
       std::string("\x02", 1),
       {},
       "unexpected end of stream inside a frame length (1 of 4 bytes)"},
      {"length cut after 2 bytes",
       std::string("\x02\x00", 2),
       {},
       "unexpected end of stream inside a frame length (2 of 4 bytes)"},
      {"length cut after 3 bytes",
       std::string("\x02\x00\x00", 3),
       {},
       "unexpected end of stream inside a frame length (3 of 4 bytes)"},
      {"second length cut after 3 bytes",
       Frame(1, "a") + std::string("\x01\x00\x00", 3),
       {"a"},
       "unexpected end of stream inside a frame length (3 of 4 bytes)"},
      {"no body at all",
       Frame(3, ""),
       {},
       "unexpected end of stream inside a message (0 of 3 bytes)"},
      {"body cut short",
       Frame(10, "abcd"),
       {},
       "unexpected end of stream inside a message (4 of 10 bytes)"},
      {"body one byte short",
       Frame(5, "abcd"),
       {},
       "unexpected end of stream inside a message (4 of 5 bytes)"},
      {"second frame cut short",
       Frame(1, "a") + Frame(5, "xy"),
       {"a"},
       "unexpected end of stream inside a message (2 of 5 bytes)"},
  };
  for (const Reader& reader : Readers())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
      FedPipe fed(c.input);
      for (const std::string& expected : c.messages) {
        auto got = reader.read(fed.Read());
        ASSERT_TRUE(got.has_value()) << got.error().text;
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ(**got, expected);
      }
      auto last = reader.read(fed.Read());
      if (c.error) {
        ASSERT_FALSE(last.has_value());
        EXPECT_EQ(last.error().text, c.error);
      } else {
        ASSERT_TRUE(last.has_value()) << last.error().text;
        EXPECT_FALSE(last->has_value());
      }
    }
}

TEST(ReadMessage, ReturnsBodyDeliveredInPiecesWhole) {
  // 9 MiB: past the first allocation of a body, so the buffer grows twice while it fills.
  std::string body(9 << 20, 'x');
  for (size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);
  for (const Reader& reader : Readers()) {
    SCOPED_TRACE(reader.name);
    FedPipe fed(Frame(static_cast<std::uint32_t>(body.size()), body), 40093);
    auto got = reader.read(fed.Read());
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_TRUE(**got == body);
  }
}

TEST(ReadFrame, PassesFramesOfEverySizeOnUnchangedThroughOneBuffer) {
  // Sizes around the buffer's first allocation and past its initial body size, in an order that
  // makes it grow, be given back and grow again; the frames come in pieces.
  std::string input;
  int count = 0;
  for (size_t size : {size_t{20}, size_t{0}, size_t{65533}, size_t{65537}, size_t{5 << 20},
                      size_t{3}, size_t{1 << 20}, size_t{(4 << 20) + 1}, size_t{1 << 20}}) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 31 + count);
    input += Frame(static_cast<std::uint32_t>(size), body);
    ++count;
  }
  FedPipe fed(input, 100003);
  auto out = platform::CreatePipe();
  ASSERT_TRUE(out.has_value());
  std::string passed;
  std::thread drain([&] { passed = ReadAll(out->read.Get()); });
  FrameBuffer frame;
  int frames = 0;
  for (;;) {
    auto got = ReadFrame(fed.Read(), frame);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    if (!*got) break;
    ASSERT_TRUE(WriteFrame(frame, out->write.Get()).has_value());
    ++frames;
  }
  out->write.Reset();
  drain.join();
  EXPECT_EQ(frames, count);
  EXPECT_TRUE(passed == input) << passed.size() << " bytes passed of " << input.size();
}

TEST(ReadMessage, HugeAnnouncedLengthWithoutBodyFailsWithoutHoldingIt) {
  // 0xfffffff0 bytes announced, 5 sent: a 64-bit reader fails at the end of the stream, a
  // 32-bit one refuses the length at once. Neither allocates the announced size.
  for (const Reader& reader : Readers()) {
    SCOPED_TRACE(reader.name);
    FedPipe fed(Frame(0xfffffff0u, "hello"));
    auto got = reader.read(fed.Read());
    ASSERT_FALSE(got.has_value());
    const std::string& text = got.error().text;
    EXPECT_TRUE(text.find("end of stream") != std::string::npos ||
                text.find("more than this process can hold") != std::string::npos)
        << text;
  }
}

TEST(WriteMessage, WritesLengthThenBody) {
  struct Case {
    std::string body;
    std::string header;
  };
  // The last is larger than a pipe's buffer: the pipe takes it in several parts.
  const Case cases[] = {{"", std::string("\0\0\0\0", 4)},
                        {std::string(300, 'm'), std::string("\x2c\x01\0\0", 4)},
                        {std::string((3 << 20) + 5, 'z'), std::string("\x05\0\x30\0", 4)}};
  for (const Case& c : cases) {
    auto pipe = platform::CreatePipe();
    ASSERT_TRUE(pipe.has_value());
    std::string all;
    std::thread drain([&] { all = ReadAll(pipe->read.Get()); });
    EXPECT_TRUE(WriteMessage(c.body, pipe->write.Get()).has_value());
    pipe->write.Reset();
    drain.join();
    EXPECT_TRUE(all == c.header + c.body) << all.size() << " bytes";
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
  // The second writer passes on a frame it read, as the relay does.
  FrameBuffer relayed;
  {
    FedPipe fed(Frame(static_cast<std::uint32_t>(b.size()), b));
    ASSERT_TRUE(ReadFrame(fed.Read(), relayed).value_or(false));
  }
  std::thread reader_thread;
  std::vector<std::string> got;
  reader_thread = std::thread([&] {
    for (;;) {
      auto m = ReadMessage(pipe->read.Get());
      if (!m || !m->has_value()) break;
      got.push_back(std::move(**m));
    }
  });
  std::thread wa([&] {
    for (int i = 0; i < kPerWriter; ++i) (void)WriteMessage(a, pipe->write.Get());
  });
  std::thread wb([&] {
    for (int i = 0; i < kPerWriter; ++i) (void)WriteFrame(relayed, pipe->write.Get());
  });
  wa.join();
  wb.join();
  pipe->write.Reset();
  reader_thread.join();
  ASSERT_EQ(got.size(), 2u * kPerWriter);
  for (const auto& m : got) EXPECT_TRUE(m == a || m == b);
}

}  // namespace
}  // namespace nmprotocol
