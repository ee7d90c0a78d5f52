// Points a standard descriptor at a pipe for the life of the object, to read what was written.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tarnleaf::viewer::testing {

class CapturedFd {
public:
    explicit CapturedFd(int fd) : fd_(fd) {
        // Text that stdio still buffers was meant for the old target; unflushed, it could come out
        // later and land in the pipe.
        std::fflush(stdout);
        std::fflush(stderr);
        saved_ = ::dup(fd_);
        int fds[2];
        // The write end stays open as fd_, so a blocking read of a drained pipe would hang in
        // Text.
        if (::pipe2(fds, O_NONBLOCK) != 0) return;
        ::dup2(fds[1], fd_);
        ::close(fds[1]);
        read_ = fds[0];
    }
    ~CapturedFd() {
        ::dup2(saved_, fd_);
        ::close(saved_);
        if (read_ >= 0) ::close(read_);
    }
    CapturedFd(const CapturedFd&) = delete;
    CapturedFd& operator=(const CapturedFd&) = delete;

    // Adds what arrived since the last call and returns everything captured so far.
    std::string Text() {
        char buffer[4096];
        ssize_t got;
        while (read_ >= 0 && (got = ::read(read_, buffer, sizeof buffer)) > 0) {
            text_.append(buffer, static_cast<std::size_t>(got));
        }
        return text_;
    }

private:
    int fd_;
    int saved_ = -1;
    int read_ = -1;
    std::string text_;
};

}  // namespace tarnleaf::viewer::testing
