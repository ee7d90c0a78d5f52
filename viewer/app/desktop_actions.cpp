/*
 * Carries out what the viewer asks of the desktop and tells the reader page when it goes wrong.
 * GatherFacts asks once, and OnFacts turns the answer into the editor, the default-app state and
 * the install source before it notifies Events. LaunchEditor does not wait for that answer:
 * without it, DiscoverEditors looks for an editor on the spot. Failures to start are known at
 * once, while later ones come through the callback that ReportFailedEnd makes.
 */
#include "desktop_actions.h"

#include <string>
#include <utility>

namespace tarnleaf::viewer {

namespace {

constexpr std::string_view kLinkRefusedMessage = "Tarnleaf opens web and email links only.";
constexpr std::string_view kLinkFailedMessage = "Tarnleaf could not open that link.";
constexpr std::string_view kDefaultFailedMessage =
    "Tarnleaf could not make itself the default reader: xdg-mime did not start.";

}  // namespace

// The references are only stored here; all the objects behind them must outlive this one.
DesktopActions::DesktopActions(Desktop& desktop, Shell& shell, Clock& clock, FileStamps& fileStamps,
                               const std::filesystem::path& modulePath, const SettingsStore& store,
                               ReaderOutlet& reader, Events& events)
    : desktop_(desktop),
      shell_(shell),
      clock_(clock),
      fileStamps_(fileStamps),
      modulePath_(modulePath),
      store_(store),
      reader_(reader),
      events_(events) {}

void DesktopActions::GatherFacts() {
    if (factsAsked_) return;
    // Set before the call, so asking again while the answer is pending does nothing. It is
    // separate from factsKnown_, because DiscoverEditors sets that one without having asked for
    // the other facts.
    factsAsked_ = true;
    // The weak pointer expires with this object, and the callback checks it before it touches any
    // member. The check does not keep the object alive, so the answer must arrive on the thread
    // that destroys it.
    desktop_.GatherFacts(modulePath_, DocumentMimeTypes(),
                         [this, alive = std::weak_ptr<int>(alive_)](DesktopFacts facts) {
                             if (alive.lock()) OnFacts(std::move(facts));
                         });
}

void DesktopActions::OnFacts(DesktopFacts facts) {
    // An editor found on first use stays; the facts name the same one.
    if (!factsKnown_) editor_ = ChooseEditor(facts.editors);
    defaultApp_ = DecideDefaultApp(facts);
    installSource_ = InstallSourceFromPackageOwner(facts.packageOwner);
    // All members are set before the event, so a listener can read the getters at once.
    factsKnown_ = true;
    events_.OnDesktopFacts();
}

// Finds the editor only. FactsKnown() is true from here on, but the default-app state and the
// install source keep their initial values until OnFacts, and no event is sent.
void DesktopActions::DiscoverEditors() {
    editor_ = ChooseEditor(desktop_.FindEditorCandidates(modulePath_));
    factsKnown_ = true;
}

void DesktopActions::OpenDefaultApps() {
    if (!defaultApp_.available) return;
    // The empty callback means that only a failed start is reported; how the command ends is not
    // followed.
    if (!shell_.Spawn(MakeDefaultCommand(), modulePath_.parent_path(), {})) {
        reader_.SendStatus(kDefaultFailedMessage, "error");
        return;
    }
    defaultApp_.isDefault = true;
}

// The message is captured as a view, so it must be a constant that outlives the program. The clock
// is read when the callback is made, just before the start. With a limit of 5000, a failure after
// 5000 ms is still reported and one after 5001 ms is not; without a limit, any failure is.
Shell::ProgramEnded DesktopActions::ReportFailedEnd(std::string_view message,
                                                    std::optional<std::uint64_t> withinMs) {
    return [this, alive = std::weak_ptr<int>(alive_), message, withinMs,
            started = clock_.TickMs()](bool failed) {
        if (!failed || !alive.lock()) return;
        if (withinMs && clock_.TickMs() - started > *withinMs) return;
        reader_.SendStatus(message, "error");
    };
}

LaunchOutcome DesktopActions::LaunchEditor(const std::filesystem::path& document) {
    if (!factsKnown_) DiscoverEditors();
    if (editor_.kind == EditorKind::Web) {
        // xdg-open ends once the browser has the page; a failure means no browser took it.
        return shell_.OpenUri(editor_.target, ReportFailedEnd(kEditorFailedMessage, std::nullopt))
                   ? LaunchOutcome::WebOpened
                   : LaunchOutcome::Failed;
    }
    std::string program = editor_.target;
    std::string exec = editor_.exec;
    if (editor_.kind == EditorKind::Default) {
        // The handler may differ per kind of document; it is asked again for this one.
        const std::string_view mimeType = MimeTypeForExtension(FileExtension(document));
        // An extension without a known type keeps the editor chosen earlier.
        if (!mimeType.empty()) {
            auto handler = desktop_.DefaultHandlerFor(mimeType, modulePath_);
            // A handler that is this viewer is passed over; otherwise the document would come
            // straight back here.
            if (handler && !handler->program.empty() && !handler->isSelf &&
                !IsThisProgram(handler->program, modulePath_)) {
                program = handler->program;
                exec = handler->exec;
            }
        }
    }
    // Repeated for the final choice, since it may be the stored editor, which the handler check
    // above did not cover.
    if (program.empty() || !fileStamps_.Stamp(program) || IsThisProgram(program, modulePath_)) {
        return LaunchOutcome::Failed;
    }
    std::vector<std::string> argv{program, document.string()};
    // Only the default handler has its command template expanded; other editors get the program
    // and the document path. A template that cannot be expanded fails the launch instead of
    // falling back to that plain form.
    if (editor_.kind == EditorKind::Default && !exec.empty()) {
        auto expanded = ExpandDesktopExec(exec, document.string());
        if (!expanded) return LaunchOutcome::Failed;
        // What runs is the program checked above, not whatever the template names first.
        argv = std::move(*expanded);
        argv.front() = program;
    }
    return shell_.Spawn(argv, document.parent_path(),
                        ReportFailedEnd(kEditorFailedMessage, kEditorEarlyFailureMs))
               ? LaunchOutcome::Launched
               : LaunchOutcome::Failed;
}

void DesktopActions::ShowOpenDialog() {
    FileChooserRequest request;
    request.title = std::string(store_.PickLocalized(kOpenDocumentsTitle));
    request.filters.push_back(
        {std::string(store_.PickLocalized(kWordDocumentsLabel)), DocumentFilePatterns()});
    // "*" is what matches every name here; "*.*" would miss names without a dot.
    request.filters.push_back({std::string(store_.PickLocalized(kAllFilesLabel)), {"*"}});
    desktop_.ChooseFiles(
        request, [this](FileChooserResult result, std::vector<std::filesystem::path> files) {
            if (result == FileChooserResult::Unavailable) {
                reader_.SendStatus(store_.PickLocalized(kNoFilePickerMessage), "error");
                return;
            }
            // A dismissed picker needs no message.
            if (result != FileChooserResult::Chosen) return;
            std::vector<std::filesystem::path> chosen;
            for (auto& file : files) {
                if (!file.empty()) chosen.push_back(std::move(file));
            }
            // The list can be empty here if the picker returned nothing but empty names.
            events_.OnFilesChosen(std::move(chosen));
        });
}

void DesktopActions::OpenLink(std::string_view href) {
    // Only the filtered URL is passed on, never the page's own href.
    const auto url = FilterLink(href);
    if (!url) {
        reader_.SendStatus(kLinkRefusedMessage, "warning");
        return;
    }
    if (!shell_.OpenUri(*url, ReportFailedEnd(kLinkFailedMessage, std::nullopt))) {
        reader_.SendStatus(kLinkFailedMessage, "error");
    }
}

void DesktopActions::OpenInEditor(const std::filesystem::path& document) {
    switch (LaunchEditor(document)) {
        case LaunchOutcome::WebOpened:
            reader_.SendStatus(
                "Word for the web opened in your browser. Upload the file there to read or edit "
                "it.",
                "info");
            break;
        case LaunchOutcome::Failed:
            reader_.SendStatus(kEditorFailedMessage, "error");
            break;
        // Nothing is said on a good start; an early failure is still reported by the callback.
        case LaunchOutcome::Launched:
            break;
    }
}

}  // namespace tarnleaf::viewer
