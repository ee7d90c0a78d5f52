/*
 * Gives the viewer its clock, environment, file stamps, program launching and desktop queries on
 * Linux, along with a window state that merely reports changes. Child processes start in
 * SpawnProcess; CaptureOutput adds a pipe and a deadline for the theme, MIME and package queries.
 * A file choice is prepared on the caller's thread, then a worker tries the portal over its own
 * bus connection, falls back to a picker program and posts the result to io_. The destructor and
 * the workers meet through stopping_, and through pickerPid_ under pickerMutex_; the joins there
 * keep the object alive until its workers are done.
 */
#include "linux_services.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "common/desktop_entry.h"
#include "common/locale_name.h"
#include "platform/process.h"

// Handed to posix_spawnp as it is, so a child sees the viewer's own environment.
extern char** environ;

namespace tarnleaf::viewer {

namespace {

// Age the cached theme must reach before SystemUsesDarkTheme starts another query.
constexpr auto kThemeReadInterval = std::chrono::milliseconds(2000);
// Applies to each tool on its own: a theme query that times out in both gdbus and gsettings takes
// about two seconds.
constexpr int kThemeQueryTimeoutMs = 1000;
// Also the limit for the dpkg-query call, not just for xdg-mime.
constexpr int kMimeQueryTimeoutMs = 3000;
constexpr std::size_t kMaxDesktopEntryBytes = 65536;
// 1048576 bytes. Output that reaches this size is treated as no choice at all, because a list cut
// short could end in a path that names some other file.
constexpr std::size_t kMaxPickerOutputBytes = 1 << 20;
constexpr std::string_view kDocxMimeType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
// Every chosen path is absolute and normalised, so an empty element between two slashes
// never occurs inside one: the separator cannot be mistaken for part of a name, newlines
// included.
constexpr std::string_view kPickerSeparator = "//";

// The regular-file test matters because X_OK also succeeds on a directory that may be searched.
// stat follows symbolic links, so a link to a program counts as one.
bool IsExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Text made of nothing but blanks and line ends gives an empty string.
std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Reads one byte more than the limit to tell a file that just fits from one that is too long. With
// a limit of 65536 the buffer holds 65537 bytes: a file of 65536 is accepted, one of 65537 or more
// gives nullopt instead of a truncated text.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read sets the stream's fail state, which is normal here; gcount still tells how many
    // bytes arrived.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > limit) return std::nullopt;
    text.resize(got);
    return text;
}

// A desktop file ID as xdg-mime prints it: a plain file name ending in ".desktop".
bool IsDesktopFileId(std::string_view id) {
    // ".desktop" is 8 characters long, so a longer name has at least one character in front of it.
    if (id.size() <= 8 || !id.ends_with(".desktop") || id.front() == '.' || id.front() == '-') {
        return false;
    }
    // A slash is not among the accepted characters, so an ID joined to a folder cannot lead out of
    // that folder.
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_' || c == '+';
    });
}

// The type becomes an argument of xdg-mime, so a leading "-", which would look like an option, is
// refused. This checks characters only: a text without a slash passes too.
bool IsMimeType(std::string_view type) {
    return !type.empty() && type.front() != '-' &&
           std::all_of(type.begin(), type.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '+' || c == '/' || c == '_';
           });
}

// The pointers borrow from argv, which must stay alive and unchanged while they are used. The list
// ends in the null pointer that the exec family requires. The const_cast is there for the
// signature of posix_spawnp, which does not write to the strings.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Starts argv with standard input from /dev/null; stdout goes to `stdoutFd` when given. No
// shell is involved: argv[0] is executed directly. Descriptors above standard error are closed
// in the child, so nothing the viewer holds open (pipes, sockets, locks) leaks into it, and
// signal handling starts from the defaults (the viewer ignores SIGPIPE). A detached child gets
// a session of its own, so it outlives the viewer's terminal.
pid_t SpawnProcess(const std::vector<std::string>& argv, const std::filesystem::path& workingDir,
                   int stdoutFd, bool quiet, bool detached = false) {
    if (argv.empty() || argv.front().empty()) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they are added, so this copy must come before descriptors from
    // 3 upwards are closed. The copy on standard output does not inherit close-on-exec, so the
    // pipe survives the exec there.
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (quiet) {
        // With a pipe given, standard output stays connected to it and just standard error is
        // silenced.
        if (stdoutFd < 0) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    // Added last, since it closes descriptor 3 and above, stdoutFd's original among them.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so the viewer's ignored SIGPIPE would otherwise
    // be passed on to the child.
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The signal mask is inherited through exec as well; an empty one keeps a child from starting
    // with signals blocked by the spawning thread.
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    // The default set and the mask prepared above take effect only with these flags.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (detached) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<char*> pointers = ArgvPointers(argv);
    pid_t pid = -1;
    // Searches PATH when argv[0] has no slash. Failure comes back as an error number, not through
    // errno, and pid means something only when that number is 0.
    const int rc = posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A child that nobody waits for stays a zombie until the viewer ends. The thread is detached and
// holds nothing but the pid by value, so it may outlast the object that started the program.
void ReapInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// ---- the desktop portal's file chooser, spoken to over the session bus

constexpr std::size_t kMaxPortalUris = 4096;
// 65536 bytes. A longer URI is passed over on its own and the rest of the answer is kept.
constexpr std::size_t kMaxPortalUriBytes = 64 * 1024;
// How often a wait for the portal looks whether the viewer is ending.
constexpr std::uint64_t kPortalWaitSliceUsec = 200'000;
// The portal answers the call itself at once; only its Response waits for the user.
constexpr std::uint64_t kPortalCallTimeoutUsec = 10'000'000;
constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalObject = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalRequest = "org.freedesktop.portal.Request";

// Closes the connection as well as dropping the reference; the other two deleters just drop
// theirs.
struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
// Dropping a slot removes its match or cancels its pending call, so its callback cannot run
// afterwards. AskPortal depends on that, because the callbacks write through a pointer to one of
// its locals.
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// What the worker learns from the bus while it waits; touched only on that worker.
struct PortalExchange {
    // Known before the call is made, which allows listening early; handlePath is known only once
    // the reply is in.
    std::string expectedPath;  // where the request object lives if the portal follows the token
    // The call has ended, with a handle or with an error; callFailed tells the two apart.
    bool replied = false;
    bool callFailed = false;
    // Set together with callFailed, and the one failure after the call that lets the picker
    // program take over.
    bool portalMissing = false;
    std::string handlePath;    // where the portal says the request object lives
    std::string portalSender;  // the portal's unique name: only it may answer
    // Set by the first Response that passes the checks, even if its contents then prove malformed,
    // so that the wait ends either way.
    bool answered = false;
    bool portalGone = false;  // the portal left the bus before answering
    // Starts as 2, an end without a choice, and changes only when a Response has been read
    // completely.
    std::uint32_t code = 2;
    std::vector<std::filesystem::path> files;
};

// Separates a portal that is absent, or has no file chooser, from one that failed in some other
// way. An unknown service leads to the picker program; a call that timed out does not, so a second
// dialog never appears next to a slow portal's own.
bool MeansNoPortal(const sd_bus_error* error) {
    for (const char* name : {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                             SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_UNKNOWN_METHOD,
                             SD_BUS_ERROR_UNKNOWN_OBJECT}) {
        if (sd_bus_error_has_name(error, name)) return true;
    }
    return false;
}

// Runs inside sd_bus_process on the picker worker, so exchange needs no lock. It returns 0 on
// failures too and records them in exchange, where the loop in AskPortal looks for them.
int OnPortalReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& exchange = *static_cast<PortalExchange*>(userdata);
    exchange.replied = true;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        exchange.callFailed = true;
        exchange.portalMissing = MeansNoPortal(sd_bus_message_get_error(reply));
        return 0;
    }
    const char* handle = nullptr;
    const char* sender = sd_bus_message_get_sender(reply);
    if (sd_bus_message_read(reply, "o", &handle) < 0 || handle == nullptr || sender == nullptr) {
        exchange.callFailed = true;
        return 0;
    }
    // handle and sender point into the message, which is gone after this callback, so both are
    // copied.
    exchange.handlePath = handle;
    exchange.portalSender = sender;
    return 0;
}

