/*
 * Builds command lines for two file picker programs, runs one and turns its printed answer into
 * paths. Run blocks its thread reading the picker's output until it closes, then collects the exit
 * status. Close may come from another thread; the mutex covers the stop flag's change and the pid,
 * so a picker is either seen and ended or never started.
 */
#include "platform/linux/dialog_picker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/process_spawn.h"

namespace tarnleaf::viewer {

namespace {

// Output that reaches this size makes Run discard the whole answer, as a cut list could end in
// half a path.
constexpr std::size_t kMaxPickerOutputBytes = 1 << 20;

}  // namespace

std::vector<std::string> ZenityArguments(const std::string& program,
                                         const FileChooserRequest& request,
                                         std::string_view separator) {
    std::vector<std::string> argv{program, "--file-selection", "--multiple",
                                  "--separator=" + std::string(separator),
                                  "--title=" + request.title};
    // Label "Text" with patterns *.txt and *.md gives "--file-filter=Text | *.txt *.md".
    for (const auto& filter : request.filters) {
        std::string text = filter.label + " |";
        for (const auto& pattern : filter.patterns)
            text += " " + pattern;
        argv.push_back("--file-filter=" + text);
    }
    return argv;
}

std::vector<std::string> KdialogArguments(const std::string& program,
                                          const FileChooserRequest& request,
                                          const std::string& startFolder) {
    std::string filters;
    // Here the patterns come first and filters are parted by line feeds: "*.txt *.md|Text".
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

std::vector<std::filesystem::path> SplitPickerOutput(std::string_view output,
                                                     std::string_view separator) {
    // The picker ends its answer with one line feed of its own.
    if (output.ends_with('\n')) output.remove_suffix(1);
    std::vector<std::filesystem::path> files;
    // With "//" as separator, "/a/x///b/y" splits at index 4 into "/a/x" and "/b/y". An empty
    // separator yields no files, as the loop could not advance.
    while (!output.empty() && !separator.empty()) {
        const auto at = output.find(separator);
        const std::string_view item = output.substr(0, at);
        // Only absolute paths count; empty pieces and other printed text are passed over.
        if (!item.empty() && item.front() == '/') files.emplace_back(std::string(item));
        if (at == std::string_view::npos) break;
        output.remove_prefix(at + separator.size());
    }
    return files;
}

PickerAnswer DialogPicker::Run(const std::vector<std::string>& argv, const std::string& separator) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {FileChooserResult::Unavailable, {}};
    pid_t pid = -1;
    {
        // The check and the spawn share one lock, so Close cannot slip between them and miss the
        // new process.
        const std::lock_guard lock(mutex_);
        // Once the viewer is ending, no picker opens.
        if (stopping_.load()) {
            ::close(fds[0]);
            ::close(fds[1]);
            return {};
        }
        pid = SpawnProcess(argv, {}, fds[1], true);
        pid_ = pid;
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
        // Past the limit the bytes are still read but dropped, so the picker does not block on a
        // full pipe.
        if (output.size() < kMaxPickerOutputBytes)
            output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    {
        // Cleared before the child is reaped: afterwards the system may give its number to another
        // process, which Close would then signal.
        const std::lock_guard lock(mutex_);
        pid_ = -1;
    }
    const int status = WaitForChild(pid);
    // Cancel, a closed display or any failure of the picker end without effect.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.size() >= kMaxPickerOutputBytes) {
        return {};
    }
    return {FileChooserResult::Chosen, SplitPickerOutput(output, separator)};
}

void DialogPicker::Close() {
    const std::lock_guard lock(mutex_);
    stopping_.store(true);
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

}  // namespace tarnleaf::viewer
