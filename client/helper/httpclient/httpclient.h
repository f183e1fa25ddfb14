// The process-wide HTTP client: every request of the program goes through it, along the route
// that systemproxy/route.h chooses (the environment, read once at the first request, or on
// Windows, where that names no proxy, the user's automatic configuration), and the build's limits:
// connection set-up, silence, the whole request (HEAD, POST), the rate of a body (GET), and the
// size of a body.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/net/http.h"

namespace httpclient {

// HEAD, following redirects. Fails when no response arrived.
Expected<platform::http::Response> Head(const std::string& url);

// GET, handing the body of the final response to the sink that on_response returns. A body that
// is not as long as its own Content-Length, or when it names none not `body_size` bytes long
// (when given), or longer than the build's largest download, is a body error. No overall limit: the
// body ends when it is silent too long, or stays below the build's rate floor for its window.
Expected<platform::http::Response> Get(const std::string& url,
                                       const platform::http::OnResponse& on_response,
                                       std::optional<std::uint64_t> body_size = std::nullopt);

// POST of a body, the response body discarded; `total_timeout` (more than 0) bounds the whole
// request.
Expected<platform::http::Response> Post(const std::string& url, const std::string& content_type,
                                        std::string body, std::chrono::milliseconds total_timeout);

}  // namespace httpclient