// Reads the "uris" entry of a Response's results; false on a malformed message.
bool ReadPortalUris(sd_bus_message* message, std::vector<std::filesystem::path>& files) {
    // The results are an array of dictionary entries, each a string key with a variant. Each
    // container entered must be read to its end and left again, or the next read starts in the
    // wrong place.
    if (sd_bus_message_enter_container(message, 'a', "{sv}") <= 0) return false;
    while (true) {
        const int entered = sd_bus_message_enter_container(message, 'e', "sv");
        if (entered < 0) return false;
        // 0 means the array has no further entry, as opposed to a negative error.
        if (entered == 0) break;
        const char* key = nullptr;
        if (sd_bus_message_read(message, "s", &key) < 0) return false;
        char type = 0;
        const char* contents = nullptr;
        // Looks at the type inside the variant before entering it, so that a "uris" entry of
        // another type is skipped like an unknown key.
        if (sd_bus_message_peek_type(message, &type, &contents) < 0) return false;
        if (std::strcmp(key, "uris") != 0 || contents == nullptr ||
            std::strcmp(contents, "as") != 0) {
            if (sd_bus_message_skip(message, "v") < 0) return false;
        } else {
            if (sd_bus_message_enter_container(message, 'v', "as") <= 0 ||
                sd_bus_message_enter_container(message, 'a', "s") <= 0) {
                return false;
            }
            std::size_t seen = 0;
            const char* uri = nullptr;
            int got = 0;
            while ((got = sd_bus_message_read(message, "s", &uri)) > 0) {
                // Items past the limit are still read, because an array can be left only at its
                // end. The first 4096 are considered and the 4097th is dropped.
                if (++seen > kMaxPortalUris) continue;
                const std::string_view text(uri);
                if (text.size() > kMaxPortalUriBytes) continue;
                // A URI that names no local file is left out without failing the whole answer.
                if (auto path = LocalPathFromFileUri(text)) files.push_back(std::move(*path));
            }
            // Leaves the string array first, then the variant around it; the dictionary entry is
            // closed below for both branches.
            if (got < 0 || sd_bus_message_exit_container(message) < 0 ||
                sd_bus_message_exit_container(message) < 0) {
                return false;
            }
        }
        if (sd_bus_message_exit_container(message) < 0) return false;
    }
    return sd_bus_message_exit_container(message) >= 0;
}

// May be registered on two paths, the expected one and the one the portal returned. The answered
// flag makes the first accepted Response the final one.
int OnPortalResponse(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& exchange = *static_cast<PortalExchange*>(userdata);
    // The reply to the call comes first; a Response from anyone but the portal is not its.
    if (exchange.answered || !exchange.replied || exchange.callFailed) return 0;
    const char* path = sd_bus_message_get_path(message);
    const char* sender = sd_bus_message_get_sender(message);
    // The match rule does not restrict the sender, so it is compared here with the unique name
    // that answered the call. The path must be one of the two this request can have.
    if (path == nullptr || sender == nullptr || exchange.portalSender != sender ||
        (exchange.handlePath != path && exchange.expectedPath != path)) {
        return 0;
    }
    // Set before parsing: a malformed Response must still end the wait, with code left at 2.
    exchange.answered = true;
    std::uint32_t code = 2;
    std::vector<std::filesystem::path> files;
    if (sd_bus_message_read(message, "u", &code) < 0 || !ReadPortalUris(message, files)) {
        return 0;  // a malformed answer counts as a cancel
    }
    // Stored only after the whole message was read, so a half-read file list is never used.
    exchange.code = code;
    exchange.files = std::move(files);
    return 0;
}

// The bus sends the name with its old and new owner. An empty new owner means the name was given
// up, which for a unique name means that its connection has ended.
int OnNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& exchange = *static_cast<PortalExchange*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    if (exchange.portalSender == name && (newOwner == nullptr || *newOwner == '\0')) {
        exchange.portalGone = true;
    }
    return 0;
}

