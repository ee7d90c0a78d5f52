// A browser process spoken to over the DevTools pipe: commands out on its fd 3, replies and
// events back on its fd 4, each message a JSON text ended by a NUL byte.
#pragma once

#include <sys/types.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarnleaf::viewer {

class DevToolsPipe {
public:
    // ok is false for an error reply, a time-out or a closed pipe; result is the reply's
    // "result" (or its "error").
    using Reply = std::function<void(bool ok, const nlohmann::json& result)>;
    using Event = std::function<void(const std::string& sessionId, const std::string& method,
                                     const nlohmann::json& params)>;
    using Closed = std::function<void()>;

    explicit DevToolsPipe(asio::io_context& io);
    ~DevToolsPipe();
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    // Starts argv[0] with the pipe on fds 3 and 4, in a process group of its own, standard
    // output and error to `logPath`, with `environment` ("NAME=value" entries) as its whole
    // environment. False when it could not be started.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& logPath, Event onEvent, Closed onClosed);

    void Send(const std::string& method, nlohmann::json params, const std::string& sessionId,
              Reply reply, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // For large messages written without a JSON tree: `build` appends the whole message for
    // the given id to its argument.
    void SendBuilt(const std::function<void(std::uint64_t id, std::string& out)>& build,
                   Reply reply, std::chrono::milliseconds timeout);

    // Kills the whole process group and waits for the browser; no callback runs afterwards.
    void Stop();

    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }

private:
    struct Pending {
        Reply reply;
        std::unique_ptr<asio::steady_timer> timer;
    };
    void ReadMore();
    void HandleMessage(std::string_view text);
    void WriteNext();
    void Enqueue(std::uint64_t id, std::string text, Reply reply,
                 std::chrono::milliseconds timeout);
    void Fail();

    asio::io_context& io_;
    asio::posix::stream_descriptor in_;   // the browser's fd 4
    asio::posix::stream_descriptor out_;  // the browser's fd 3
    std::unique_ptr<asio::posix::stream_descriptor> pidfd_;
    pid_t pid_ = -1;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Pending> pending_;
    std::deque<std::string> writes_;
    bool writing_ = false;
    std::vector<char> readBuffer_;
    std::string partial_;
    Event onEvent_;
    Closed onClosed_;
    // Guards callbacks that outlive a Stop.
    std::shared_ptr<bool> alive_;
};

// Appends the base64 form of `bytes`.
void AppendBase64(std::string& out, std::string_view bytes);

}  // namespace tarnleaf::viewer
