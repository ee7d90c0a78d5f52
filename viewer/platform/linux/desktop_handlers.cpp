/*
 * Finds out which programs on a Linux desktop can open a document: an office suite, the default
 * application of a MIME type, and whether that default is this program itself. CollectDesktopFacts
 * gathers the whole picture and calls FindEditorCandidates, which in turn asks DefaultHandlerFor
 * about the DOCX type. Both rest on the PATH search and on DataFolders, whose order decides which
 * desktop entry wins. Text coming back from xdg-mime is checked for shape before it becomes part
 * of a path. No state is kept between calls, so each call looks at the system afresh.
 */
#include "platform/linux/desktop_handlers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "common/desktop_entry.h"
#include "common/text.h"
#include "platform/linux/process_spawn.h"

namespace tarnleaf::viewer {

namespace {

// Passed to CaptureOutput for the dpkg-query call as well, so it limits each child process, not a
// whole collection: several MIME types can add up to several times 3000 ms.
constexpr int kMimeQueryTimeoutMs = 3000;
constexpr std::size_t kMaxDesktopEntryBytes = 65536;
constexpr std::string_view kDocxMimeType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// stat follows symbolic links, so a link to a program counts. The regular-file test is needed
// because folders usually carry the execute bit too and would pass access alone.
bool IsExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Gives the whole file or nothing, never a cut-off text.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than allowed is requested, so an oversized file shows itself without asking
    // for its size: with a limit of 65536, a file of 65536 bytes passes and one of 65537 fills the
    // buffer and is refused.
    std::string text(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > limit) return std::nullopt;
    text.resize(got);
    return text;
}

// A desktop file ID as xdg-mime prints it: a plain file name ending in ".desktop".
bool IsDesktopFileId(std::string_view id) {
    // ".desktop" alone is 8 characters, so at least one character must precede it. Since the set
    // below has no slash, an accepted ID cannot lead out of the applications folder.
    if (id.size() <= 8 || !id.ends_with(".desktop") || id.front() == '.' || id.front() == '-') {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_' || c == '+';
    });
}

// The value becomes an argument of xdg-mime; refusing a leading dash keeps it from being read as
// an option.
bool IsMimeType(std::string_view type) {
    return !type.empty() && type.front() != '-' &&
           std::all_of(type.begin(), type.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '+' || c == '/' || c == '_';
           });
}

}  // namespace

