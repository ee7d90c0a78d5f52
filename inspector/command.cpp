#include "command.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "ordered_workers.h"
#include "tarnleaf/core/document.h"
#include "tarnleaf/core/open_result.h"
#include "work_estimate.h"

namespace tarnleaf::inspector {
namespace {

namespace fs = std::filesystem;
using core::OpenLimits;
using core::OpenResult;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  tarnleaf-inspect [--time] FILE...\n"
    "  tarnleaf-inspect [--time] --folder DIR\n"
    "  tarnleaf-inspect --write-sanitized OUT.docx FILE\n"
    "\n"
    "Prints one JSON report per file. --folder walks DIR recursively for\n"
    "supported extensions without following symbolic links. --time adds\n"
    "the open time in milliseconds as \"ms\".\n"
    "--jobs N opens up to N files at a time (default: one per processor);\n"
    "the reports keep their order.\n"
    "\n";
constexpr std::string_view kFolderMessage = "tarnleaf-inspect: --folder needs a folder.\n";
constexpr std::string_view kSameFileMessage =
    "tarnleaf-inspect: the output must not be the input file.\n";
constexpr std::string_view kNoPackageMessage =
    "tarnleaf-inspect: no sanitized package for this file.\n";
constexpr std::string_view kWriteFailedMessage =
    "tarnleaf-inspect: could not write the sanitized package.\n";

constexpr int kExitOk = 0;
constexpr int kExitNoPackage = 1;
constexpr int kExitUsage = 2;

// Writes all of text to fd, continuing after partial writes and interruptions.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int usage() {
    writeAll(STDERR_FILENO, kUsage);
    return kExitUsage;
}

int fail(std::string_view message, int code) {
    writeAll(STDERR_FILENO, message);
    return code;
}

// Standard limits, filled in at each call; the inspector has no option to change them.
OpenLimits standardLimits() {
    return OpenLimits{};
}

// Report lines that may wait for an earlier, slower file: about a megabyte of ordinary reports,
// and enough that a worker is not held up behind one large document in a folder of small ones.
constexpr std::size_t kWalkWindow = 4096;

// Largest accepted value of --jobs; more threads than this would only contend.
constexpr unsigned kMaxJobs = 1024;

// A decimal count from 1 to kMaxJobs, digits only.
std::optional<unsigned> parseJobs(std::string_view text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > kMaxJobs) return std::nullopt;
    return value;
}

std::string reportLine(const std::string& path, std::optional<double> ms,
                       const OpenResult& result) {
    std::string line = "{\"path\":\"";
    core::appendJsonEscaped(line, makeValidUtf8(path));
    line += '"';
    if (ms) {
        char buffer[64];
        const int n = std::snprintf(buffer, sizeof buffer, "%.1f", *ms);
        line += ",\"ms\":";
        line.append(buffer, static_cast<std::size_t>(n));
    }
    line += ',';
    const std::string report = core::reportToJson(result);
    line.append(report, 1);
    line += '\n';
    return line;
}

// One unbuffered write per line: nothing is left in a buffer, and readers never see half a
// report.
void printLine(std::string_view line) {
    writeAll(STDOUT_FILENO, line);
}

// Opens one file and returns its report line. Called from several threads at once: it touches
// nothing shared, the core keeps no global state, and each open owns everything it creates.
std::string inspectFile(const std::string& path, bool timing) {
    const auto start = std::chrono::steady_clock::now();
    const OpenResult result = core::openDocumentFile(path, standardLimits());
    const auto stop = std::chrono::steady_clock::now();
    std::optional<double> ms;
    if (timing) {
        ms = static_cast<double>(
                 std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count()) /
             1000000.0;
    }
    return reportLine(path, ms, result);
}

// Several files are opened one after another on each worker: memory freed by one file is kept for
// the next instead of being handed back and faulted in again, page by page. glibc would otherwise
// unmap every buffer above its mmap threshold and every per-thread heap that falls empty, and
// unmapping in a process with several threads also costs the other processors a TLB flush. What
// is kept is bounded by what the largest files on each worker needed at once.
void keepFreedMemoryForTheNextFile() {
    constexpr int kHeapBytes = 64 << 20;  // glibc's per-thread heap size on 64-bit
    constexpr int kLargestHeapBlock = kHeapBytes / 2;
    (void)::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    (void)::mallopt(M_TOP_PAD, kHeapBytes);
    (void)::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
}

// The files a run opens, with their sizes in bytes (0 when unknown), from which the order of the
// work is chosen; never the order of the reports.
struct FileList {
    std::vector<std::string> paths;
    std::vector<std::uint64_t> sizes;  // empty, or one per path
};

