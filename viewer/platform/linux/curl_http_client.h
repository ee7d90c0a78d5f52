// HTTP through libcurl: TLS 1.2 or newer with verified peers, no redirects, no cookies, no
// credentials.
#pragma once

#include "platform/http_client.h"

namespace tarnleaf::viewer {

class CurlHttpClient final : public HttpClient {
public:
    std::optional<HttpAnswer> Get(const HttpGet& request) override;
};

}  // namespace tarnleaf::viewer