// Appends the OpenFile options: the token naming the request, several files, modal, filters.
bool AppendPortalOptions(sd_bus_message* call, const std::string& token,
                         const FileChooserRequest& request) {
    if (sd_bus_message_open_container(call, 'a', "{sv}") < 0 ||
        sd_bus_message_append(call, "{sv}", "handle_token", "s", token.c_str()) < 0 ||
        sd_bus_message_append(call, "{sv}", "multiple", "b", 1) < 0 ||
        sd_bus_message_append(call, "{sv}", "modal", "b", 1) < 0) {
        return false;
    }
    // Without filters the option is left out altogether instead of being sent as an empty list.
    if (!request.filters.empty()) {
        // Opens three levels, the entry, its variant and the filter array, which are closed in
        // reverse after the loop. A filter "Word" with the pattern "*.docx" is written as ("Word",
        // [(0, "*.docx")]).
        if (sd_bus_message_open_container(call, 'e', "sv") < 0 ||
            sd_bus_message_append(call, "s", "filters") < 0 ||
            sd_bus_message_open_container(call, 'v', "a(sa(us))") < 0 ||
            sd_bus_message_open_container(call, 'a', "(sa(us))") < 0) {
            return false;
        }
        for (const auto& filter : request.filters) {
            if (sd_bus_message_open_container(call, 'r', "sa(us)") < 0 ||
                sd_bus_message_append(call, "s", filter.label.c_str()) < 0 ||
                sd_bus_message_open_container(call, 'a', "(us)") < 0) {
                return false;
            }
            for (const auto& pattern : filter.patterns) {
                // 0: a glob, as opposed to a MIME type
                if (sd_bus_message_append(call, "(us)", 0u, pattern.c_str()) < 0) return false;
            }
            // Closes the pattern array, then the struct of this one filter.
            if (sd_bus_message_close_container(call) < 0 ||
                sd_bus_message_close_container(call) < 0) {
                return false;
            }
        }
        if (sd_bus_message_close_container(call) < 0 || sd_bus_message_close_container(call) < 0 ||
            sd_bus_message_close_container(call) < 0) {
            return false;
        }
    }
    // Closes the options array opened first; the message is complete only after this.
    return sd_bus_message_close_container(call) >= 0;
}

// Gives 0 to 15, or -1 for anything but a hex digit: 'b' is 98 - 97 + 10 = 11.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Folds ASCII letters only, whatever the locale. The size test comes first because std::equal is
// given no end for b.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

}  // namespace

// Counts from an arbitrary start and never runs backwards, so only differences between two ticks
// mean anything.
std::uint64_t SystemClock::TickMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Wall-clock time, which may jump when the system clock is set; TickMs is the one for measuring
// intervals.
std::int64_t SystemClock::UnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void SystemClock::SleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::optional<std::uint64_t> SystemClock::MsSinceProcessStart() {
    return ProcessAgeMs();
}