// Takes the first match in PATH order. A name containing a slash is refused, as it would be a path
// and not something to search for.
std::optional<std::filesystem::path> FindProgramOnPath(std::string_view name,
                                                       std::string_view pathValue) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    while (!pathValue.empty()) {
        const auto colon = pathValue.find(':');
        const std::string_view folder = pathValue.substr(0, colon);
        // Empty and relative entries would mean the current folder: never trusted.
        if (!folder.empty() && folder.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(folder) / name;
            if (IsExecutableFile(candidate)) return candidate;
        }
        // The last entry has no colon after it. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would never end.
        if (colon == std::string_view::npos) break;
        pathValue.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> FindProgram(const Environment& environment,
                                                 std::string_view name) {
    const auto path = environment.Get("PATH");
    if (!path) return std::nullopt;
    return FindProgramOnPath(name, *path);
}

// The user's folder comes first, so callers that stop at the first hit let a user's entry override
// a system one. A relative XDG_DATA_HOME is ignored and HOME is used instead. Folders are not
// checked for existence.
std::vector<std::filesystem::path> DataFolders(const Environment& environment) {
    std::vector<std::filesystem::path> folders;
    if (auto home = environment.Get("XDG_DATA_HOME"); home && !home->empty() && (*home)[0] == '/') {
        folders.emplace_back(*home);
    } else if (auto user = environment.Get("HOME"); user && !user->empty() && (*user)[0] == '/') {
        folders.push_back(std::filesystem::path(*user) / ".local" / "share");
    }
    std::string dirs = environment.Get("XDG_DATA_DIRS").value_or("");
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    std::string_view rest = dirs;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') folders.emplace_back(std::string(folder));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

std::optional<DesktopHandler> DefaultHandlerFor(const Environment& environment,
                                                std::string_view mimeType,
                                                const std::filesystem::path& modulePath) {
    if (!IsMimeType(mimeType)) return std::nullopt;
    const auto xdgMime = FindProgram(environment, "xdg-mime");
    if (!xdgMime) return std::nullopt;
    const auto reply = CaptureOutput({xdgMime->string(), "query", "default", std::string(mimeType)},
                                     kMimeQueryTimeoutMs);
    if (!reply) return std::nullopt;
    // Only the first line counts; with no newline, find gives npos and the whole reply is taken.
    // An empty reply then fails the ID check.
    const std::string id = TrimWhitespace(std::string_view(*reply).substr(0, reply->find('\n')));
    if (!IsDesktopFileId(id)) return std::nullopt;

    // An ID "vendor-app.desktop" may also live as vendor/app.desktop.
    std::vector<std::string> names{id};
    if (const auto dash = id.find('-'); dash != std::string::npos) {
        // Only the first dash becomes a slash: "a-b-c.desktop" is also looked up as
        // "a/b-c.desktop".
        std::string nested = id;
        nested[dash] = '/';
        names.push_back(nested);
    }
    std::optional<DesktopEntry> entry;
    for (const auto& folder : DataFolders(environment)) {
        for (const auto& name : names) {
            const std::filesystem::path file = folder / "applications" / name;
            std::error_code ignored;
            if (!std::filesystem::is_regular_file(file, ignored)) continue;
            if (auto text = ReadSmallFile(file, kMaxDesktopEntryBytes))
                entry = ParseDesktopEntry(*text);
            // The first name that exists settles this folder, even if its file was too large to
            // read; the search then moves on to the next folder.
            break;
        }
        if (entry) break;
    }
    // Checked after the search, so a hidden entry in an earlier folder also masks a visible one of
    // the same ID further on.
    if (!entry || entry->hidden) return std::nullopt;
    // The "/" merely stands in for a document: only the program, the first word, is used from the
    // result. The handler keeps the unexpanded exec line.
    const auto argv = ExpandDesktopExec(entry->exec, "/");
    if (!argv) return std::nullopt;
    std::optional<std::filesystem::path> program;
    // A command with a slash must be absolute, since a relative one would depend on the current
    // folder; a bare name goes through PATH.
    if (argv->front().find('/') != std::string::npos) {
        if (argv->front().front() == '/' && IsExecutableFile(argv->front()))
            program = argv->front();
    } else {
        program = FindProgram(environment, argv->front());
    }
    if (!program) return std::nullopt;

    DesktopHandler handler;
    handler.program = program->string();
    handler.exec = entry->exec;
    handler.name = entry->name;
    std::error_code ignored;
    // Resolving links lets a symbolic link to this program be recognised as well. On failure
    // canonical returns an empty path, which the test below skips.
    const std::filesystem::path resolved = std::filesystem::canonical(*program, ignored);
    handler.isSelf = id == "tarnleaf.desktop" || IsThisProgram(*program, modulePath) ||
                     (!resolved.empty() && IsThisProgram(resolved, modulePath));
    return handler;
}

EditorCandidates FindEditorCandidates(const Environment& environment,
                                      const std::filesystem::path& modulePath) {
    EditorCandidates candidates;
    // Word has no Linux edition: wordPath stays empty.
    std::optional<std::filesystem::path> office = FindProgram(environment, "soffice");
    if (!office) office = FindProgram(environment, "libreoffice");
    if (!office) {
        // Fixed places are tried only when PATH has neither name, and the first executable one in
        // list order wins.
        std::vector<std::filesystem::path> known{"/usr/bin/soffice", "/usr/bin/libreoffice",
                                                 "/usr/lib/libreoffice/program/soffice"};
        // Vendor packages install one folder per version; the highest version goes first.
        std::vector<std::filesystem::path> vendor;
        std::error_code ignored;
        // With the error code given, a missing or unreadable /opt yields an empty loop instead of
        // an exception.
        for (const auto& entry : std::filesystem::directory_iterator("/opt", ignored)) {
            if (entry.path().filename().string().starts_with("libreoffice")) {
                vendor.push_back(entry.path() / "program" / "soffice");
            }
        }
        std::sort(vendor.rbegin(), vendor.rend());
        known.insert(known.end(), vendor.begin(), vendor.end());
        known.emplace_back("/snap/bin/libreoffice");
        known.emplace_back("/var/lib/flatpak/exports/bin/org.libreoffice.LibreOffice");
        for (const auto& folder : DataFolders(environment)) {
            known.push_back(folder / "flatpak" / "exports" / "bin" / "org.libreoffice.LibreOffice");
            break;  // only the user's own data folder holds a per-user flatpak installation
        }
        for (const auto& path : known) {
            if (IsExecutableFile(path)) {
                office = path;
                break;
            }
        }
    }
    if (office) candidates.libreOfficePath = office->string();
    if (auto handler = DefaultHandlerFor(environment, kDocxMimeType, modulePath)) {
        candidates.defaultHandlerPath = handler->program;
        candidates.defaultHandlerName = handler->name;
        candidates.defaultHandlerExec = handler->exec;
        candidates.defaultHandlerIsSelf = handler->isSelf;
    }
    return candidates;
}

// Blocks on child processes. Setting `stopping` takes effect between queries, not during one, and
// the facts gathered so far are still returned.
DesktopFacts CollectDesktopFacts(const Environment& environment,
                                 const std::filesystem::path& modulePath,
                                 const std::vector<std::string>& mimeTypes,
                                 const std::atomic<bool>& stopping) {
    DesktopFacts facts;
    facts.editors = FindEditorCandidates(environment, modulePath);
    if (const auto xdgMime = FindProgram(environment, "xdg-mime")) {
        for (const auto& type : mimeTypes) {
            if (stopping.load()) break;
            std::string id;
            if (IsMimeType(type)) {
                if (auto reply = CaptureOutput({xdgMime->string(), "query", "default", type},
                                               kMimeQueryTimeoutMs)) {
                    id = TrimWhitespace(std::string_view(*reply).substr(0, reply->find('\n')));
                    if (!IsDesktopFileId(id)) id.clear();
                }
            }
            // Pushed even when empty, so that position i answers mimeTypes[i]: if the second of
            // three queries fails, the list is ID, "", ID. It is shorter after a stop, and empty
            // without xdg-mime.
            facts.defaultHandlers.push_back(std::move(id));
        }
        // xdg-mime can only name an entry the desktop knows.
        for (const auto& folder : DataFolders(environment)) {
            std::error_code ignored;
            if (std::filesystem::is_regular_file(
                    folder / "applications" / std::string(kDesktopFileId), ignored)) {
                facts.canSetDefault = true;
                break;
            }
        }
    }
    if (const auto dpkgQuery = FindProgram(environment, "dpkg-query");
        dpkgQuery && !modulePath.empty() && !stopping.load()) {
        // Holds the output of dpkg-query as captured; nothing here parses it.
        facts.packageOwner =
            CaptureOutput({dpkgQuery->string(), "-S", modulePath.string()}, kMimeQueryTimeoutMs);
    }
    return facts;
}

}  // namespace tarnleaf::viewer
