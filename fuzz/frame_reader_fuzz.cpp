// Feeds arbitrary bytes to the frame reader through a real pipe: it must return whole
// messages, a clean end or an error, and never crash or hold more than what arrived.
#include <thread>

#include "client/helper/nmprotocol/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  auto pipe = platform::CreatePipe();
  if (!pipe) return 0;
  std::thread writer([&] {
    (void)platform::WriteAll(pipe->write.Get(), data, size);
    pipe->write.Reset();
  });
  size_t consumed = 0;
  for (;;) {
    auto message = nmprotocol::ReadMessage(pipe->read.Get());
    if (!message || !message->has_value()) break;
    consumed += 4 + (*message)->size();
    if (consumed > size) __builtin_trap();  // More came out than went in.
  }
  pipe->read.Reset();
  writer.join();
  return 0;
}
