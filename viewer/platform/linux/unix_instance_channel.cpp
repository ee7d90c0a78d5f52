/*
 * Lets one instance own a Unix socket and others send it frames. An owner calls CreateGate, TryOwn
 * and Listen in that order; another process calls FindRunningInstance and sends through the peer
 * it gets. A frame is an 8-byte header and a payload, answered by 4 bytes. The sending side uses
 * blocking calls with timeouts, while the owner's side runs as handlers on the asio loop: read the
 * header, read the payload, call the handler, answer, then wait for the next header. Both ends
 * check that the other is the same user running the same executable.
 */
#include "unix_instance_channel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tarnleaf::viewer {

namespace {

// Bigger frames are refused before anything is read, so a peer cannot make us allocate.
constexpr std::uint32_t kMaxFrameBytes = 0x400000;

// Lowest byte first: 0x01020304 is stored as 04 03 02 01. GetLe32 reverses this, whatever the byte
// order of the machine.
void PutLe32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t GetLe32(const unsigned char* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

bool FillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // An equal length is refused too, because the path needs a terminating zero. The memset above
    // supplies it, as the copy does not.
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.data(), text.size());
    return true;
}

// The connecting process, when it is this user running this executable.
std::optional<pid_t> VerifiedPeer(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel recorded these credentials when the connection was set up, so they do not depend
    // on anything the peer sends.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    if (credentials.uid != ::getuid() || credentials.pid <= 0 ||
        !RunsThisExecutable(credentials.pid)) {
        return std::nullopt;
    }
    return credentials.pid;
}

bool PeerIsThisUserAndExecutable(int fd) {
    return VerifiedPeer(fd).has_value();
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot. With the
// pid it names one process for good, even after the pid is reused.
std::optional<unsigned long long> StartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Skips the parenthesis and the space after it, so the first field read is number 3.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // Fields 3 to 21 come before the start time.
    for (int i = 3; i <= 21; ++i)
        if (!(fields >> field)) return std::nullopt;
    unsigned long long start = 0;
    if (!(fields >> start)) return std::nullopt;
    return start;
}

// Sends everything or returns false. A send may take only part, so the pointer and the remaining
// size advance together. MSG_NOSIGNAL turns a hung-up peer into an error instead of a SIGPIPE, and
// an expired send timeout also ends the loop as a failure.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the peer hung up before `size` bytes arrived, which counts as a failure like
        // an error or a timeout.
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

class SocketPeer final : public InstancePeer {
public:
    // Takes ownership of the descriptor and closes it on destruction.
    explicit SocketPeer(int fd) : fd_(fd) {}
    ~SocketPeer() override { ::close(fd_); }
    bool Send(std::uint32_t dwData, std::string_view payload, std::uint32_t& result) override {
        return SendFrame(fd_, dwData, payload, result);
    }

private:
    int fd_;
};

}  // namespace

