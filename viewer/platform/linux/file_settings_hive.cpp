#include "file_settings_hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"

namespace tarnleaf::viewer {

namespace {

// A settings file larger than this is not ours to parse.
constexpr off_t kMaxFileBytes = 64 * 1024 * 1024;
constexpr std::string_view kTemporaryPrefix = ".write-";
constexpr std::string_view kViewerKey = "Software\\Tarnleaf";
constexpr std::string_view kTestStorePrefix = "Software\\Tarnleaf-tests\\";
constexpr const char* kTestStores = "tests";
// A list entry that is not valid UTF-8 (a file name is bytes here) is kept as an object with
// its bytes percent-escaped, so it survives the round trip exactly.
constexpr const char* kBytesMember = "bytes";

std::string PercentEscape(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u > 0x20 && u < 0x7F && c != '%') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0xF]);
        }
    }
    return out;
}

// The JSON object path of a key: none for the viewer's own key, the store's name under
// "tests" for an isolated store. Other keys have no place in the file.
std::optional<std::vector<std::string>> ObjectPath(std::string_view key) {
    if (key == kViewerKey) return std::vector<std::string>{};
    if (key.starts_with(kTestStorePrefix) && key.size() > kTestStorePrefix.size()) {
        return std::vector<std::string>{kTestStores,
                                        std::string(key.substr(kTestStorePrefix.size()))};
    }
    return std::nullopt;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFileBytes;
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
    if (!ok) errno = EIO;
    return ok;
}

// A damaged file reads as an empty object; the next write replaces it.
nlohmann::json ParseFile(const std::string& text) {
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return nlohmann::json::object();
    return document;
}

// The object of a key, or null when the file has none.
const nlohmann::json* FindObject(const nlohmann::json& document,
                                 const std::vector<std::string>& path) {
    const nlohmann::json* at = &document;
    for (const auto& name : path) {
        const auto found = at->find(name);
        if (found == at->end() || !found->is_object()) return nullptr;
        at = &*found;
    }
    return at;
}

nlohmann::json& MakeObject(nlohmann::json& document, const std::vector<std::string>& path) {
    nlohmann::json* at = &document;
    for (const auto& name : path) {
        nlohmann::json& child = (*at)[name];
        if (!child.is_object()) child = nlohmann::json::object();
        at = &child;
    }
    return *at;
}

// Values of a type the viewer never writes (true, 1.5, null, an object) read as absent; a list
// entry that is neither text nor escaped bytes is skipped.
std::optional<HiveValue> DecodeValue(const nlohmann::json& json) {
    HiveValue value;
    if (json.is_string()) {
        value.type = HiveType::Text;
        value.text = json.get<std::string>();
    } else if (json.is_number_integer()) {
        if (json.is_number_unsigned() &&
            json.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        value.type = HiveType::Number;
        value.number = json.get<std::int64_t>();
    } else if (json.is_array()) {
        value.type = HiveType::List;
        for (const auto& entry : json) {
            if (entry.is_string()) {
                value.list.push_back(entry.get<std::string>());
            } else if (entry.is_object()) {
                const auto bytes = entry.find(kBytesMember);
                if (bytes == entry.end() || !bytes->is_string()) continue;
                if (auto raw = PercentUnescape(bytes->get_ref<const std::string&>())) {
                    value.list.push_back(std::move(*raw));
                }
            }
        }
    } else {
        return std::nullopt;
    }
    return value;
}

nlohmann::json EncodeValue(const HiveValue& value) {
    switch (value.type) {
        case HiveType::Number:
            return value.number;
        case HiveType::List: {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& entry : value.list) {
                if (IsValidUtf8(entry)) {
                    list.push_back(entry);
                } else {
                    list.push_back({{kBytesMember, PercentEscape(entry)}});
                }
            }
            return list;
        }
        case HiveType::Text:
            break;
    }
    return value.text;
}

std::string SerializeFile(const nlohmann::json& document) {
    // Texts come from the program and are UTF-8; replacement keeps a stray byte from throwing.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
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

std::optional<HiveValue> FileSettingsHive::ReadValue(std::string_view key, std::string_view name) {
    const auto path = ObjectPath(key);
    if (!path) return std::nullopt;
    std::string text;
    if (!ReadWholeFile(SettingsFile(), text)) return std::nullopt;
    const nlohmann::json document = ParseFile(text);
    const nlohmann::json* object = FindObject(document, *path);
    if (object == nullptr) return std::nullopt;
    const auto found = object->find(std::string(name));
    if (found == object->end()) return std::nullopt;
    return DecodeValue(*found);
}

bool FileSettingsHive::WriteValues(std::string_view key,
                                   const std::vector<std::pair<std::string, HiveValue>>& values) {
    const auto path = ObjectPath(key);
    if (!path) return false;
    FolderLock lock(folder_);
    if (!lock.Held()) return false;
    const std::filesystem::path target = SettingsFile();
    nlohmann::json document = nlohmann::json::object();
    std::string text;
    if (ReadWholeFile(target, text)) {
        document = ParseFile(text);
    } else if (errno != ENOENT) {
        return false;
    }
    nlohmann::json& object = MakeObject(document, *path);
    for (const auto& [name, value] : values)
        object[name] = EncodeValue(value);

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
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, SerializeFile(document)) && ::fsync(fd) == 0;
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

}  // namespace tarnleaf::viewer
