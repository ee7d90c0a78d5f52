// The application's default-app check, editor launch, file picker and links.
#include "tarnleaf_app.h"

namespace tarnleaf::viewer {

namespace {

constexpr std::string_view kLinkRefusedMessage = "Tarnleaf opens web and email links only.";
constexpr std::string_view kLinkFailedMessage = "Tarnleaf could not open that link.";
constexpr std::string_view kDefaultFailedMessage =
    "Tarnleaf could not make itself the default reader: xdg-mime did not start.";

}  // namespace

void TarnleafApp::GatherDesktopFacts() {
    if (desktopFactsAsked_) return;
    desktopFactsAsked_ = true;
    platform_.desktop.GatherFacts(platform_.modulePath, DocumentMimeTypes(),
                                  [this, alive = std::weak_ptr<int>(alive_)](DesktopFacts facts) {
                                      if (alive.lock()) OnDesktopFacts(std::move(facts));
                                  });
}

void TarnleafApp::OnDesktopFacts(DesktopFacts facts) {
    // An editor found on first use stays; the facts name the same one.
    if (!desktopFactsKnown_) editor_ = ChooseEditor(facts.editors);
    defaultApp_ = DecideDefaultApp(facts);
    installSource_ = InstallSourceFromPackageOwner(facts.packageOwner);
    desktopFactsKnown_ = true;
    if (readerReady_) SendHost();
    if (firstRunWaiting_) {
        firstRunWaiting_ = false;
        ShowFirstRunIfDue();
        StartUpdateCheck();
    }
    if (announcePending_) {
        announcePending_ = false;
        AnnounceUpdate();
    }
}

void TarnleafApp::DiscoverEditors() {
    editor_ = ChooseEditor(platform_.desktop.FindEditorCandidates(platform_.modulePath));
    desktopFactsKnown_ = true;
}

void TarnleafApp::OpenDefaultApps() {
    if (!defaultApp_.available) return;
    if (!platform_.shell.Spawn(MakeDefaultCommand(), platform_.modulePath.parent_path(), {})) {
        SendStatus(kDefaultFailedMessage, "error");
        return;
    }
    defaultApp_.isDefault = true;
}

Shell::ProgramEnded TarnleafApp::ReportFailedEnd(std::string_view message,
                                                 std::optional<std::uint64_t> withinMs) {
    return [this, alive = std::weak_ptr<int>(alive_), message, withinMs,
            started = platform_.clock.TickMs()](bool failed) {
        if (!failed || !alive.lock()) return;
        if (withinMs && platform_.clock.TickMs() - started > *withinMs) return;
        SendStatus(message, "error");
    };
}

LaunchOutcome TarnleafApp::LaunchEditor(const std::filesystem::path& document) {
    if (!desktopFactsKnown_) DiscoverEditors();
    if (editor_.kind == EditorKind::Web) {
        // xdg-open ends once the browser has the page; a failure means no browser took it.
        return platform_.shell.OpenUri(editor_.target,
                                       ReportFailedEnd(kEditorFailedMessage, std::nullopt))
                   ? LaunchOutcome::WebOpened
                   : LaunchOutcome::Failed;
    }
    std::string program = editor_.target;
    std::string exec = editor_.exec;
    if (editor_.kind == EditorKind::Default) {
        // The handler may differ per kind of document; it is asked again for this one.
        const std::string_view mimeType = MimeTypeForExtension(FileExtension(document));
        if (!mimeType.empty()) {
            auto handler = platform_.desktop.DefaultHandlerFor(mimeType, platform_.modulePath);
            if (handler && !handler->program.empty() && !handler->isSelf &&
                !IsThisProgram(handler->program, platform_.modulePath)) {
                program = handler->program;
                exec = handler->exec;
            }
        }
    }
    if (program.empty() || !platform_.fileStamps.Stamp(program) ||
        IsThisProgram(program, platform_.modulePath)) {
        return LaunchOutcome::Failed;
    }
    std::vector<std::string> argv{program, document.string()};
    if (editor_.kind == EditorKind::Default && !exec.empty()) {
        auto expanded = ExpandDesktopExec(exec, document.string());
        if (!expanded) return LaunchOutcome::Failed;
        // What runs is the program checked above, not whatever the template names first.
        argv = std::move(*expanded);
        argv.front() = program;
    }
    return platform_.shell.Spawn(argv, document.parent_path(),
                                 ReportFailedEnd(kEditorFailedMessage, kEditorEarlyFailureMs))
               ? LaunchOutcome::Launched
               : LaunchOutcome::Failed;
}

void TarnleafApp::ShowOpenDialog() {
    FileChooserRequest request;
    request.title = std::string(PickLocalized(kOpenDocumentsTitle));
    request.filters.push_back(
        {std::string(PickLocalized(kWordDocumentsLabel)), DocumentFilePatterns()});
    // "*" is what matches every name here; "*.*" would miss names without a dot.
    request.filters.push_back({std::string(PickLocalized(kAllFilesLabel)), {"*"}});
    platform_.desktop.ChooseFiles(
        request, [this](FileChooserResult result, std::vector<std::filesystem::path> files) {
            if (result == FileChooserResult::Unavailable) {
                SendStatus(PickLocalized(kNoFilePickerMessage), "error");
                return;
            }
            if (result != FileChooserResult::Chosen) return;
            std::vector<std::filesystem::path> chosen;
            for (auto& file : files) {
                if (!file.empty()) chosen.push_back(std::move(file));
            }
            OpenFiles(std::move(chosen));
        });
}

void TarnleafApp::OpenLink(std::string_view href) {
    const auto url = FilterLink(href);
    if (!url) {
        SendStatus(kLinkRefusedMessage, "warning");
        return;
    }
    if (!platform_.shell.OpenUri(*url, ReportFailedEnd(kLinkFailedMessage, std::nullopt))) {
        SendStatus(kLinkFailedMessage, "error");
    }
}

}  // namespace tarnleaf::viewer