// Compares device and inode, not path text: a hard link to the same file matches, a copy of it
// elsewhere does not. A process that has ended or cannot be inspected gives false.
bool RunsThisExecutable(int pid) {
    struct stat mine {};
    struct stat theirs {};
    const std::string theirPath = "/proc/" + std::to_string(pid) + "/exe";
    if (::stat("/proc/self/exe", &mine) != 0 || ::stat(theirPath.c_str(), &theirs) != 0) {
        return false;
    }
    return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

// Connects without checking who listens, so the caller must verify the peer before sending, as
// FindRunningInstance does. On success the caller owns the descriptor; -1 means failure.
int ConnectUnsafe(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    if (!FillAddress(socketPath, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Only whole seconds are passed on. The constant must be at least 1000, since a zero timeout
    // would mean waiting without limit.
    timeval timeout{kChannelTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True means that an answer arrived, not that the frame was accepted: a refusal by the receiver
// also arrives as result 0. `result` is untouched on failure.
bool SendFrame(int fd, std::uint32_t dwData, std::string_view payload, std::uint32_t& result) {
    // The header has 32 bits for the length, so a larger size would be cut off.
    if (payload.size() > 0xFFFFFFFFu) return false;
    unsigned char header[8];
    PutLe32(header, dwData);
    PutLe32(header + 4, static_cast<std::uint32_t>(payload.size()));
    // A receiver may refuse at any point and hang up; its answer is still waiting to be read.
    if (WriteAll(fd, header, sizeof header) && !payload.empty()) {
        WriteAll(fd, payload.data(), payload.size());
    }
    unsigned char answer[4];
    if (!ReadAll(fd, answer, sizeof answer)) return false;
    result = GetLe32(answer);
    return true;
}

// One accepted connection: frames are read with a deadline and answered one at a time.
struct UnixInstanceChannel::Server : std::enable_shared_from_this<UnixInstanceChannel::Server> {
    Server(asio::io_context& io, CopyDataHandler onFrame)
        : acceptor(io), handler(std::move(onFrame)) {}

    // Nothing keeps a list of connections. Each pending handler holds a shared pointer to its
    // connection, which goes away once the last handler has run or been dropped.
    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(asio::io_context& io, std::shared_ptr<Server> owner)
            : socket(io), deadline(io), server(std::move(owner)) {}

        void Start() {
            const auto pid = VerifiedPeer(socket.native_handle());
            // The start time is kept beside the pid so that a later process with the same number
            // is not taken for this one: pid 4321 started at tick 900 differs from pid 4321
            // started at tick 1500.
            const auto started = pid ? StartTime(*pid) : std::nullopt;
            if (!started) {
                Answer(0, false);
                return;
            }
            peerPid = *pid;
            peerStart = *started;
            ReadHeader();
        }

        // Every byte of a frame must come from the process that connected, still the same
        // process and still running this executable when the frame is taken. The kernel names
        // the writer of each byte (SCM_CREDENTIALS), so a stranger that connected, handed the
        // socket to a child and then ran this executable in its own place is refused.
        bool WriterIsThePeer(const ucred& writer) const {
            return writer.pid == peerPid && writer.uid == ::getuid() &&
                   StartTime(peerPid) == std::optional<unsigned long long>(peerStart) &&
                   RunsThisExecutable(peerPid);
        }

        // Reads exactly `size` bytes into `into`, checking who wrote them, then runs `then`.
        void ReadChecked(char* into, std::size_t size, void (Connection::*then)()) {
            // An empty payload goes straight to the next step. Waiting here would need bytes that
            // the sender has no reason to send.
            if (size == 0) return (this->*then)();
            // `into` points into a member of this connection, which `self` keeps alive; that
            // buffer must not be resized until `then` runs.
            socket.async_wait(asio::socket_base::wait_read, [self = shared_from_this(), into, size,
                                                             then](const std::error_code& error) {
                if (error) return self->Close();
                self->OnReadable(into, size, then);
            });
        }

        void OnReadable(char* into, std::size_t size, void (Connection::*then)()) {
            // The kernel's control message is read in place as a cmsghdr, so the buffer needs that
            // type's alignment.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            iovec io{into, size};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(socket.native_handle(), &message, MSG_DONTWAIT);
            // A readiness report can be out of date. Nothing was consumed, so the same read is
            // simply waited for again.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                return ReadChecked(into, size, then);
            }
            if (got <= 0) return Close();
            const cmsghdr* credentials = CMSG_FIRSTHDR(&message);
            ucred writer{};
            if (credentials == nullptr || credentials->cmsg_level != SOL_SOCKET ||
                credentials->cmsg_type != SCM_CREDENTIALS ||
                credentials->cmsg_len < CMSG_LEN(sizeof(ucred))) {
                return Answer(0, false);
            }
            std::memcpy(&writer, CMSG_DATA(credentials), sizeof writer);
            if (!WriterIsThePeer(writer)) return Answer(0, false);
            const auto read = static_cast<std::size_t>(got);
            // A stream may deliver a piece at a time. If 3 of 8 header bytes arrive, the next read
            // wants 5 at offset 3, and its writer is checked again.
            if (read < size) return ReadChecked(into + read, size - read, then);
            (this->*then)();
        }

        void Arm() {
            // Setting a new expiry cancels the previous wait, whose handler then gets an error and
            // does nothing. The limit covers a whole frame with its answer, and also the idle time
            // before the next header; partial reads do not extend it.
            deadline.expires_after(std::chrono::milliseconds(kChannelTimeoutMs));
            deadline.async_wait([self = shared_from_this()](const std::error_code& error) {
                if (!error) {
                    std::error_code ignored;
                    // Closing the socket makes the pending read or write finish with an error,
                    // which leads to Close.
                    self->socket.close(ignored);
                }
            });
        }

        void ReadHeader() {
            Arm();
            ReadChecked(reinterpret_cast<char*>(header.data()), header.size(),
                        &Connection::OnHeader);
        }

        void OnHeader() {
            dwData = GetLe32(header.data());
            const std::uint32_t size = GetLe32(header.data() + 4);
            // Exactly 0x400000 bytes are still accepted. A refusal must also end the connection,
            // because the unread payload would otherwise be taken for the next header.
            if (size > kMaxFrameBytes) return Answer(0, false);
            payload.assign(size, '\0');
            ReadChecked(payload.data(), payload.size(), &Connection::OnPayload);
        }

        void OnPayload() {
            // Release clears the handler while connections may still be open, so a frame finishing
            // after that is answered with 0. The handler runs on the loop and holds up other work
            // there until it returns.
            const std::uint32_t result = server->handler ? server->handler(dwData, payload) : 0;
            Answer(result, true);
        }

        void Answer(std::uint32_t result, bool keepOpen) {
            // The bytes live in a member because the write finishes after this function has
            // returned. The next frame is read only after that, so one buffer is enough.
            PutLe32(answer.data(), result);
            asio::async_write(
                socket, asio::buffer(answer),
                [self = shared_from_this(), keepOpen](const std::error_code& error, std::size_t) {
                    if (error || !keepOpen) return self->Close();
                    self->ReadHeader();
                });
        }

        void Close() {
            std::error_code ignored;
            // Without the cancel, the timer's handler would keep the connection alive until the
            // deadline. Calling Close again is harmless, as errors are ignored.
            deadline.cancel();
            socket.close(ignored);
        }

        asio::local::stream_protocol::socket socket;
        asio::steady_timer deadline;
        // Keeps the server object alive for connections that outlast Release.
        std::shared_ptr<Server> server;
        std::array<unsigned char, 8> header{};
        std::array<unsigned char, 4> answer{};
        std::uint32_t dwData = 0;
        std::string payload;
        pid_t peerPid = 0;
        unsigned long long peerStart = 0;
    };

    // Keeps one accept pending, each with a fresh connection to receive the socket. Closing the
    // acceptor ends the chain: the pending accept is aborted, and a completion already queued
    // finds the acceptor closed.
    void Accept() {
        auto connection = std::make_shared<Connection>(
            static_cast<asio::io_context&>(acceptor.get_executor().context()), shared_from_this());
        acceptor.async_accept(connection->socket, [self = shared_from_this(),
                                                   connection](const std::error_code& error) {
            if (error == asio::error::operation_aborted) return;
            if (!error) connection->Start();
            if (self->acceptor.is_open()) self->Accept();
        });
    }

    asio::local::stream_protocol::acceptor acceptor;
    CopyDataHandler handler;
};

UnixInstanceChannel::UnixInstanceChannel(asio::io_context& io, std::filesystem::path folder,
                                         std::string baseName)
    : io_(io),
      lockPath_(folder / (baseName + ".lock")),
      socketPath_(folder / (baseName + ".sock")) {}

UnixInstanceChannel::~UnixInstanceChannel() {
    Release();
}

bool UnixInstanceChannel::CreateGate() {
    if (lockFd_ >= 0) return true;
    // O_NOFOLLOW refuses a link at the lock path. O_CLOEXEC keeps started programs from inheriting
    // the descriptor, which would hold the lock after this process ends.
    lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return lockFd_ >= 0;
}

bool UnixInstanceChannel::TryOwn() {
    if (owns_) return true;
    if (lockFd_ < 0) return false;
    // Does not wait: a lock held elsewhere gives false at once. The kernel drops the lock when the
    // descriptor is closed, even after a crash, so no stale lock needs clearing.
    owns_ = ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
    return owns_;
}

// Gives null when nobody listens at the path or the listener fails the check. A returned peer owns
// the connection.
std::unique_ptr<InstancePeer> UnixInstanceChannel::FindRunningInstance() {
    const int fd = ConnectUnsafe(socketPath_);
    if (fd < 0) return nullptr;
    if (!PeerIsThisUserAndExecutable(fd)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SocketPeer>(fd);
}

bool UnixInstanceChannel::Listen(CopyDataHandler handler) {
    // Without the lock, the unlink below could remove the socket of a running owner.
    if (!owns_ || server_) return false;
    // Only the lock holder binds, so whatever sits at the path is left over from a crash.
    ::unlink(socketPath_.c_str());
    auto server = std::make_shared<Server>(io_, std::move(handler));
    std::error_code error;
    asio::local::stream_protocol::endpoint endpoint(socketPath_.native());
    server->acceptor.open(endpoint.protocol(), error);
    if (!error) server->acceptor.bind(endpoint, error);
    // Accepted sockets inherit it: every received byte then carries its writer's credentials.
    if (!error) {
        const int on = 1;
        if (::setsockopt(server->acceptor.native_handle(), SOL_SOCKET, SO_PASSCRED, &on,
                         sizeof on) != 0) {
            return false;
        }
    }
    if (!error) ::chmod(socketPath_.c_str(), 0600);
    // Listening comes last: clients cannot connect until then, so the credentials option and the
    // file mode are in place for the first one.
    if (!error) server->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return false;
    server_ = std::move(server);
    server_->Accept();
    return true;
}

// May be called repeatedly. The socket is closed and unlinked before the lock is given up; in the
// other order a new owner could bind its socket and have it removed here.
void UnixInstanceChannel::Release() {
    if (server_) {
        std::error_code ignored;
        server_->acceptor.close(ignored);
        // Open connections still share the server, so the handler is cleared to keep them from
        // calling into an owner that may be gone.
        server_->handler = nullptr;
        server_.reset();
        ::unlink(socketPath_.c_str());
    }
    // The lock file stays: removing it could let two processes lock different files.
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
    owns_ = false;
}

}  // namespace tarnleaf::viewer
