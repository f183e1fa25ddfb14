// Feeds arbitrary bytes to the frame readers through a real pipe: they must return whole
// messages, a clean end or an error, and never crash or hold more than what arrived. The relay's
// reader (one buffer for the whole stream, reading past a length) must give back the stream's
// very bytes, frame after frame.
#include <cstring>
#include <thread>

#include "client/helper/nmprotocol/protocol.h"

namespace {

template <typename ReadAll>
void Feed(const unsigned char* data, size_t size, ReadAll read_all) {
  auto pipe = platform::CreatePipe();
  if (!pipe) return;
  std::thread writer([&] {
    (void)platform::WriteAll(pipe->write.Get(), data, size);
    pipe->write.Reset();
  });
  read_all(pipe->read.Get());
  pipe->read.Reset();
  writer.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  Feed(data, size, [&](platform::NativeHandle stream) {
    size_t consumed = 0;
    for (;;) {
      auto message = nmprotocol::ReadMessage(stream);
      if (!message || !message->has_value()) break;
      consumed += 4 + (*message)->size();
      if (consumed > size) __builtin_trap();  // More came out than went in.
    }
  });
  Feed(data, size, [&](platform::NativeHandle stream) {
    nmprotocol::FrameBuffer frame;
    size_t consumed = 0;
    for (;;) {
      auto got = nmprotocol::ReadFrame(stream, frame);
      if (!got || !*got) break;
      const std::string_view bytes = frame.frame();
      if (consumed + bytes.size() > size) __builtin_trap();
      if (std::memcmp(bytes.data(), data + consumed, bytes.size()) != 0) __builtin_trap();
      consumed += bytes.size();
    }
  });
  return 0;
}
