#include "platform/linux/spawn_shell.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <memory>

#include "platform/linux/process_spawn.h"

namespace tarnleaf::viewer {

namespace {

// A started program's pidfd, watched on the loop. If the loop goes away before the program
// ends (the viewer is closing), the handler is dropped unrun and a thread of its own reaps it.
struct ExitWatch {
    ExitWatch(asio::io_context& io, int pidfd, pid_t child) : descriptor(io, pidfd), pid(child) {}
    ~ExitWatch() {
        if (!reaped) ReapInBackground(pid);
    }
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    asio::posix::stream_descriptor descriptor;
    pid_t pid;
    bool reaped = false;
};

}  // namespace

bool SpawnShell::OpenUri(const std::string& uri, ProgramEnded ended) {
    // xdg-open would read a leading "-" as an option of its own.
    if (uri.empty() || uri.front() == '-') return false;
    return Spawn({"xdg-open", uri}, {}, std::move(ended));
}

bool SpawnShell::Spawn(const std::vector<std::string>& argv,
                       const std::filesystem::path& workingDir, ProgramEnded ended) {
    const pid_t pid = SpawnProcess(argv, workingDir, -1, true, true);
    if (pid < 0) return false;
    // The child is not reaped yet, so its pid cannot have been reused.
    const int pidfd =
        io_ != nullptr && ended ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (pidfd < 0) {
        ReapInBackground(pid);
        return true;
    }
    auto watch = std::make_shared<ExitWatch>(*io_, pidfd, pid);
    watch->descriptor.async_wait(
        asio::posix::stream_descriptor::wait_read,
        [watch, ended = std::move(ended)](const asio::error_code& error) {
            if (error) return;  // the destructor reaps
            siginfo_t info{};
            int rc = 0;
            // Readable means exited: this does not wait.
            do {
                rc = ::waitid(P_PIDFD, static_cast<id_t>(watch->descriptor.native_handle()), &info,
                              WEXITED | WNOHANG);
            } while (rc < 0 && errno == EINTR);
            if (rc < 0 || info.si_pid == 0) return;
            watch->reaped = true;
            ended(info.si_code != CLD_EXITED || info.si_status != 0);
        });
    return true;
}

}  // namespace tarnleaf::viewer