FileList walkFolder(const fs::path& root) {
    struct Found {
        fs::path path;
        std::uint64_t size;
    };
    std::vector<Found> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        const fs::directory_entry& entry = *it;
        // The entry itself, not what a link names: links are never followed.
        struct stat own {};
        if (::lstat(entry.path().c_str(), &own) == 0 && S_ISREG(own.st_mode) &&
            core::isSupportedDocumentPath(entry.path())) {
            found.push_back({entry.path(), static_cast<std::uint64_t>(own.st_size)});
        }
        it.increment(ec);
    }
    // Element by element, so a separator sorts before any other character.
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.path < b.path; });
    FileList files;
    files.paths.reserve(found.size());
    files.sizes.reserve(found.size());
    for (const Found& f : found) {
        files.paths.push_back(f.path.native());
        files.sizes.push_back(f.size);
    }
    return files;
}

// The sizes of listed files, which may be missing, links or "-": what stat says of what the open
// would read, 0 when it says nothing.
std::vector<std::uint64_t> sizesOf(const std::vector<std::string>& paths) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(paths.size());
    for (const std::string& path : paths) {
        struct stat status {};
        const bool known = ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        sizes.push_back(known ? static_cast<std::uint64_t>(status.st_size) : 0);
    }
    return sizes;
}

int writeSanitized(const Command& command) {
    const std::string& file = command.files.front();
    std::error_code ec;
    if (fs::exists(command.output, ec)) {
        std::error_code sameError;
        const bool same = fs::equivalent(command.output, file, sameError);
        if (!sameError && same) return fail(kSameFileMessage, kExitUsage);
    }
    const OpenResult result = core::openDocumentFile(file, standardLimits());
    printLine(reportLine(file, std::nullopt, result));
    if (!result.ok || result.package.empty()) return fail(kNoPackageMessage, kExitNoPackage);

    const int fd = ::open(command.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool written = fd >= 0 && writeAll(fd, result.package);
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written) return fail(kWriteFailedMessage, kExitNoPackage);
    return kExitOk;
}

}  // namespace

std::string makeValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        if (b0 < 0x80) {
            length = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
        }
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            unsigned char low = 0x80;
            unsigned char high = 0xBF;
            if (k == 1) {
                // Shortest form only, no surrogates, nothing above U+10FFFF.
                if (b0 == 0xE0) low = 0xA0;
                if (b0 == 0xED) high = 0x9F;
                if (b0 == 0xF0) low = 0x90;
                if (b0 == 0xF4) high = 0x8F;
            }
            valid = b >= low && b <= high;
        }
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

Command parseCommandLine(std::span<const std::string_view> args) {
    using enum Command::Action;
    Command command;
    if (args.empty()) return command;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--time") {
            command.timing = true;
        } else if (arg == "--jobs") {
            if (i + 1 >= args.size()) return Command{};
            const std::optional<unsigned> jobs = parseJobs(args[++i]);
            if (!jobs) return Command{};
            command.jobs = *jobs;
        } else if (arg == "--folder" || arg == "--write-sanitized") {
            if (i + 1 >= args.size()) return Command{};
            (arg == "--folder" ? command.folder : command.output) = std::string(args[++i]);
        } else if (arg == "--help" || arg == "-h") {
            Command help;
            help.action = ShowHelp;
            return help;
        } else if (arg.size() >= 2 && arg.substr(0, 2) == "--") {
            return Command{};
        } else {
            command.files.emplace_back(arg);
        }
    }

    if (!command.output.empty()) {
        if (!command.folder.empty() || command.files.size() != 1) return Command{};
        command.action = WriteSanitized;
    } else if (!command.folder.empty()) {
        if (!command.files.empty()) return Command{};
        command.action = Inspect;
    } else {
        if (command.files.empty()) return Command{};
        command.action = Inspect;
    }
    return command;
}

int runInspector(const Command& command) {
    switch (command.action) {
        case Command::Action::ShowHelp:
            writeAll(STDERR_FILENO, kUsage);
            return kExitOk;
        case Command::Action::UsageError:
            return usage();
        case Command::Action::WriteSanitized:
            return writeSanitized(command);
        case Command::Action::Inspect:
            break;
    }
    FileList walked;
    if (!command.folder.empty()) {
        std::error_code ec;
        if (!fs::is_directory(command.folder, ec)) return fail(kFolderMessage, kExitUsage);
        walked = walkFolder(command.folder);
    }
    const std::vector<std::string>& files = command.folder.empty() ? command.files : walked.paths;

    // Files are opened side by side, the ones likely to take longest first, so that no worker is
    // left with a long file at the end while the others stand idle; their lines still come out
    // in list order, one write each.
    const unsigned jobs = command.jobs != 0 ? command.jobs : availableProcessors();
    std::vector<std::uint64_t> weights;
    if (jobs > 1 && files.size() > 1) {
        weights = command.folder.empty() ? sizesOf(files) : std::move(walked.sizes);
        for (std::size_t i = 0; i < files.size(); ++i)
            weights[i] = estimatedWork(files[i], weights[i]);
    }
    if (files.size() > 1) keepFreedMemoryForTheNextFile();
    runInOrder(
        files.size(), jobs, kWalkWindow, weights,
        [&](std::size_t i) { return inspectFile(files[i], command.timing); },
        [](std::string& line) { printLine(line); });
    return kExitOk;
}

}  // namespace tarnleaf::inspector
