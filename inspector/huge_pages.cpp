// A large part becomes a tree of millions of small nodes over hundreds of megabytes. With 4 KiB
// pages each of them cost a fault on first touch, and every walk over the tree missed the TLB all
// along: on such documents a third of the run went to faults. glibc's malloc can grow its heaps in
// huge-page steps and ask for huge pages there (one fault per 2 MiB), keeping everything else it
// does, mapped buffers given back when freed included, so the peak stays what it was. That switch
// is a tunable read once at start-up from the environment, hence the second start: for a large
// input and for a folder walk, where it costs a millisecond or two against the whole walk.
#include "huge_pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarnleaf::inspector {

namespace {

constexpr std::string_view kVariable = "GLIBC_TUNABLES";
constexpr std::string_view kHugePages = "glibc.malloc.hugetlb=1";

}  // namespace

std::optional<std::string> tunablesWithHugePages(const char* current) {
    if (current == nullptr || *current == '\0') return std::string(kHugePages);
    const std::string_view value(current);
    if (value.find("glibc.malloc.hugetlb") != std::string_view::npos) return std::nullopt;
    std::string combined(value);
    combined += ':';
    combined += kHugePages;
    return combined;
}

bool wantsHugePages(const Command& command) {
    using enum Command::Action;
    if (command.action != Inspect && command.action != WriteSanitized) return false;
    if (!command.folder.empty()) return true;
    for (const std::string& file : command.files) {
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<std::uint64_t>(status.st_size) >= kLargeInputBytes) {
            return true;
        }
    }
    return false;
}

void restartWithHugePagesWhenWorthIt(char** argv, const Command& command) {
    const std::optional<std::string> tunables =
        tunablesWithHugePages(std::getenv("GLIBC_TUNABLES"));
    // A preloaded library (valgrind's, a profiler's, another malloc) watches this process; a
    // second start would leave it looking at the first, which does next to nothing.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && *preload != '\0') return;
    if (!tunables || !wantsHugePages(command)) return;
    // The path of this very program, as the kernel started it.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    self[length] = '\0';

    std::vector<std::string> owned;
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.size() > kVariable.size() && text.starts_with(kVariable) &&
            text[kVariable.size()] == '=') {
            continue;
        }
        environment.push_back(*entry);
    }
    owned.push_back(std::string(kVariable) + '=' + *tunables);
    environment.push_back(owned.back().data());
    environment.push_back(nullptr);
    ::execve(self, argv, environment.data());
    // Still here: the program goes on with ordinary pages.
}

}  // namespace tarnleaf::inspector
