// The file picker programs used when no portal answers: zenity, else kdialog.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/linux/picker_answer.h"

namespace tarnleaf::viewer {

// Every chosen path is absolute and normalised, so an empty element between two slashes
// never occurs inside one: the separator cannot be mistaken for part of a name, newlines
// included.
inline constexpr std::string_view kPickerSeparator = "//";

// The picker programs' command lines and the reading of what they print.
std::vector<std::string> ZenityArguments(const std::string& program,
                                         const FileChooserRequest& request,
                                         std::string_view separator);
std::vector<std::string> KdialogArguments(const std::string& program,
                                          const FileChooserRequest& request,
                                          const std::string& startFolder);
std::vector<std::filesystem::path> SplitPickerOutput(std::string_view output,
                                                     std::string_view separator);

// Runs a picker program on the caller's (worker) thread; Close ends the one running and keeps
// any other from starting.
class DialogPicker {
public:
    explicit DialogPicker(std::atomic<bool>& stopping) : stopping_(stopping) {}
    PickerAnswer Run(const std::vector<std::string>& argv, const std::string& separator);
    // Sets `stopping` and ends the program that is open.
    void Close();

private:
    std::atomic<bool>& stopping_;
    std::mutex mutex_;
    pid_t pid_ = -1;  // guarded by mutex_; -1 once reaped or not running
};

}  // namespace tarnleaf::viewer
