#include "file_settings_hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace tarnleaf::windows_host {

namespace {

// A key file larger than this is not ours to parse.
constexpr off_t kMaxKeyFileBytes = 64 * 1024 * 1024;
constexpr std::string_view kTemporaryPrefix = ".write-";

using ValueMap = std::map<std::string, HiveValue>;

std::string ToHex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 0xF]);
    }
    return out;
}

bool FromHex(std::string_view hex, std::string& out) {
    if (hex.size() % 2 != 0) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    out.clear();
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>((high << 4) | low));
    }
    return true;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxKeyFileBytes;
    if (ok) {
        out.assign(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (ok && done < out.size()) {
            const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ok = got == 0;
                out.resize(done);
                break;
            }
            done += static_cast<std::size_t>(got);
        }
    }
    ::close(fd);
    return ok;
}

// Unknown or damaged entries are skipped; the rest of the key stays readable.
ValueMap ParseKeyFile(const std::string& text) {
    ValueMap values;
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return values;
    const auto found = document.find("values");
    if (found == document.end() || !found->is_object()) return values;
    for (const auto& [name, entry] : found->items()) {
        if (!entry.is_object()) continue;
        const auto type = entry.find("type");
        const auto data = entry.find("data");
        if (type == entry.end() || !type->is_number_unsigned() || data == entry.end() ||
            !data->is_string()) {
            continue;
        }
        HiveValue value;
        value.type = static_cast<HiveType>(type->get<std::uint32_t>());
        if (!FromHex(data->get_ref<const std::string&>(), value.data)) continue;
        values.emplace(name, std::move(value));
    }
    return values;
}

std::string SerializeKeyFile(const ValueMap& values) {
    nlohmann::json entries = nlohmann::json::object();
    for (const auto& [name, value] : values) {
        entries[name] = {{"type", static_cast<std::uint32_t>(value.type)},
                         {"data", ToHex(value.data)}};
    }
    nlohmann::json document = {{"values", std::move(entries)}};
    // Names are ASCII from the program; replacement keeps a damaged one from throwing.
    return document.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder) {
        const std::filesystem::path path = folder / ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        int rc;
        do {
            rc = ::flock(fd_, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

FileSettingsHive::FileSettingsHive(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileSettingsHive::KeyFile(std::string_view key) const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (char c : key) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (plain) {
            name.push_back(c);
        } else {
            const auto u = static_cast<unsigned char>(c);
            name.push_back('%');
            name.push_back(kHex[u >> 4]);
            name.push_back(kHex[u & 0xF]);
        }
    }
    return folder_ / (name + ".json");
}

std::optional<HiveValue> FileSettingsHive::ReadValue(std::string_view key, std::string_view name) {
    std::string text;
    if (!ReadWholeFile(KeyFile(key), text)) return std::nullopt;
    ValueMap values = ParseKeyFile(text);
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return std::move(found->second);
}

bool FileSettingsHive::WriteValues(std::string_view key,
                                   const std::vector<std::pair<std::string, HiveValue>>& values) {
    FolderLock lock(folder_);
    if (!lock.Held()) return false;
    const std::filesystem::path target = KeyFile(key);
    ValueMap current;
    std::string text;
    if (ReadWholeFile(target, text)) {
        current = ParseKeyFile(text);
    } else if (errno != ENOENT) {
        return false;
    }
    for (const auto& [name, value] : values)
        current[name] = value;

    // Writers hold the lock from first to last step, so a temporary file seen now was left by
    // a writer that died.
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with(kTemporaryPrefix)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }

    std::string temporary = (folder_ / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok =
        ::fchmod(fd, 0600) == 0 && WriteAll(fd, SerializeKeyFile(current)) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself must reach the disk before the change counts as written.
    const int folderFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

}  // namespace tarnleaf::windows_host
