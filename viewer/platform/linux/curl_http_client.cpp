#include "platform/linux/curl_http_client.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

namespace tarnleaf::viewer {

namespace {

struct BodySink {
    std::string body;
    std::size_t limit = 0;
};

// Refusing the bytes (returning less than offered) ends the transfer with an error, so an
// answer over the cap never grows the buffer past it.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t bytes = size * count;
    if (bytes > sink->limit - sink->body.size()) return 0;
    sink->body.append(data, bytes);
    return bytes;
}

template <typename Value>
bool SetOption(CURL* curl, CURLoption option, Value value) {
    return curl_easy_setopt(curl, option, value) == CURLE_OK;
}

// Once per process, on whichever thread asks first; this libcurl's global set-up is
// thread-safe, and nothing ever tears it down while a worker may still run.
bool CurlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

}  // namespace

std::optional<HttpAnswer> CurlHttpClient::Get(const HttpGet& request) {
    if (!CurlReady()) return std::nullopt;
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    if (!curl) return std::nullopt;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        &curl_slist_free_all);
    for (const auto& header : request.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
        if (grown == nullptr) return std::nullopt;
        headers.release();
        headers.reset(grown);
    }
    const long deadlineMs =
        static_cast<long>(request.deadline.count() > 0 ? request.deadline.count() : 1);

    BodySink sink;
    sink.limit = request.maxBodyBytes;
    CURL* handle = curl.get();
    // No cookie engine is switched on (no cookie file or jar), no content encoding is asked
    // for, so the cap counts the bytes as sent; nothing is ever authenticated.
    const bool configured =
        SetOption(handle, CURLOPT_URL, request.url.c_str()) &&
        SetOption(handle, CURLOPT_PROTOCOLS_STR, request.protocol.c_str()) &&
        SetOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, request.protocol.c_str()) &&
        SetOption(handle, CURLOPT_FOLLOWLOCATION, 0L) && SetOption(handle, CURLOPT_MAXREDIRS, 0L) &&
        SetOption(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) &&
        SetOption(handle, CURLOPT_HTTPGET, 1L) &&
        SetOption(handle, CURLOPT_USERAGENT, request.userAgent.c_str()) &&
        SetOption(handle, CURLOPT_HTTPHEADER, headers.get()) &&
        SetOption(handle, CURLOPT_TIMEOUT_MS, deadlineMs) &&
        SetOption(handle, CURLOPT_CONNECTTIMEOUT_MS, deadlineMs) &&
        // Signals cannot time out name resolution in a worker thread; the deadline still holds.
        SetOption(handle, CURLOPT_NOSIGNAL, 1L) && SetOption(handle, CURLOPT_SSL_VERIFYPEER, 1L) &&
        SetOption(handle, CURLOPT_SSL_VERIFYHOST, 2L) &&
        SetOption(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
        SetOption(handle, CURLOPT_MAXFILESIZE_LARGE,
                  static_cast<curl_off_t>(request.maxBodyBytes)) &&
        SetOption(handle, CURLOPT_WRITEFUNCTION, &AppendBody) &&
        SetOption(handle, CURLOPT_WRITEDATA, static_cast<void*>(&sink)) &&
        (!request.bypassProxy || SetOption(handle, CURLOPT_NOPROXY, "*"));
    if (!configured) return std::nullopt;

    if (curl_easy_perform(handle) != CURLE_OK) return std::nullopt;
    HttpAnswer answer;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status) != CURLE_OK) {
        return std::nullopt;
    }
    answer.body = std::move(sink.body);
    return answer;
}

}  // namespace tarnleaf::viewer
