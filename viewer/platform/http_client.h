// The network as the application reaches it: one bounded GET at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnleaf::viewer {

struct HttpGet {
    std::string url;
    // The one scheme the request and any redirect may use: "https", or "http" for loopback tests.
    std::string protocol = "https";
    std::vector<std::string> headers;  // "Name: value"
    std::string userAgent;
    std::chrono::milliseconds deadline{30000};  // for the whole exchange, connecting included
    std::size_t maxBodyBytes = 1048576;         // a longer body fails the request
    bool bypassProxy = false;                   // reach the host directly, whatever is configured
};

struct HttpAnswer {
    long status = 0;
    std::string body;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Blocks until the answer or the deadline; nothing when the exchange failed. Safe to call
    // from any thread.
    virtual std::optional<HttpAnswer> Get(const HttpGet& request) = 0;
};

}  // namespace tarnleaf::viewer
