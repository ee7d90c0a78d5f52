/*
 * Answers the viewer's questions about a Linux desktop and opens its dialogs, largely by running
 * command-line tools. Slow work goes to one of three threads, for theme, picker and facts; picker
 * and facts results come back as tasks posted to io_, while the theme comes back through the
 * atomic dark_, read by a later call. The thread objects and lastRead_ have no lock, so the
 * methods that start workers expect one calling thread. The workers use this object, which is why
 * the destructor joins them.
 */
#include "platform/linux/linux_desktop.h"

#include <asio/post.hpp>

#include "common/locale_name.h"
#include "platform/linux/desktop_handlers.h"
#include "platform/linux/portal_file_chooser.h"
#include "platform/linux/process_spawn.h"

namespace tarnleaf::viewer {

namespace {

// Least time between the starts of two theme refreshes; calls in between return the cached answer.
constexpr auto kThemeReadInterval = std::chrono::milliseconds(2000);
// Given to each of the two tools separately, not shared between them.
constexpr int kThemeQueryTimeoutMs = 1000;

}  // namespace

// The closing bracket is part of the match: "uint32 1>" fits a reply holding 1, but not one
// holding 10 or 2.
bool ColorSchemeReplyIsDark(std::string_view reply) {
    return reply.find("uint32 1>") != std::string_view::npos ||
           reply.find("'prefer-dark'") != std::string_view::npos;
}

bool LinuxDesktop::HasDisplay() const {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (auto value = environment_.Get(name); value && !value->empty()) return true;
    }
    return false;
}

void LinuxDesktop::ShowErrorDialog(const std::string& caption, const std::string& text) {
    // --no-markup: the text is shown as it is, never interpreted.
    const pid_t pid = SpawnProcess(
        {"zenity", "--error", "--no-markup", "--title=" + caption, "--text=" + text}, {}, -1, true);
    if (pid < 0) return;
    WaitForChild(pid);
}

// Each worker holds a pointer to this object, and destroying a joinable std::thread ends the
// process, so the joins must finish before the members go.
LinuxDesktop::~LinuxDesktop() {
    // A picker still open when the viewer ends is closed with it.
    dialogs_.Close();
    if (pickerWorker_.joinable()) pickerWorker_.join();
    if (worker_.joinable()) worker_.join();
    if (factsWorker_.joinable()) factsWorker_.join();
}

// Only the first call with an io_ gets the worker: factsWorker_ stays joinable until the
// destructor, so later calls collect on the caller's thread and run done before returning.
void LinuxDesktop::GatherFacts(const std::filesystem::path& modulePath,
                               std::vector<std::string> mimeTypes,
                               std::function<void(DesktopFacts)> done) {
    if (io_ == nullptr || factsWorker_.joinable()) {
        done(CollectDesktopFacts(environment_, modulePath, mimeTypes, stopping_));
        return;
    }
    factsWorker_ = std::thread([this, modulePath, mimeTypes = std::move(mimeTypes),
                                done = std::move(done)]() mutable {
        DesktopFacts facts = CollectDesktopFacts(environment_, modulePath, mimeTypes, stopping_);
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
    auto reply = CaptureOutput(
        {"gdbus", "call", "--session", "--timeout", "1", "--dest", "org.freedesktop.portal.Desktop",
         "--object-path", "/org/freedesktop/portal/desktop", "--method",
         "org.freedesktop.portal.Settings.Read", "org.freedesktop.appearance", "color-scheme"},
        kThemeQueryTimeoutMs);
    // Only a failed portal call leads here; a portal reply that is not dark is final.
    if (!reply) {
        reply = CaptureOutput({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"},
                              kThemeQueryTimeoutMs);
    }
    return reply && ColorSchemeReplyIsDark(*reply);
}

// The first call queries on the caller's thread so that it has a real answer; later ones return
// dark_ as it stands, and a refresh started here shows in a later call.
bool LinuxDesktop::SystemUsesDarkTheme() {
    const auto now = std::chrono::steady_clock::now();
    if (!lastRead_) {
        lastRead_ = now;
        dark_.store(QueryDarkTheme());
    } else if (now - *lastRead_ >= kThemeReadInterval && !querying_.load()) {
        lastRead_ = now;
        // querying_ is already false, so the old worker is past its query and this join is brief;
        // assigning over a joinable thread would end the process.
        if (worker_.joinable()) worker_.join();
        querying_.store(true);
        worker_ = std::thread([this] {
            dark_.store(QueryDarkTheme());
            querying_.store(false);
        });
    }
    return dark_.load();
}

EditorCandidates LinuxDesktop::FindEditorCandidates(const std::filesystem::path& modulePath) {
    return viewer::FindEditorCandidates(environment_, modulePath);
}

std::optional<DesktopHandler> LinuxDesktop::DefaultHandlerFor(
    std::string_view mimeType, const std::filesystem::path& modulePath) {
    return viewer::DefaultHandlerFor(environment_, mimeType, modulePath);
}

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
    if (auto zenity = FindProgram(environment_, "zenity")) {
        argv = ZenityArguments(zenity->string(), request, separator);
    } else if (auto kdialog = FindProgram(environment_, "kdialog")) {
        // kdialog writes one name per line; a name holding a line feed cannot be told apart.
        separator = "\n";
        std::string start = environment_.Get("HOME").value_or("/");
        if (start.empty() || start.front() != '/') start = "/";
        argv = KdialogArguments(kdialog->string(), request, start);
    }
    std::string address = environment_.Get("DBUS_SESSION_BUS_ADDRESS").value_or("");
    if (address.empty() && argv.empty()) {
        Answer(std::move(done), FileChooserResult::Unavailable, {});
        return;
    }
    if (pickerWorker_.joinable()) pickerWorker_.join();
    pickerOpen_.store(true);
    pickerWorker_ =
        std::thread([this, request, address = std::move(address), argv = std::move(argv),
                     separator = std::move(separator), done = std::move(done)]() mutable {
            // An empty answer moves on to the picker program; any answer, a cancel included, ends
            // the request.
            std::optional<PickerAnswer> answer;
            if (!address.empty()) answer = AskPortal(address, request, stopping_);
            if (!answer) {
                answer = argv.empty() ? PickerAnswer{FileChooserResult::Unavailable, {}}
                                      : dialogs_.Run(argv, separator);
            }
            // Cleared before the answer is posted, so that done may open the next picker without
            // being told that one is still open.
            pickerOpen_.store(false);
            Answer(std::move(done), answer->result, std::move(answer->files));
        });
}

// The first variable that is set and not empty decides, in the POSIX order of precedence for
// messages.
std::string LinuxDesktop::UiLocaleName() const {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = environment_.Get(name); value && !value->empty()) {
            return LocaleNameFromPosix(*value);
        }
    }
    return {};
}

}  // namespace tarnleaf::viewer
