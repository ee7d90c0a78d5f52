/*
 * Launches a browser with one pipe for commands and one for replies, then exchanges NUL-terminated
 * JSON messages with it on the io_context. Start spawns the child and begins the read loop; Send
 * and SendBuilt number a message, register its reply and timer, and queue it for a writer that has
 * one write in flight. Incoming messages are matched by id to a waiting reply or passed on as
 * events. Read and write errors, an oversized message and the browser's exit lead to Fail, which
 * stops the pipe and reports the closure. The state has no lock, so calls and handlers must not
 * run concurrently.
 */
#include "devtools_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cerrno>

namespace tarnleaf::viewer {
namespace {

// The browser may send large replies, but not without end.
constexpr std::size_t kMaxMessageBytes = 256U * 1024U * 1024U;

// Moved above fd 4, so that the child's dup2 onto 3 and 4 cannot clobber a pipe end.
int HighFd(int fd) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

// Resetting the caller's variable to -1 makes a second call on it do nothing, rather than close a
// number reused since.
void CloseIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    // Through unsigned char, because a signed char of 0x80 or more would sign-extend and spoil the
    // upper bits of v.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    // Three bytes become four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5 and 46, which is
    // "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // Zero, one or two bytes are left; missing low bits count as zero and "=" fills the group of
    // four. "M" gives "TQ==" and "Ma" gives "TWE=".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = byte(i) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
}

DevToolsPipe::DevToolsPipe(asio::io_context& io)
    : io_(io), in_(io), out_(io), readBuffer_(65536), alive_(std::make_shared<bool>(true)) {}

DevToolsPipe::~DevToolsPipe() {
    Stop();
}

bool DevToolsPipe::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, const std::string& logPath,
                         Event onEvent, Closed onClosed) {
    if (argv.empty() || pid_ > 0) return false;
    int commands[2] = {-1, -1};  // we write [1], the browser reads [0] as fd 3
    int replies[2] = {-1, -1};   // the browser writes [1] as fd 4, we read [0]
    if (::pipe2(commands, O_CLOEXEC) != 0) return false;
    if (::pipe2(replies, O_CLOEXEC) != 0) {
        CloseIfOpen(commands[0]);
        CloseIfOpen(commands[1]);
        return false;
    }
    // From here the four ends are numbered 10 or higher, still close-on-exec.
    for (int* fd : {&commands[0], &commands[1], &replies[0], &replies[1]})
        *fd = HighFd(*fd);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // dup2 leaves the new descriptor without close-on-exec, so 3 and 4 survive into the browser
    // while the originals do not.
    posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
    posix_spawn_file_actions_adddup2(&actions, replies[1], 4);
    // Whatever else this process holds open stays out of the browser.
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    // Blocked and ignored signals are inherited through exec, so the child gets an empty mask and
    // default handling of these three, whatever this process has set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 means a new group whose id is the child's own pid; Stop relies on that when it
    // signals -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // These arrays only point into the strings of argv and environment, which outlive the spawn
    // call; both must end with a null pointer.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends must be closed here. While this process held replies[1] itself, reading
    // replies[0] would never reach end of file.
    CloseIfOpen(commands[0]);
    CloseIfOpen(replies[1]);
    if (rc != 0) {
        CloseIfOpen(commands[1]);
        CloseIfOpen(replies[0]);
        return false;
    }
    pid_ = pid;
    // Callbacks are stored only once the spawn has succeeded, so a failed Start never calls them.
    onEvent_ = std::move(onEvent);
    onClosed_ = std::move(onClosed);
    out_.assign(commands[1]);
    in_.assign(replies[0]);
    // A pidfd turns readable when the process exits, which reveals the end even if some helper
    // still holds the pipe open. Without one, the end shows only through pipe errors.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pidfd_ = std::make_unique<asio::posix::stream_descriptor>(io_, pidfd);
        // Handlers hold a weak reference to the token. Stop replaces the token, so a handler
        // queued earlier finds it expired and returns before touching any member.
        std::weak_ptr<bool> alive = alive_;
        pidfd_->async_wait(asio::posix::descriptor_base::wait_read,
                           [this, alive](const std::error_code& error) {
                               if (error || alive.expired()) return;
                               Fail();
                           });
    }
    ReadMore();
    return true;
}

void DevToolsPipe::ReadMore() {
    std::weak_ptr<bool> alive = alive_;
    in_.async_read_some(asio::buffer(readBuffer_),
                        [this, alive](const std::error_code& error, std::size_t got) {
                            if (alive.expired()) return;
                            if (error) {
                                Fail();
                                return;
                            }
                            // A read may end anywhere in a message, so partial_ carries the
                            // unfinished part over. With "ab" carried and "c", NUL, "de" read,
                            // "abc" is handled and "de" is kept.
                            std::size_t start = 0;
                            for (std::size_t i = 0; i < got; ++i) {
                                if (readBuffer_[i] != '\0') continue;
                                partial_.append(readBuffer_.data() + start, i - start);
                                start = i + 1;
                                std::string message = std::move(partial_);
                                partial_.clear();
                                HandleMessage(message);
                                // The callback may have stopped or destroyed this object. The
                                // token is tested first because pid_ may be read only while the
                                // object exists.
                                if (alive.expired() || pid_ <= 0) return;
                            }
                            partial_.append(readBuffer_.data() + start, got - start);
                            if (partial_.size() > kMaxMessageBytes) {
                                Fail();
                                return;
                            }
                            ReadMore();
                        });
}

