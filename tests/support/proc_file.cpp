/*
 * Reads a file with plain read calls until end of file or an error, and returns whatever had
 * arrived by then.
 */
#include "proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarnleaf::testing {

std::string readProcFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            // A signal interrupted the read before data came, so it is tried again.
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    return text;
}

}  // namespace tarnleaf::testing
