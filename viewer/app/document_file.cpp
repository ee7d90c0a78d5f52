#include "document_file.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarnleaf/core/document.h"

namespace tarnleaf::viewer {
namespace {

core::OpenResult Failure(std::string_view code, std::string_view message,
                         std::uint64_t sourceBytes = 0) {
    core::OpenResult result;
    result.errorCode = std::string(code);
    result.errorMessage = std::string(message);
    result.kind = core::DocumentKind::NotADocument;
    result.sourceBytes = sourceBytes;
    return result;
}

core::OpenResult ReadFailed(std::string_view message) {
    return Failure(core::errors::kReadFailed, message);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::filesystem::path NormalisedAbsolute(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (!error && canonical.is_absolute()) return canonical;
    error.clear();
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (!error) return absolute.lexically_normal();
    return path;
}

core::OpenResult ReadDocumentFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return ReadFailed(core::errors::kFileNotFoundMessage);
    if (S_ISDIR(info.st_mode)) return ReadFailed(core::errors::kFolderMessage);
    // Non-blocking, so that opening a FIFO does not wait for a writer; the type is checked next.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) return ReadFailed("Tarnleaf could not read this file.");
    // The type is judged first: a handle whose type cannot be learnt is no regular file.
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return ReadFailed("Tarnleaf opens regular files only.");
    }
    if (opened.st_size < 0) return ReadFailed("Tarnleaf could not measure this file.");
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    if (size > kMaxDocumentFileBytes) {
        return Failure(core::errors::kTooLarge,
                       "This file is larger than Tarnleaf's 256 MiB safety limit.", size);
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::string bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return ReadFailed("Tarnleaf could not read this file.");
    }
    std::uint64_t done = 0;
    while (done < size) {
        const std::uint64_t want = std::min(size - done, kReadChunkBytes);
        const ssize_t got = ::read(file.get(), bytes.data() + done, static_cast<std::size_t>(want));
        if (got < 0) {
            if (errno == EINTR) continue;
            return ReadFailed("Tarnleaf could not finish reading this file.");
        }
        if (got == 0) break;  // the file shrank meanwhile
        done += static_cast<std::uint64_t>(got);
    }
    bytes.resize(static_cast<std::size_t>(done));
    return core::openDocumentBytes(std::move(bytes), core::OpenLimits{});
}

}  // namespace tarnleaf::viewer