void DevToolsPipe::HandleMessage(std::string_view text) {
    // Parsing without exceptions yields a discarded value for bad JSON; such a message is skipped
    // and the connection goes on.
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return;
    const auto id = message.find("id");
    // A message with a numeric id is a reply; one without is treated as an event if it has a
    // method.
    if (id != message.end() && id->is_number_unsigned()) {
        const auto found = pending_.find(id->get<std::uint64_t>());
        // No entry is left when the time-out has already answered this id, so the late reply is
        // dropped.
        if (found == pending_.end()) return;
        // The entry is moved out and erased before the call, so the reply may itself send or stop.
        // Erasing it also destroys the timer, which cancels the time-out.
        Reply reply = std::move(found->second.reply);
        pending_.erase(found);
        const auto error = message.find("error");
        if (error != message.end()) {
            reply(false, *error);
        } else {
            const auto result = message.find("result");
            reply(true, result != message.end() ? *result : nlohmann::json::object());
        }
        return;
    }
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return;
    std::string sessionId;
    if (const auto session = message.find("sessionId");
        session != message.end() && session->is_string()) {
        sessionId = session->get<std::string>();
    }
    static const nlohmann::json kNoParams = nlohmann::json::object();
    const auto params = message.find("params");
    if (onEvent_) {
        onEvent_(sessionId, method->get<std::string>(),
                 params != message.end() ? *params : kNoParams);
    }
}

void DevToolsPipe::Send(const std::string& method, nlohmann::json params,
                        const std::string& sessionId, Reply reply,
                        std::chrono::milliseconds timeout) {
    const std::uint64_t id = nextId_++;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    // Invalid UTF-8 is replaced, since dump would otherwise throw on it.
    Enqueue(id, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            std::move(reply), timeout);
}

void DevToolsPipe::SendBuilt(const std::function<void(std::uint64_t, std::string&)>& build,
                             Reply reply, std::chrono::milliseconds timeout) {
    // Both ways of sending draw from one counter, so ids stay distinct among pending replies.
    const std::uint64_t id = nextId_++;
    std::string text;
    build(id, text);
    Enqueue(id, std::move(text), std::move(reply), timeout);
}

void DevToolsPipe::Enqueue(std::uint64_t id, std::string text, Reply reply,
                           std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        // Posted rather than called, so the reply never runs inside the caller's own Send.
        if (reply) asio::post(io_, [reply] { reply(false, nlohmann::json()); });
        return;
    }
    Pending pending;
    // Calling an empty std::function throws, so a missing reply becomes one that does nothing.
    pending.reply = reply ? std::move(reply) : [](bool, const nlohmann::json&) {};
    pending.timer = std::make_unique<asio::steady_timer>(io_, timeout);
    std::weak_ptr<bool> alive = alive_;
    pending.timer->async_wait([this, alive, id](const std::error_code& error) {
        if (error || alive.expired()) return;
        const auto found = pending_.find(id);
        // The reply may have arrived after the timer fired but before this handler ran; whoever
        // removes the entry first answers.
        if (found == pending_.end()) return;
        Reply late = std::move(found->second.reply);
        pending_.erase(found);
        late(false, nlohmann::json());
    });
    pending_.emplace(id, std::move(pending));
    text.push_back('\0');
    writes_.push_back(std::move(text));
    WriteNext();
}

void DevToolsPipe::WriteNext() {
    // async_write may take several partial writes, so a second one started meanwhile could mix its
    // bytes into the first message.
    if (writing_ || writes_.empty() || pid_ <= 0) return;
    writing_ = true;
    std::weak_ptr<bool> alive = alive_;
    asio::async_write(out_, asio::buffer(writes_.front()),
                      [this, alive](const std::error_code& error, std::size_t) {
                          if (alive.expired()) return;
                          writing_ = false;
                          if (error) {
                              Fail();
                              return;
                          }
                          // The text has to stay in the queue until now, because the write reads
                          // straight from it. Appending to a deque does not move its elements.
                          writes_.pop_front();
                          WriteNext();
                      });
}

// The browser is gone or unusable: report once, after the process group is ended.
void DevToolsPipe::Fail() {
    if (pid_ <= 0) return;
    // Taken out before Stop, which clears onClosed_, and called last because the callback may
    // destroy this object.
    Closed closed = std::move(onClosed_);
    Stop();
    if (closed) closed();
}

void DevToolsPipe::Stop() {
    // Replacing the token comes first and disowns the handlers already started. Replies still
    // pending are then discarded without being called.
    alive_ = std::make_shared<bool>(true);
    pending_.clear();
    writes_.clear();
    writing_ = false;
    std::error_code ignored;
    in_.close(ignored);
    out_.close(ignored);
    if (pidfd_) pidfd_->close(ignored);
    pidfd_.reset();
    if (pid_ > 0) {
        // Helpers linger after the browser itself otherwise.
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        // The killed child is reaped here, so no zombie stays behind; the wait is repeated when a
        // signal interrupts it. pid_ is cleared only afterwards, which lets a later Stop skip this
        // block.
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    onEvent_ = nullptr;
    onClosed_ = nullptr;
}

}  // namespace tarnleaf::viewer
