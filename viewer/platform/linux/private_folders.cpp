/*
 * Finds and prepares the per-user folders for settings and for the instance channel. Each lookup
 * takes a base folder from the environment or a fallback, appends "tarnleaf" and returns the path
 * only after EnsurePrivateFolder has accepted it.
 */
#include "private_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarnleaf::viewer {

bool EnsurePrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat looks at the name itself, so a link to a folder fails S_ISDIR instead of being
    // followed.
    if (::lstat(folder.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
    // 077 covers the group and other bits: a folder at 0755 is narrowed to 0700, one already at
    // 0700 is left alone.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

namespace {

std::optional<std::filesystem::path> AbsoluteVariable(const Environment& environment,
                                                      const char* name) {
    auto value = environment.Get(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> HomeFolder(const Environment& environment) {
    if (auto home = AbsoluteVariable(environment, "HOME")) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        std::filesystem::path home(entry->pw_dir);
        if (home.is_absolute()) return home;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> InstanceChannelFolder(const Environment& environment) {
    std::filesystem::path base;
    if (auto runtime = AbsoluteVariable(environment, "XDG_RUNTIME_DIR")) {
        base = *runtime;
    } else {
        base = "/tmp/tarnleaf-runtime-" + std::to_string(::getuid());
        // Every user can create names in /tmp, so the base must pass the check before a subfolder
        // is made in it.
        if (!EnsurePrivateFolder(base)) return std::nullopt;
    }
    std::filesystem::path folder = base / "tarnleaf";
    if (!EnsurePrivateFolder(folder)) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> SettingsFolder(const Environment& environment) {
    std::filesystem::path base;
    if (auto config = AbsoluteVariable(environment, "XDG_CONFIG_HOME")) {
        base = *config;
    } else if (auto home = HomeFolder(environment)) {
        base = *home / ".config";
    } else {
        return std::nullopt;
    }
    std::error_code error;
    // The error is dropped because a base that is still missing makes mkdir fail in
    // EnsurePrivateFolder below.
    std::filesystem::create_directories(base, error);
    std::filesystem::path folder = base / "tarnleaf";
    if (!EnsurePrivateFolder(folder)) return std::nullopt;
    return folder;
}

}  // namespace tarnleaf::viewer