// The name is copied because a string_view need not end in a null byte, and the value because a
// later change to the environment may invalidate getenv's pointer. A variable that is set but
// empty gives an empty string, not nullopt, so callers test for both.
std::optional<std::string> ProcessEnvironment::Get(std::string_view name) const {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Follows symbolic links, so the stamp is that of the target. A missing file, an unreadable path
// and a directory all give nullopt.
std::optional<FileStamp> StatFileStamps::Stamp(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
    FileStamp stamp;
    // The seconds are widened to 64 bits before multiplying. 5 s and 20 ns become 5000000020.
    stamp.writeTimeNs =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    return stamp;
}

namespace {

// A started program's pidfd, watched on the loop. If the loop goes away before the program
// ends (the viewer is closing), the handler is dropped unrun and a thread of its own reaps it.
struct ExitWatch {
    // The descriptor takes over pidfd and closes it when the watch is destroyed.
    ExitWatch(asio::io_context& io, int pidfd, pid_t child) : descriptor(io, pidfd), pid(child) {}
    ~ExitWatch() {
        // Reached with reaped still false when the handler was dropped, its wait failed or waitid
        // gave no result; without this the child would stay a zombie.
        if (!reaped) ReapInBackground(pid);
    }
    // A copy would try to reap the same child a second time.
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
    // A true result says that xdg-open was started, not that the URI was opened; how it ended is
    // reported through ended.
    return Spawn({"xdg-open", uri}, {}, std::move(ended));
}

// Starts the program silenced and in its own session, then returns without waiting. False means
// that it could not be started. On each path that returns true, either a background thread or an
// ExitWatch is responsible for reaping the child.
bool SpawnShell::Spawn(const std::vector<std::string>& argv,
                       const std::filesystem::path& workingDir, ProgramEnded ended) {
    const pid_t pid = SpawnProcess(argv, workingDir, -1, true, true);
    if (pid < 0) return false;
    // The child is not reaped yet, so its pid cannot have been reused.
    const int pidfd =
        io_ != nullptr && ended ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    // Reached without a loop, without a callback, or when the kernel gives no pidfd. The program
    // runs all the same, but ended is not called.
    if (pidfd < 0) {
        ReapInBackground(pid);
        return true;
    }
    // The pending handler keeps the watch alive after this method returns. When the handler has
    // run or been dropped, the last reference goes and the destructor settles what is left.
    auto watch = std::make_shared<ExitWatch>(*io_, pidfd, pid);
    watch->descriptor.async_wait(
        asio::posix::stream_descriptor::wait_read,
        [watch, ended = std::move(ended)](const asio::error_code& error) {
            if (error) return;  // the destructor reaps
            // Zeroed because waitid with WNOHANG reports "nothing to reap" by leaving si_pid at 0.
            siginfo_t info{};
            int rc = 0;
            // Readable means exited: this does not wait.
            do {
                rc = ::waitid(P_PIDFD, static_cast<id_t>(watch->descriptor.native_handle()), &info,
                              WEXITED | WNOHANG);
            } while (rc < 0 && errno == EINTR);
            if (rc < 0 || info.si_pid == 0) return;
            // Set before ended runs, since the child is already reaped and its pid may be reused
            // from now on.
            watch->reaped = true;
            // True means failure: exit status 0 gives false, while status 3 or death by a signal
            // gives true.
            ended(info.si_code != CLD_EXITED || info.si_status != 0);
        });
    return true;
}

// Runs a tool and returns its standard output, or nullopt if it cannot start, misses the deadline
// or exits with anything but 0. Blocks the caller, so slow uses belong on a worker.
std::optional<std::string> CaptureOutput(const std::vector<std::string>& argv, int timeoutMs) {
    int fds[2];
    // Close-on-exec keeps a program started by another thread from inheriting the write end, which
    // would hold back the end of file awaited below.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = SpawnProcess(argv, {}, fds[1], true);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string output;
    // A fixed point in time, not a limit per read: a tool that keeps trickling output cannot
    // stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool finished = false;
    while (!finished) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd entry{fds[0], POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // 0 is the timeout, a negative value a poll error; both leave finished false, so the child
        // is killed and its output discarded.
        if (ready <= 0) break;
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of file: the write ends are closed, normally because the tool has exited.
        if (got <= 0) {
            finished = true;
            break;
        }
        // Output past the limit is read and thrown away, so that the child does not block on a
        // full pipe. The size is tested before appending, so the result can exceed 65536 by just
        // under one buffer.
        if (output.size() < 65536) output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    // The child has not been waited for yet, so the pid still belongs to it.
    if (!finished) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// Accepts the answers of both tools. "(<<uint32 1>>,)" contains "uint32 1>" and is dark;
// "(<<uint32 2>>,)" and "'default'" match neither text and are not.
bool ColorSchemeReplyIsDark(std::string_view reply) {
    return reply.find("uint32 1>") != std::string_view::npos ||
           reply.find("'prefer-dark'") != std::string_view::npos;
}

// Either variable is enough, and one that is set but empty counts as missing. ChooseFiles relies
// on this before it tries to open anything.
bool LinuxDesktop::HasDisplay() const {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (auto value = environment_.Get(name); value && !value->empty()) return true;
    }
    return false;
}

// Blocks until the user closes the dialog. Caption and text are joined to their option names, so a
// text that begins with "-" is still taken as text. If zenity cannot be started the error is not
// shown.
void LinuxDesktop::ShowErrorDialog(const std::string& caption, const std::string& text) {
    // --no-markup: the text is shown as it is, never interpreted.
    const pid_t pid = SpawnProcess(
        {"zenity", "--error", "--no-markup", "--title=" + caption, "--text=" + text}, {}, -1, true);
    if (pid < 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

LinuxDesktop::~LinuxDesktop() {
    {
        // A picker still open when the viewer ends is closed with it.
        const std::lock_guard lock(pickerMutex_);
        // Set under the same lock that RunPickerProgram holds from its check to recording the pid.
        // So either the worker sees the flag and starts nothing, or the pid is already here to be
        // signalled.
        stopping_.store(true);
        // The test matters: kill with -1 would signal every process the user may signal, and 0 the
        // viewer's own group.
        if (pickerPid_ > 0) ::kill(pickerPid_, SIGTERM);
    }
    // SIGTERM ends a picker program and with it the worker's read; a wait on the portal notices
    // stopping_ within one slice. The workers use this object, so the members must outlive them.
    if (pickerWorker_.joinable()) pickerWorker_.join();
    if (worker_.joinable()) worker_.join();
    if (factsWorker_.joinable()) factsWorker_.join();
}

// Runs on the facts worker, or on the caller's thread when GatherFacts answers directly. Steps
// that cannot be carried out leave their fields at the defaults.
DesktopFacts LinuxDesktop::CollectFacts(const std::filesystem::path& modulePath,
                                        const std::vector<std::string>& mimeTypes) {
    DesktopFacts facts;
    facts.editors = FindEditorCandidates(modulePath);
    if (const auto xdgMime = FindProgram("xdg-mime")) {
        for (const auto& type : mimeTypes) {
            // Each query may take up to three seconds, so the flag is checked between them to keep
            // the destructor's join short.
            if (stopping_.load()) break;
            std::string id;
            if (IsMimeType(type)) {
                if (auto reply = CaptureOutput({xdgMime->string(), "query", "default", type},
                                               kMimeQueryTimeoutMs)) {
                    // Keeps the first line only; without a line feed, find gives npos and substr
                    // takes the whole reply.
                    id = Trim(std::string_view(*reply).substr(0, reply->find('\n')));
                    if (!IsDesktopFileId(id)) id.clear();
                }
            }
            // Added even when empty, so that handler i belongs to mimeTypes[i]. The list is
            // shorter than mimeTypes only if the viewer began to end.
            facts.defaultHandlers.push_back(std::move(id));
        }
        // xdg-mime can only name an entry the desktop knows.
        for (const auto& folder : DataFolders()) {
            // With an error_code a missing or unreadable folder counts as "not there" instead of
            // throwing.
            std::error_code ignored;
            if (std::filesystem::is_regular_file(
                    folder / "applications" / std::string(kDesktopFileId), ignored)) {
                facts.canSetDefault = true;
                break;
            }
        }
    }
    if (const auto dpkgQuery = FindProgram("dpkg-query");
        dpkgQuery && !modulePath.empty() && !stopping_.load()) {
        // Holds the raw reply, or nullopt when dpkg-query fails, as it does for a path that
        // belongs to no package.
        facts.packageOwner =
            CaptureOutput({dpkgQuery->string(), "-S", modulePath.string()}, kMimeQueryTimeoutMs);
    }
    return facts;
}

// The worker serves one call per object, because factsWorker_ remains joinable until the
// destructor. Any later call, and any call without io_, collects on the caller's thread and runs
// done before returning.
void LinuxDesktop::GatherFacts(const std::filesystem::path& modulePath,
                               std::vector<std::string> mimeTypes,
                               std::function<void(DesktopFacts)> done) {
    if (io_ == nullptr || factsWorker_.joinable()) {
        done(CollectFacts(modulePath, mimeTypes));
        return;
    }
    factsWorker_ = std::thread(
        [this, modulePath, mimeTypes = std::move(mimeTypes), done = std::move(done)]() mutable {
            DesktopFacts facts = CollectFacts(modulePath, mimeTypes);
            asio::post(*io_, [done = std::move(done), facts = std::move(facts)]() mutable {
                done(std::move(facts));
            });
        });
}

bool LinuxDesktop::QueryDarkTheme() const {
    // Without a session bus there is no desktop preference to ask for.
    if (auto bus = environment_.Get("DBUS_SESSION_BUS_ADDRESS"); !bus || bus->empty()) {
        return false;
    }
    // gdbus has a one-second limit of its own for the reply; the limit passed to CaptureOutput
    // also covers a tool that hangs.
    auto reply = CaptureOutput(
        {"gdbus", "call", "--session", "--timeout", "1", "--dest", "org.freedesktop.portal.Desktop",
         "--object-path", "/org/freedesktop/portal/desktop", "--method",
         "org.freedesktop.portal.Settings.Read", "org.freedesktop.appearance", "color-scheme"},
        kThemeQueryTimeoutMs);
    // Asked only when the portal call failed. A portal reply that does not say dark is taken as
    // the answer.
    if (!reply) {
        reply = CaptureOutput({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"},
                              kThemeQueryTimeoutMs);
    }
    return reply && ColorSchemeReplyIsDark(*reply);
}

// Returns the cached value without waiting, except on the first call, which has nothing cached and
// queries directly. A change of theme therefore shows one call after the refresh that noticed it.
// lastRead_ is unguarded and needs a single calling thread.
bool LinuxDesktop::SystemUsesDarkTheme() {
    const auto now = std::chrono::steady_clock::now();
    if (!lastRead_) {
        lastRead_ = now;
        dark_.store(QueryDarkTheme());
    } else if (now - *lastRead_ >= kThemeReadInterval && !querying_.load()) {
        // Counted from the start of a refresh, not its end; querying_ keeps a slow query from
        // being overtaken by a second one.
        lastRead_ = now;
        // The previous worker has cleared querying_ as its last step, so this returns almost at
        // once. Assigning to a thread that is still joinable would end the process.
        if (worker_.joinable()) worker_.join();
        querying_.store(true);
        worker_ = std::thread([this] {
            dark_.store(QueryDarkTheme());
            querying_.store(false);
        });
    }
    return dark_.load();
}

// Returns the first match in PATH order as an absolute path. A name with a slash is refused, as it
// would already be a path. With "/usr/bin::bin:/opt/x", only /usr/bin and /opt/x are searched.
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
        // The last entry has no colon after it, and the prefix could not be cut with npos.
        if (colon == std::string_view::npos) break;
        pathValue.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Builds one argument per filter, label first: "Word" with "*.docx" and "*.doc" becomes
// "--file-filter=Word | *.docx *.doc". The separator must be the one later given to
// SplitPickerOutput.
std::vector<std::string> ZenityArguments(const std::string& program,
                                         const FileChooserRequest& request,
                                         std::string_view separator) {
    std::vector<std::string> argv{program, "--file-selection", "--multiple",
                                  "--separator=" + std::string(separator),
                                  "--title=" + request.title};
    for (const auto& filter : request.filters) {
        std::string text = filter.label + " |";
        for (const auto& pattern : filter.patterns)
            text += " " + pattern;
        argv.push_back("--file-filter=" + text);
    }
    return argv;
}

// Puts the patterns before the label and one filter on each line: "*.docx *.doc|Word". Start
// folder and filters are positional, so their order at the end of the list matters.
std::vector<std::string> KdialogArguments(const std::string& program,
                                          const FileChooserRequest& request,
                                          const std::string& startFolder) {
    std::string filters;
    for (const auto& filter : request.filters) {
        if (!filters.empty()) filters += '\n';
        for (std::size_t i = 0; i < filter.patterns.size(); ++i) {
            if (i != 0) filters += ' ';
            filters += filter.patterns[i];
        }
        filters += "|" + filter.label;
    }
    return {program,      "--title",           request.title, "--getopenfilename",
            "--multiple", "--separate-output", startFolder,   filters};
}

std::optional<std::filesystem::path> LocalPathFromFileUri(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (uri.size() < kScheme.size() || !EqualsIgnoringCase(uri.substr(0, kScheme.size()), kScheme))
        return std::nullopt;
    const std::string_view rest = uri.substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !EqualsIgnoringCase(host, "localhost")) return std::nullopt;
    // The portal escapes '?' and '#' in names; bare, they would start a query or fragment.
    const std::string_view encoded = rest.substr(slash);
    if (encoded.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::string path;
    path.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path.push_back(encoded[i]);
            continue;
        }
        // Both digits must exist: in "/a%2" the sign is at 2 and the size is 4, so 2 + 2 >= 4
        // refuses it.
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int high = HexValue(encoded[i + 1]);
        const int low = HexValue(encoded[i + 2]);
        // "%00" is refused because a null byte would end the path early in system calls.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        // Decodes byte by byte, so UTF-8 sequences come out whole: "%C3" is 12 * 16 + 3 = 195.
        // Decoded text is not scanned again, so "%2541" gives "%41".
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return std::filesystem::path(path);
}

// Follows the portal's rule for request objects: the caller's unique name without its colon and
// with dots as underscores, then the token. ":1.42" and "t1" give a path ending in
// "/request/1_42/t1".
std::string PortalRequestPath(std::string_view uniqueName, std::string_view token) {
    std::string sender(uniqueName.starts_with(':') ? uniqueName.substr(1) : uniqueName);
    std::replace(sender.begin(), sender.end(), '.', '_');
    return "/org/freedesktop/portal/desktop/request/" + sender + "/" + std::string(token);
}

std::vector<std::filesystem::path> SplitPickerOutput(std::string_view output,
                                                     std::string_view separator) {
    // The picker ends its answer with one line feed of its own.
    if (output.ends_with('\n')) output.remove_suffix(1);
    std::vector<std::filesystem::path> files;
    // An empty separator would be found at 0 and remove nothing, so the loop would never end; it
    // gives no files instead.
    while (!output.empty() && !separator.empty()) {
        // With "//", the output "/a/x///b/y" splits at the first two of the three slashes, which
        // leaves "/a/x" and "/b/y"; the third slash is the root of the second path.
        const auto at = output.find(separator);
        const std::string_view item = output.substr(0, at);
        // Anything that is not an absolute path, such as a stray message on standard output, is
        // dropped.
        if (!item.empty() && item.front() == '/') files.emplace_back(std::string(item));
        if (at == std::string_view::npos) break;
        output.remove_prefix(at + separator.size());
    }
    return files;
}

// Takes PATH from environment_, not from the process directly, so that lookups follow the
// environment this object was given.
std::optional<std::filesystem::path> LinuxDesktop::FindProgram(std::string_view name) const {
    const auto path = environment_.Get("PATH");
    if (!path) return std::nullopt;
    return FindProgramOnPath(name, *path);
}

// $XDG_DATA_HOME then $XDG_DATA_DIRS, with their usual defaults; only absolute folders.
std::vector<std::filesystem::path> LinuxDesktop::DataFolders() const {
    std::vector<std::filesystem::path> folders;
    // The user's folder comes first in the list, which lets a user's own entry win over a system
    // one. Without a usable XDG_DATA_HOME or HOME the list begins with the system folders.
    if (auto home = environment_.Get("XDG_DATA_HOME");
        home && !home->empty() && (*home)[0] == '/') {
        folders.emplace_back(*home);
    } else if (auto user = environment_.Get("HOME"); user && !user->empty() && (*user)[0] == '/') {
        folders.push_back(std::filesystem::path(*user) / ".local" / "share");
    }
    std::string dirs = environment_.Get("XDG_DATA_DIRS").value_or("");
    // An empty variable is treated like an unset one and gets the default too.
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

// Looks for LibreOffice on PATH first and in known install places after that, then asks for the
// default .docx handler separately. The two results are independent, so either may be missing or
// both may name the same program.
EditorCandidates LinuxDesktop::FindEditorCandidates(const std::filesystem::path& modulePath) {
    EditorCandidates candidates;
    // Word has no Linux edition: wordPath stays empty.
    std::optional<std::filesystem::path> office = FindProgram("soffice");
    if (!office) office = FindProgram("libreoffice");
    if (!office) {
        std::vector<std::filesystem::path> known{"/usr/bin/soffice", "/usr/bin/libreoffice",
                                                 "/usr/lib/libreoffice/program/soffice"};
        // Vendor packages install one folder per version; the highest version goes first.
        std::vector<std::filesystem::path> vendor;
        std::error_code ignored;
        // If /opt cannot be opened, the error_code form gives an iterator already at its end, and
        // the loop does nothing.
        for (const auto& entry : std::filesystem::directory_iterator("/opt", ignored)) {
            if (entry.path().filename().string().starts_with("libreoffice")) {
                vendor.push_back(entry.path() / "program" / "soffice");
            }
        }
        std::sort(vendor.rbegin(), vendor.rend());
        known.insert(known.end(), vendor.begin(), vendor.end());
        known.emplace_back("/snap/bin/libreoffice");
        known.emplace_back("/var/lib/flatpak/exports/bin/org.libreoffice.LibreOffice");
        for (const auto& folder : DataFolders()) {
            known.push_back(folder / "flatpak" / "exports" / "bin" / "org.libreoffice.LibreOffice");
            break;  // only the user's own data folder holds a per-user flatpak installation
        }
        // The order of the list is the order of preference: the first entry that can be executed
        // is taken.
        for (const auto& path : known) {
            if (IsExecutableFile(path)) {
                office = path;
                break;
            }
        }
    }
    if (office) candidates.libreOfficePath = office->string();
    if (auto handler = DefaultHandlerFor(kDocxMimeType, modulePath)) {
        candidates.defaultHandlerPath = handler->program;
        candidates.defaultHandlerName = handler->name;
        candidates.defaultHandlerExec = handler->exec;
        candidates.defaultHandlerIsSelf = handler->isSelf;
    }
    return candidates;
}

// Follows the chain from MIME type to desktop file ID, to entry file, to program. A break anywhere
// in it gives nullopt, so a returned handler has a program that was executable when checked. Runs
// xdg-mime on the calling thread, which may block for up to three seconds.
std::optional<DesktopHandler> LinuxDesktop::DefaultHandlerFor(
    std::string_view mimeType, const std::filesystem::path& modulePath) {
    if (!IsMimeType(mimeType)) return std::nullopt;
    const auto xdgMime = FindProgram("xdg-mime");
    if (!xdgMime) return std::nullopt;
    const auto reply = CaptureOutput({xdgMime->string(), "query", "default", std::string(mimeType)},
                                     kMimeQueryTimeoutMs);
    if (!reply) return std::nullopt;
    const std::string id = Trim(std::string_view(*reply).substr(0, reply->find('\n')));
    if (!IsDesktopFileId(id)) return std::nullopt;

    // An ID "vendor-app.desktop" may also live as vendor/app.desktop.
    std::vector<std::string> names{id};
    // Only the first dash is replaced: "kde-org-app.desktop" is also tried as
    // "kde/org-app.desktop". An ID cannot begin with a dash, so the folder part is never empty.
    if (const auto dash = id.find('-'); dash != std::string::npos) {
        std::string nested = id;
        nested[dash] = '/';
        names.push_back(nested);
    }
    std::optional<DesktopEntry> entry;
    for (const auto& folder : DataFolders()) {
        for (const auto& name : names) {
            const std::filesystem::path file = folder / "applications" / name;
            std::error_code ignored;
            if (!std::filesystem::is_regular_file(file, ignored)) continue;
            if (auto text = ReadSmallFile(file, kMaxDesktopEntryBytes))
                entry = ParseDesktopEntry(*text);
            // Reached once a file was found, even if it could not be read or parsed; the other
            // spelling is then skipped and the search goes on in the next folder.
            break;
        }
        if (entry) break;
    }
    // The first entry that parses decides, so a hidden one in the user's folder masks a system
    // entry of the same ID.
    if (!entry || entry->hidden) return std::nullopt;
    // Expanded with "/" in place of a real file just to learn the program; nothing is run here.
    // The code below needs the returned list to have at least one element.
    const auto argv = ExpandDesktopExec(entry->exec, "/");
    if (!argv) return std::nullopt;
    std::optional<std::filesystem::path> program;
    // A program written with a slash must be absolute and executable; a bare name is looked up on
    // PATH. A relative path such as "bin/app" leaves program empty.
    if (argv->front().find('/') != std::string::npos) {
        if (argv->front().front() == '/' && IsExecutableFile(argv->front()))
            program = argv->front();
    } else {
        program = FindProgram(argv->front());
    }
    if (!program) return std::nullopt;

    DesktopHandler handler;
    handler.program = program->string();
    handler.exec = entry->exec;
    handler.name = entry->name;
    std::error_code ignored;
    // Follows symbolic links, so that a link to the viewer is recognised as the viewer. On failure
    // the path is empty and that comparison is skipped.
    const std::filesystem::path resolved = std::filesystem::canonical(*program, ignored);
    handler.isSelf = id == "tarnleaf.desktop" || IsThisProgram(*program, modulePath) ||
                     (!resolved.empty() && IsThisProgram(resolved, modulePath));
    return handler;
}

// Posts done to io_, so it runs on the loop and never on the picker worker. Without a loop it runs
// at once on the current thread.
void LinuxDesktop::Answer(FilesChosen done, FileChooserResult result,
                          std::vector<std::filesystem::path> files) {
    if (io_ == nullptr) {
        done(result, std::move(files));
        return;
    }
    asio::post(*io_, [done = std::move(done), result, files = std::move(files)]() mutable {
        done(result, std::move(files));
    });
}

// Does the lookups on the caller's thread and leaves the waiting to the worker. done is answered
// on each path, and with an io_ never before this method returns control to the loop.
void LinuxDesktop::ChooseFiles(const FileChooserRequest& request, FilesChosen done) {
    if (io_ == nullptr || !HasDisplay()) {
        Answer(std::move(done), FileChooserResult::Unavailable, {});
        return;
    }
    // Like a modal dialog, one picker at a time.
    if (pickerOpen_.load()) {
        Answer(std::move(done), FileChooserResult::Cancelled, {});
        return;
    }
    // The portal comes first; a picker program is the way when no portal is on the bus.
    std::vector<std::string> argv;
    std::string separator(kPickerSeparator);
    if (auto zenity = FindProgram("zenity")) {
        argv = ZenityArguments(zenity->string(), request, separator);
    } else if (auto kdialog = FindProgram("kdialog")) {
        // kdialog writes one name per line; a name holding a line feed cannot be told apart.
        separator = "\n";
        // kdialog takes the start folder as a positional argument, so it must be a path; anything
        // that is not absolute is replaced by the root.
        std::string start = environment_.Get("HOME").value_or("/");
        if (start.empty() || start.front() != '/') start = "/";
        argv = KdialogArguments(kdialog->string(), request, start);
    }
    std::string address = environment_.Get("DBUS_SESSION_BUS_ADDRESS").value_or("");
    if (address.empty() && argv.empty()) {
        Answer(std::move(done), FileChooserResult::Unavailable, {});
        return;
    }
    // pickerOpen_ is false, so the last worker has at most its answer left to post. It must be
    // joined before the thread object is assigned again.
    if (pickerWorker_.joinable()) pickerWorker_.join();
    pickerOpen_.store(true);
    pickerWorker_ =
        std::thread([this, request, address = std::move(address), argv = std::move(argv),
                     separator = std::move(separator), done = std::move(done)]() mutable {
            std::optional<PickerAnswer> answer;
            if (!address.empty()) answer = AskPortal(address, request);
            // nullopt means that the portal could not be used. A cancelled portal dialog returns
            // an answer, so the user is not asked a second time.
            if (!answer) {
                answer = argv.empty() ? PickerAnswer{FileChooserResult::Unavailable, {}}
                                      : RunPickerProgram(argv, separator);
            }
            // Cleared before posting, because done may call ChooseFiles again and would otherwise
            // be told Cancelled.
            pickerOpen_.store(false);
            Answer(std::move(done), answer->result, std::move(answer->files));
        });
}

// Returns nullopt when the portal is missing or the request could not be sent, which lets the
// picker program take over; otherwise an answer, default-built when nothing was chosen. It uses a
// bus connection of its own and pumps it on this thread, so the callbacks also run here.
std::optional<LinuxDesktop::PickerAnswer> LinuxDesktop::AskPortal(
    const std::string& address, const FileChooserRequest& request) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return std::nullopt;
    const BusPtr bus(raw);
    const char* unique = nullptr;
    // The unique name is assigned by the bus during the greeting, so asking for it waits until the
    // connection is ready. The request path cannot be built without it.
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0 || sd_bus_get_unique_name(raw, &unique) < 0 || unique == nullptr) {
        return std::nullopt;
    }

    // Shared by all requests of the process, so with the pid the tokens differ: process 812 uses
    // "tarnleaf812_1", then "tarnleaf812_2".
    static std::atomic<unsigned> requests{0};
    const std::string token =
        "tarnleaf" + std::to_string(::getpid()) + "_" + std::to_string(++requests);
    // Declared after the bus and before the slots. Locals are destroyed in reverse, so the
    // callbacks are gone before the data they point to, and the bus closes last.
    PortalExchange exchange;
    exchange.expectedPath = PortalRequestPath(unique, token);

    // Listening starts before the call so that a quick answer is not missed.
    sd_bus_slot* slot = nullptr;
    // The sender is left open because the portal's unique name is not known until it replies;
    // OnPortalResponse makes that check.
    if (sd_bus_match_signal(raw, &slot, nullptr, exchange.expectedPath.c_str(), kPortalRequest,
                            "Response", OnPortalResponse, &exchange) < 0) {
        return std::nullopt;
    }
    const SlotPtr expectedMatch(slot);

    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(raw, &rawCall, kPortalService, kPortalObject,
                                       "org.freedesktop.portal.FileChooser", "OpenFile") < 0) {
        return std::nullopt;
    }
    const MessagePtr call(rawCall);
    if (sd_bus_message_append(rawCall, "ss", "", request.title.c_str()) < 0 ||
        !AppendPortalOptions(rawCall, token, request)) {
        return std::nullopt;
    }
    slot = nullptr;
    // Asynchronous, so that the loop can watch stopping_ while the reply is outstanding. A timeout
    // arrives in OnPortalReply as an error like any other.
    if (sd_bus_call_async(raw, &slot, rawCall, OnPortalReply, &exchange, kPortalCallTimeoutUsec) <
        0) {
        return std::nullopt;
    }
    const SlotPtr pendingCall(slot);

    SlotPtr handleMatch;
    SlotPtr ownerMatch;
    // Ends on an answer, a lost portal, a failed call or the viewer's end. A successful reply
    // alone keeps it going, since the choice comes later in the Response.
    while (!exchange.answered && !exchange.portalGone &&
           !(exchange.replied && exchange.callFailed) && !stopping_.load()) {
        // Taken before processing, so that the two steps below run exactly once, in the pass that
        // received the handle.
        const bool hadHandle = !exchange.handlePath.empty();
        const int processed = sd_bus_process(raw, nullptr);
        if (processed < 0) break;  // the bus went away
        // A portal that ignores the token answers on the path it returned instead.
        if (!hadHandle && !exchange.handlePath.empty() &&
            exchange.handlePath != exchange.expectedPath) {
            slot = nullptr;
            if (sd_bus_match_signal(raw, &slot, nullptr, exchange.handlePath.c_str(),
                                    kPortalRequest, "Response", OnPortalResponse, &exchange) < 0) {
                break;
            }
            handleMatch.reset(slot);
        }
        // A portal that crashes never answers; its leaving the bus ends the wait instead.
        if (!hadHandle && !exchange.handlePath.empty()) {
            // Filters on the portal's unique name as the first argument, so that name changes of
            // other programs do not wake this loop.
            const std::string rule =
                "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                "member='NameOwnerChanged',arg0='" +
                exchange.portalSender + "'";
            slot = nullptr;
            if (sd_bus_add_match(raw, &slot, rule.c_str(), OnNameOwnerChanged, &exchange) < 0) {
                break;
            }
            ownerMatch.reset(slot);
            sd_bus_message* rawOwned = nullptr;
            // The portal may have left between its reply and the match just added, and no signal
            // would follow. Asking after the match is in place closes that gap; a failed question
            // is treated as a lost portal.
            const int asked = sd_bus_call_method(
                raw, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", nullptr, &rawOwned, "s", exchange.portalSender.c_str());
            const MessagePtr owned(rawOwned);
            int hasOwner = 0;
            if (asked < 0 || sd_bus_message_read(rawOwned, "b", &hasOwner) < 0 || !hasOwner) {
                exchange.portalGone = true;
            }
        }
        // Queued messages are worked off before the loop sleeps; 0 means that nothing was left to
        // do.
        if (processed > 0) continue;
        // Sleeps at most 200 ms, which bounds how late stopping_ is noticed. An interrupted wait
        // just goes round again.
        const int waited = sd_bus_wait(raw, kPortalWaitSliceUsec);
        if (waited < 0 && waited != -EINTR) break;
    }

    if (exchange.replied && exchange.portalMissing) return std::nullopt;
    if (!exchange.answered) {
        // The viewer is ending: the portal's dialog goes with it.
        if (stopping_.load() && exchange.replied && !exchange.callFailed) {
            sd_bus_message* rawClose = nullptr;
            if (sd_bus_message_new_method_call(raw, &rawClose, exchange.portalSender.c_str(),
                                               exchange.handlePath.c_str(), kPortalRequest,
                                               "Close") >= 0) {
                const MessagePtr close(rawClose);
                // Nobody will be left to read a reply, so none is requested.
                sd_bus_message_set_expect_reply(rawClose, 0);
                // Sending may only queue the message; the flush writes it out before the
                // connection closes on return.
                if (sd_bus_send(raw, rawClose, nullptr) >= 0) sd_bus_flush(raw);
            }
        }
        return PickerAnswer{};
    }
    // 1 is the user's cancel, 2 any other end without a choice.
    if (exchange.code != 0 || exchange.files.empty()) return PickerAnswer{};
    return PickerAnswer{FileChooserResult::Chosen, std::move(exchange.files)};
}

// Runs zenity or kdialog and collects its output until it ends. Failing to start gives
// Unavailable; a start refused because the viewer is ending gives a default answer. There is no
// deadline, since the user may take any time; the destructor ends the wait with SIGTERM.
LinuxDesktop::PickerAnswer LinuxDesktop::RunPickerProgram(const std::vector<std::string>& argv,
                                                          const std::string& separator) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {FileChooserResult::Unavailable, {}};
    pid_t pid = -1;
    {
        const std::lock_guard lock(pickerMutex_);
        // Once the viewer is ending, no picker opens.
        if (stopping_.load()) {
            ::close(fds[0]);
            ::close(fds[1]);
            return {};
        }
        // Spawned with the lock held, so the destructor cannot run between the start and the
        // recording of the pid.
        pid = SpawnProcess(argv, {}, fds[1], true);
        pickerPid_ = pid;
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {FileChooserResult::Unavailable, {}};
    }
    std::string output;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // As in CaptureOutput, reading goes on past the limit so that the picker can finish; the
        // oversized result is rejected below.
        if (output.size() < kMaxPickerOutputBytes)
            output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    {
        // Must come before waitpid: once the child is reaped its pid may belong to another
        // process, which the destructor must not signal.
        const std::lock_guard lock(pickerMutex_);
        pickerPid_ = -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Cancel, a closed display or any failure of the picker end without effect.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.size() >= kMaxPickerOutputBytes) {
        return {};
    }
    // The separator must be the one the picker was started with, "//" for zenity and a line feed
    // for kdialog.
    return {FileChooserResult::Chosen, SplitPickerOutput(output, separator)};
}

// LC_ALL overrides LC_MESSAGES, which overrides LANG; an empty variable is passed over. With none
// of them set the name is empty.
std::string LinuxDesktop::UiLocaleName() const {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = environment_.Get(name); value && !value->empty()) {
            return LocaleNameFromPosix(*value);
        }
    }
    return {};
}

// Opens no window of its own and only records state. events is kept as a plain pointer, so it must
// stay valid until after Destroy.
bool BrowserWindowState::Create(const WindowOptions& options, WindowEvents& events) {
    events_ = &events;
    title_ = options.title;
    exists_ = true;
    return true;
}

// Reports real changes only: before Create, or with the state unchanged, nothing is sent.
// minimized_ is updated first, so a handler that calls back in sees the new state.
void BrowserWindowState::SetMinimizedState(bool minimized) {
    if (!exists_ || minimized == minimized_) return;
    minimized_ = minimized;
    if (events_ != nullptr) events_->OnMinimizedChanged(minimized);
}

// exists_ is cleared before the event, so a second Destroy, even from inside OnDestroy, returns at
// once and the event is sent once per Create.
void BrowserWindowState::Destroy() {
    if (!exists_) return;
    exists_ = false;
    if (events_ != nullptr) events_->OnDestroy();
}

}  // namespace tarnleaf::viewer
