// Default app, editors, file picker and links: the pure decisions, the application on the fake
// platform, and the Linux desktop with fake helper programs that record what reached them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/desktop_entry.h"
#include "fake_services.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/dialog_picker.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/spawn_shell.h"
#include "platform/linux/system_services.h"
#include "system_integration.h"
#include "tarnleaf_app.h"

namespace tarnleaf::viewer {

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- links

struct LinkCase {
    std::string_view text;
    std::optional<std::string_view> opened;
};

const LinkCase kLinks[] = {
    {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d"},
    {"http://example.com", "http://example.com"},
    {"https://user:pass@example.com/x", "https://user:pass@example.com/x"},
    {"https://a@b@example.com/", "https://a@b@example.com/"},
    {"HTTPS://Example.com/Path", "https://Example.com/Path"},
    {"MailTo:someone@example.com", "mailto:someone@example.com"},
    {"https://[::1]:8080/x", "https://[::1]:8080/x"},
    {"https://example.com:443", "https://example.com:443"},
    {"https://example.com/$(touch${IFS}x)", "https://example.com/$(touch${IFS}x)"},
    {"https:///path", std::nullopt},         // empty host
    {"https://user@/path", std::nullopt},    // nothing after the user
    {"https://:80/", std::nullopt},          // port without host
    {"https://[]/", std::nullopt},           // empty bracketed host
    {"https://[::1/", std::nullopt},         // unclosed bracket
    {"https:example.com", std::nullopt},     // no authority
    {"https://exa mple.com", std::nullopt},  // space
    {"https://ex\xc3\xa4mple.com", std::nullopt},
    {"https://example.com/\x01", std::nullopt},
    {"https://example.com/\"", std::nullopt},
    {"https://example.com/<x>", std::nullopt},
    {"https://example.com/\\", std::nullopt},
    {"https://example.com/`id`", std::nullopt},
    {"ftp://example.com/file", std::nullopt},
    {"file:///etc/passwd", std::nullopt},
    {"javascript:alert(1)", std::nullopt},
    {"example.com", std::nullopt},  // no scheme
    {"", std::nullopt},
    {"mailto:?cc=a@example.com", "mailto:?cc=a@example.com"},
    {"mailto:?bcc=a@example.com", "mailto:?bcc=a@example.com"},
    {"mailto:?cc=", std::nullopt},
    {"mailto:?subject=Hi", std::nullopt},
    {"mailto:", std::nullopt},
    {"mailto:a@example.com?attach=/etc/passwd&Subject=Hi&to=b@example.com&BODY=x",
     "mailto:a@example.com?Subject=Hi&BODY=x"},
    {"mailto:a@example.com?attach=x", "mailto:a@example.com"},
    {"mailto:a@example.com#frag?cc=b", "mailto:a@example.com"},
    {"mailto:a@example.com?subject=Hi#cc=b", "mailto:a@example.com?subject=Hi"},
    {"mailto:a@example.com?&&cc&subject", "mailto:a@example.com?cc&subject"},
};

TEST(SystemFilterLink, AcceptsOnlyWebAndMailLinks) {
    for (const auto& c : kLinks) {
        SCOPED_TRACE(c.text);
        const auto result = FilterLink(c.text);
        ASSERT_EQ(result.has_value(), c.opened.has_value());
        if (result) {
            EXPECT_EQ(*result, *c.opened);
        }
    }
}

TEST(SystemFilterLink, LengthLimitIs8192Bytes) {
    const std::string prefix = "https://example.com/";
    const std::string longest = prefix + std::string(8192 - prefix.size(), 'a');
    EXPECT_EQ(FilterLink(longest), longest);
    EXPECT_EQ(FilterLink(longest + "a"), std::nullopt);
}

// ---------------------------------------------------------------- quoting and names

TEST(SystemFileExtension, FromTheLastDotOfTheName) {
    struct Case {
        std::string_view path;
        std::string_view extension;
    };
    const Case cases[] = {
        {"/docs/report.docx", ".docx"},
        {"/docs/report.final.DOCM", ".DOCM"},
        {"/docs/.docx", ""},
        {"/docs/README", ""},
        {"/docs/a.b/README", ""},
        {"/docs/name.docx:stream", ".docx"},
        {"/docs/name:x.docx", ""},
        {"/docs/..", ""},
        {"/docs/.", ""},
        {"/docs/trailing.", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileExtension(c.path), c.extension);
    }
    EXPECT_EQ(MimeTypeForExtension(".DocX"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(MimeTypeForExtension(".odt"), "application/vnd.oasis.opendocument.text");
    EXPECT_EQ(MimeTypeForExtension(".docx2"), "");
    EXPECT_EQ(MimeTypeForExtension(""), "");
}

TEST(SystemIsThisProgram, ByNameOrFullPath) {
    const fs::path module = "/opt/tarnleaf/tarnleaf";
    struct Case {
        std::string_view path;
        bool self;
    };
    const Case cases[] = {
        {"/usr/bin/tarnleaf", true},          {"/somewhere/TarnLeaf", true},
        {"/opt/tarnleaf/./tarnleaf", true},   {"/opt/tarnleaf/../tarnleaf/tarnleaf", true},
        {"/usr/bin/soffice", false},          {"/opt/tarnleaf/tarnleaf-inspect", false},
        {"/opt/tarnleaf/tarnleaf.sh", false}, {"tarnleaf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsThisProgram(c.path, module), c.self);
    }
    EXPECT_TRUE(IsThisProgram("/OPT/Tarnleaf/viewer", "/opt/tarnleaf/viewer"));
    EXPECT_FALSE(IsThisProgram("/opt/tarnleaf/viewer", ""));
    // A relative path is taken from the current folder before it is compared.
    const fs::path here = fs::current_path();
    EXPECT_TRUE(IsThisProgram("viewer", here / "viewer"));
    EXPECT_TRUE(IsThisProgram("./bin/../viewer", here / "viewer"));
    EXPECT_FALSE(IsThisProgram("bin/viewer", here / "viewer"));
    EXPECT_FALSE(IsThisProgram("", here / "viewer"));
}

// ---------------------------------------------------------------- default app

TEST(SystemDefaultApp, DefaultOnlyWhenEveryDocumentTypeOpensHere) {
    const std::string self(kDesktopFileId);
    struct Case {
        const char* what;
        bool canSetDefault;
        std::vector<std::string> handlers;
        bool available;
        bool isDefault;
    };
    const std::vector<std::string> allSelf(DocumentMimeTypes().size(), self);
    std::vector<std::string> oneOther = allSelf;
    oneOther[5] = "libreoffice-writer.desktop";
    std::vector<std::string> oneNone = allSelf;
    oneNone[0].clear();
    const Case cases[] = {
        {"every type here", true, allSelf, true, true},
        {"one type elsewhere", true, oneOther, true, false},
        {"one type without a handler", true, oneNone, true, false},
        {"no answers", true, {}, true, false},
        {"no entry installed or no xdg-mime", false, allSelf, false, false},
        {"a name that only contains ours", true, {"xtarnleaf.desktop"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DesktopFacts facts;
        facts.canSetDefault = c.canSetDefault;
        facts.defaultHandlers = c.handlers;
        const DefaultAppState state = DecideDefaultApp(facts);
        EXPECT_EQ(state.available, c.available);
        EXPECT_EQ(state.isDefault, c.isDefault);
    }
    // The command names the entry and every type the entry lists, nothing else.
    const std::vector<std::string> command = MakeDefaultCommand();
    ASSERT_EQ(command.size(), 3 + DocumentMimeTypes().size());
    EXPECT_EQ(std::vector<std::string>(command.begin(), command.begin() + 3),
              (std::vector<std::string>{"xdg-mime", "default", "tarnleaf.desktop"}));
    EXPECT_EQ(std::vector<std::string>(command.begin() + 3, command.end()), DocumentMimeTypes());
    EXPECT_EQ(DocumentMimeTypes().front(),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}

// ---------------------------------------------------------------- editor choice

TEST(SystemChooseEditor, FirstUsableEditorWins) {
    struct Case {
        std::string_view name;
        EditorCandidates candidates;
        std::string_view kind;
        std::string_view label;
        std::string_view target;
    };
    const Case cases[] = {
        {"word first",
         {"C:\\Office\\WINWORD.EXE", "/usr/bin/soffice", "/usr/bin/x", "X", "", false},
         "word",
         "Open in Word",
         "C:\\Office\\WINWORD.EXE"},
        {"libreoffice",
         {"", "/usr/bin/soffice", "/usr/bin/x", "X", "", false},
         "libreoffice",
         "Open in LibreOffice",
         "/usr/bin/soffice"},
        {"named handler",
         {"", "", "/usr/bin/abiword", "AbiWord", "abiword %f", false},
         "default",
         "Open in AbiWord",
         "/usr/bin/abiword"},
        {"unnamed handler",
         {"", "", "/usr/bin/abiword", "", "", false},
         "default",
         "Open with default app",
         "/usr/bin/abiword"},
        {"only ourselves",
         {"", "", "/opt/tarnleaf/tarnleaf", "Tarnleaf", "tarnleaf %F", true},
         "web",
         "Open Word for the web",
         kWordForWebUrl},
        {"nothing", {}, "web", "Open Word for the web", kWordForWebUrl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EditorChoice choice = ChooseEditor(c.candidates);
        EXPECT_EQ(EditorKindText(choice.kind), c.kind);
        EXPECT_EQ(choice.label, c.label);
        EXPECT_EQ(choice.target, c.target);
    }
    EXPECT_TRUE(kWordForWebUrl.starts_with("https://"));
    EXPECT_TRUE(kWordForWebUrl.ends_with("/launch/word"));
}

// ---------------------------------------------------------------- desktop entries

TEST(SystemDesktopExec, FileCodesBecomeTheDocumentAndNothingElse) {
    const std::string doc = "/home/u/My \"Files\"/$(rm -rf ~)/a b.docx";
    using Argv = std::vector<std::string>;
    struct Case {
        std::string_view exec;
        std::optional<Argv> argv;
    };
    const Case cases[] = {
        {"libreoffice --writer %U", Argv{"libreoffice", "--writer", doc}},
        {"abiword %f", Argv{"abiword", doc}},
        {"abiword", Argv{"abiword", doc}},
        {"app %F --x", Argv{"app", doc, "--x"}},
        {"app %i %c %k --name=%c %u", Argv{"app", "--name=", doc}},
        {"app 100%% %u", Argv{"app", "100%", doc}},
        {"\"/opt/My App/bin/app\" --open %f", Argv{"/opt/My App/bin/app", "--open", doc}},
        {"app \"a \\\"q\\\" \\$HOME \\\\\\\\x\"", Argv{"app", "a \"q\" $HOME \\x", doc}},
        {"app\\sname %f", Argv{"app", "name", doc}},  // \s is a space before splitting
        {"  app   --flag\t%f  ", Argv{"app", "--flag", doc}},
        {"sh -c \"edit %f\"", std::nullopt},  // the name would land inside a script
        {"sh -c 'edit %f'", std::nullopt},
        {"app --file=%f", std::nullopt},
        {"app \"%f\"", std::nullopt},
        {"app \"unbalanced %f", std::nullopt},
        {"%i %f", std::nullopt},  // the document would become the program
        {"%f app", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(ExpandDesktopExec(c.exec, doc), c.argv);
    }
}

TEST(SystemDesktopEntry, ReadsTheMainGroupOnly) {
    const auto entry = ParseDesktopEntry(
        "# comment\n[Desktop Action new]\nExec=wrong\nName=Wrong\n"
        "[Desktop Entry]\r\nName[de]=Schreiber\r\nName = Writer\\sPlus\r\nExec=writer %U\r\n"
        "Exec=second\nHidden=false\n[Other]\nHidden=true\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->exec, "writer %U");
    EXPECT_EQ(entry->name, "Writer Plus");
    EXPECT_FALSE(entry->hidden);
    EXPECT_TRUE(ParseDesktopEntry("[Desktop Entry]\nExec=x\nHidden=true\n")->hidden);
    EXPECT_FALSE(ParseDesktopEntry("[Desktop Entry]\nName=No command\n"));
    EXPECT_FALSE(ParseDesktopEntry("[Other]\nExec=x\n"));
}

TEST(SystemPicker, OutputSplitsAtTheSeparatorOnly) {
    using Paths = std::vector<fs::path>;
    EXPECT_EQ(SplitPickerOutput("/a/one.docx///b/two\nlines.docx\n", "//"),
              (Paths{"/a/one.docx", "/b/two\nlines.docx"}));
    EXPECT_EQ(SplitPickerOutput("/a/name ending in newline\n\n", "//"),
              (Paths{"/a/name ending in newline\n"}));
    EXPECT_EQ(SplitPickerOutput("/a/x.docx\n/b/y.docx\n", "\n"), (Paths{"/a/x.docx", "/b/y.docx"}));
    EXPECT_EQ(SplitPickerOutput("relative.docx\n", "//"), Paths{});
    EXPECT_EQ(SplitPickerOutput("", "//"), Paths{});

    FileChooserRequest request{"打开文档",
                               {{"Word 文档", {"*.docx", "*.odt"}}, {"所有文件", {"*"}}}};
    EXPECT_EQ(ZenityArguments("/usr/bin/zenity", request, "//"),
              (std::vector<std::string>{"/usr/bin/zenity", "--file-selection", "--multiple",
                                        "--separator=//", "--title=打开文档",
                                        "--file-filter=Word 文档 | *.docx *.odt",
                                        "--file-filter=所有文件 | *"}));
    EXPECT_EQ(KdialogArguments("/usr/bin/kdialog", request, "/home/u"),
              (std::vector<std::string>{"/usr/bin/kdialog", "--title", "打开文档",
                                        "--getopenfilename", "--multiple", "--separate-output",
                                        "/home/u", "*.docx *.odt|Word 文档\n*|所有文件"}));
}

// ---------------------------------------------------------------- the application on fakes

class SystemAppTest : public ::testing::Test, protected testing::FakeServices {
protected:
    fake::FakeWebView* Start() {
        app.reset();
        app = std::make_unique<TarnleafApp>(ParseCommandLine({}), platform);
        app->Run(ShowCommand::Normal);
        view = webViews.Complete();
        if (view != nullptr) {
            Message(R"({"type":"ready"})");
            view->posted.clear();
        }
        return view;
    }
    void Message(std::string_view json) {
        app->OnWebMessage("https://tarnleaf.invalid/reader.html?lang=en", json);
    }
    std::string HostMessage() {
        view->posted.clear();
        app->SendHost();
        return view->posted.empty() ? std::string() : view->posted.back();
    }
    std::string LastPosted() const { return view->posted.empty() ? "" : view->posted.back(); }
    static std::string Status(std::string_view text, std::string_view tone) {
        return "{\"type\":\"status\",\"message\":\"" + std::string(text) + "\",\"tone\":\"" +
               std::string(tone) + "\"}";
    }

    std::unique_ptr<TarnleafApp> app;
    fake::FakeWebView* view = nullptr;
};

TEST_F(SystemAppTest, HostMessageNamesTheDiscoveredEditor) {
    desktop.candidates.libreOfficePath = "/usr/bin/soffice";
    desktop.candidates.defaultHandlerPath = "/usr/bin/abiword";
    desktop.candidates.defaultHandlerName = "AbiWord";
    ASSERT_NE(Start(), nullptr);
    EXPECT_NE(
        HostMessage().find(R"("editor":{"kind":"libreoffice","label":"Open in LibreOffice"})"),
        std::string::npos)
        << LastPosted();
}

TEST_F(SystemAppTest, OnlyOurselvesAsHandlerGivesTheWeb) {
    desktop.candidates.defaultHandlerPath = "/opt/tarnleaf/tarnleaf";
    desktop.candidates.defaultHandlerName = "Tarnleaf";
    desktop.candidates.defaultHandlerIsSelf = true;
    ASSERT_NE(Start(), nullptr);
    EXPECT_NE(HostMessage().find(R"("editor":{"kind":"web","label":"Open Word for the web"})"),
              std::string::npos)
        << LastPosted();
    EXPECT_EQ(app->Actions().LaunchEditor("/tmp/docs/a.docx"), LaunchOutcome::WebOpened);
    EXPECT_EQ(shell.opened, std::vector<std::string>{std::string(kWordForWebUrl)});
    EXPECT_TRUE(shell.spawned.empty());
}

TEST_F(SystemAppTest, DefaultAppOfferRunsXdgMimeForEveryDocumentType) {
    // Without the desktop entry or xdg-mime nothing is offered and nothing runs.
    ASSERT_NE(Start(), nullptr);
    EXPECT_EQ(desktop.factsAsked, DocumentMimeTypes());
    EXPECT_EQ(HostMessage().find("defaultApp"), std::string::npos) << LastPosted();
    Message(R"({"type":"openDefaultApps"})");
    EXPECT_TRUE(shell.spawned.empty());
    EXPECT_TRUE(shell.opened.empty());

    desktop.canSetDefault = true;
    desktop.defaultHandlers = {"libreoffice-writer.desktop"};
    ASSERT_NE(Start(), nullptr);
    EXPECT_NE(HostMessage().find(R"(,"defaultApp":{"available":true}})"), std::string::npos)
        << LastPosted();
    Message(R"({"type":"openDefaultApps"})");
    ASSERT_EQ(shell.spawned.size(), 1U);
    EXPECT_EQ(shell.spawned[0], MakeDefaultCommand());
    EXPECT_TRUE(shell.opened.empty());
    EXPECT_TRUE(view->posted.empty() || view->posted.back().find("status") == std::string::npos);

    // xdg-mime that cannot start is reported.
    shell.spawned.clear();
    shell.spawnSucceeds = false;
    Message(R"({"type":"openDefaultApps"})");
    EXPECT_EQ(LastPosted(),
              Status("Tarnleaf could not make itself the default reader: xdg-mime did not start.",
                     "error"));
}

TEST_F(SystemAppTest, LinksAreFilteredBeforeTheShellSeesThem) {
    ASSERT_NE(Start(), nullptr);
    Message(R"({"type":"link","href":"file:///etc/passwd"})");
    EXPECT_TRUE(shell.opened.empty());
    EXPECT_EQ(LastPosted(), Status("Tarnleaf opens web and email links only.", "warning"));

    view->posted.clear();
    Message(R"({"type":"link","href":"HTTPS://example.com/a b"})");
    EXPECT_EQ(LastPosted(), Status("Tarnleaf opens web and email links only.", "warning"));

    view->posted.clear();
    Message(R"({"type":"link","href":"MAILTO:a@example.com?attach=/etc/passwd&subject=Hi"})");
    Message(R"({"type":"link","href":"HTTPS://Example.com/x?y#z"})");
    EXPECT_EQ(shell.opened, (std::vector<std::string>{"mailto:a@example.com?subject=Hi",
                                                      "https://Example.com/x?y#z"}));
    EXPECT_TRUE(view->posted.empty());

    // A missing or non-string href does nothing at all.
    Message(R"({"type":"link"})");
    Message(R"({"type":"link","href":7})");
    EXPECT_TRUE(view->posted.empty());
    EXPECT_EQ(shell.opened.size(), 2U);

    shell.openSucceeds = false;
    Message(R"({"type":"link","href":"https://example.com/"})");
    EXPECT_EQ(LastPosted(), Status("Tarnleaf could not open that link.", "error"));
}

TEST_F(SystemAppTest, EditorStartsWithAnArgumentVectorInTheDocumentFolder) {
    desktop.candidates.libreOfficePath = "/usr/lib/libreoffice/program/soffice";
    stamps.stamps["/usr/lib/libreoffice/program/soffice"] = {};
    ASSERT_NE(Start(), nullptr);
    app->Documents().OpenFiles({"/tmp/My Docs/one.docx", "/tmp/other/two; rm -rf ~.docx"});
    view->posted.clear();

    Message(R"({"type":"openInEditor","tab":1})");
    Message(R"({"type":"openInEditor"})");  // the active tab
    Message(R"({"type":"openInEditor","tab":99})");
    using Argv = std::vector<std::string>;
    EXPECT_EQ(shell.spawned,
              (std::vector<Argv>{
                  {"/usr/lib/libreoffice/program/soffice", "/tmp/My Docs/one.docx"},
                  {"/usr/lib/libreoffice/program/soffice", "/tmp/other/two; rm -rf ~.docx"},
                  {"/usr/lib/libreoffice/program/soffice", "/tmp/other/two; rm -rf ~.docx"}}));
    EXPECT_EQ(shell.spawnedIn, (std::vector<fs::path>{"/tmp/My Docs", "/tmp/other", "/tmp/other"}));
    EXPECT_TRUE(view->posted.empty());  // Launched shows nothing

    shell.spawnSucceeds = false;
    Message(R"({"type":"openInEditor"})");
    EXPECT_EQ(LastPosted(), Status("Tarnleaf could not start the editor.", "error"));
}

// A program that starts and then fails is told on the page like a failed start; a clean end is
// not. An editor's failure counts only soon after its start: later it ends a session the user had.
TEST_F(SystemAppTest, ProgramThatStartsThenFailsIsReported) {
    enum class Launch { Link, Editor, Web };
    struct Case {
        std::string_view name;
        Launch launch;
        bool failed;
        std::uint64_t afterMs;
        std::optional<std::string_view> notice;
    };
    constexpr std::string_view kLink = "Tarnleaf could not open that link.";
    constexpr std::string_view kEditor = "Tarnleaf could not start the editor.";
    const Case cases[] = {
        {"xdg-open found no handler", Launch::Link, true, 0, kLink},
        {"xdg-open failed after a while", Launch::Link, true, 60000, kLink},
        {"xdg-open handed the link on", Launch::Link, false, 0, std::nullopt},
        {"editor failed at once", Launch::Editor, true, 100, kEditor},
        {"editor failed at the edge", Launch::Editor, true, kEditorEarlyFailureMs, kEditor},
        {"editor failed after use", Launch::Editor, true, kEditorEarlyFailureMs + 1, std::nullopt},
        {"editor exited cleanly at once", Launch::Editor, false, 0, std::nullopt},
        {"no browser took Word for the web", Launch::Web, true, 0, kEditor},
        {"Word for the web handed on", Launch::Web, false, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.candidates = {};
        if (c.launch == Launch::Editor) {
            desktop.candidates.libreOfficePath = "/usr/bin/soffice";
            stamps.stamps["/usr/bin/soffice"] = {};
        }
        shell.endings.clear();
        ASSERT_NE(Start(), nullptr);
        if (c.launch == Launch::Link) {
            Message(R"({"type":"link","href":"https://example.com/"})");
        } else {
            app->Documents().OpenFiles({"/tmp/docs/a.docx"});
            Message(R"({"type":"openInEditor"})");
        }
        ASSERT_EQ(shell.endings.size(), 1U);
        ASSERT_TRUE(shell.endings[0]);
        view->posted.clear();
        clock.tick += c.afterMs;
        shell.endings[0](c.failed);
        if (c.notice) {
            EXPECT_EQ(view->posted, std::vector<std::string>{Status(*c.notice, "error")});
        } else {
            EXPECT_TRUE(view->posted.empty()) << LastPosted();
        }
    }

    // An end told after the viewer closed reaches nothing.
    Message(R"({"type":"link","href":"https://example.com/"})");
    ASSERT_FALSE(shell.endings.empty());
    auto late = shell.endings.back();
    app.reset();
    late(true);  // a touch of the closed application is what the sanitizer build sees
}

TEST_F(SystemAppTest, EditorThatIsGoneOrIsUsFails) {
    struct Case {
        std::string_view name;
        std::string target;
        bool exists;
    };
    const Case cases[] = {
        {"missing file", "/usr/bin/soffice", false},
        {"ourselves", "/opt/tarnleaf/tarnleaf", true},
        {"ourselves by name", "/usr/local/bin/tarnleaf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.candidates = {};
        desktop.candidates.libreOfficePath = c.target;
        stamps.stamps.clear();
        if (c.exists) stamps.stamps[c.target] = {};
        ASSERT_NE(Start(), nullptr);
        EXPECT_EQ(app->Actions().LaunchEditor("/tmp/a.docx"), LaunchOutcome::Failed);
    }
    EXPECT_TRUE(shell.spawned.empty());
}

TEST_F(SystemAppTest, DefaultHandlerIsAskedAgainPerDocumentKind) {
    desktop.candidates.defaultHandlerPath = "/usr/bin/abiword";
    desktop.candidates.defaultHandlerName = "AbiWord";
    desktop.candidates.defaultHandlerExec = "abiword --import %f";
    desktop.handlers["application/vnd.oasis.opendocument.text"] = {"/usr/bin/writer",
                                                                   "writer --view %U", "W", false};
    desktop.handlers["application/rtf"] = {"/opt/tarnleaf/tarnleaf", "tarnleaf %F", "T", true};
    for (const char* program : {"/usr/bin/abiword", "/usr/bin/writer"})
        stamps.stamps[program] = {};
    ASSERT_NE(Start(), nullptr);
    EXPECT_NE(HostMessage().find(R"("editor":{"kind":"default","label":"Open in AbiWord"})"),
              std::string::npos);

    using Argv = std::vector<std::string>;
    EXPECT_EQ(app->Actions().LaunchEditor("/d/a.odt"), LaunchOutcome::Launched);
    EXPECT_EQ(app->Actions().LaunchEditor("/d/b.rtf"),
              LaunchOutcome::Launched);                                       // not ourselves: kept
    EXPECT_EQ(app->Actions().LaunchEditor("/d/c"), LaunchOutcome::Launched);  // no extension
    EXPECT_EQ(shell.spawned, (std::vector<Argv>{{"/usr/bin/writer", "--view", "/d/a.odt"},
                                                {"/usr/bin/abiword", "--import", "/d/b.rtf"},
                                                {"/usr/bin/abiword", "--import", "/d/c"}}));
    EXPECT_EQ(
        desktop.handlerQueries,
        (std::vector<std::string>{"application/vnd.oasis.opendocument.text", "application/rtf"}));
}

TEST_F(SystemAppTest, FilePickerInTheUserLanguageOpensTheChosenFiles) {
    struct Case {
        std::string_view locale;
        std::string_view title;
        std::string_view wordLabel;
        std::string_view allLabel;
        std::string_view noPicker;
    };
    const Case cases[] = {
        {"en-US", "Open documents", "Word documents", "All files",
         "No file chooser is installed. Install zenity (sudo apt install zenity), or drop files "
         "on this window or name them on the command line."},
        {"zh-CN", "打开文档", "Word 文档", "所有文件",
         "未安装文件选择器。请安装 zenity（sudo apt install zenity），或把文件拖放到此窗口，"
         "或在命令行中指定文件。"},
        {"ja-JP", "ドキュメントを開く", "Word ドキュメント", "すべてのファイル",
         "ファイル選択ダイアログがインストールされていません。zenity をインストールする"
         "（sudo apt install zenity）か、ファイルをこのウィンドウにドロップするか、"
         "コマンドラインで指定してください。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        desktop.locale = std::string(c.locale);
        desktop.chooserRequests.clear();
        ASSERT_NE(Start(), nullptr);
        Message(R"({"type":"open"})");
        ASSERT_EQ(desktop.chooserRequests.size(), 1U);
        const FileChooserRequest& request = desktop.chooserRequests.front();
        EXPECT_EQ(request.title, c.title);
        ASSERT_EQ(request.filters.size(), 2U);
        EXPECT_EQ(request.filters[0].label, c.wordLabel);
        EXPECT_EQ(request.filters[1].label, c.allLabel);
        EXPECT_EQ(request.filters[1].patterns, std::vector<std::string>{"*"});
        for (std::string_view extension : {"docx", "dotx", "docm", "dotm", "doc", "rtf", "odt"}) {
            const auto& patterns = request.filters[0].patterns;
            EXPECT_NE(std::find(patterns.begin(), patterns.end(), "*." + std::string(extension)),
                      patterns.end())
                << extension;
        }
        desktop.FinishChoice(FileChooserResult::Cancelled);
        // A desktop without any picker gets the message in the interface language.
        view->posted.clear();
        Message(R"({"type":"open"})");
        desktop.FinishChoice(FileChooserResult::Unavailable);
        EXPECT_EQ(LastPosted(), Status(c.noPicker, "error"));
        EXPECT_TRUE(app->Documents().Tabs().empty());
    }

    view->posted.clear();
    Message(R"({"type":"open"})");
    desktop.FinishChoice(FileChooserResult::Cancelled);
    EXPECT_TRUE(app->Documents().Tabs().empty());
    EXPECT_TRUE(view->posted.empty());
    Message(R"({"type":"open"})");
    desktop.FinishChoice(FileChooserResult::Chosen, {"/docs/a b.docx", "", "/docs/c.odt"});
    ASSERT_EQ(app->Documents().Tabs().size(), 2U);
    EXPECT_EQ(app->Documents().Tabs()[0].path, fs::path("/docs/a b.docx"));
    EXPECT_EQ(app->Documents().Tabs()[1].path, fs::path("/docs/c.odt"));
    EXPECT_EQ(app->Documents().ActiveTabId(), app->Documents().Tabs()[1].id);
}

// ---------------------------------------------------------------- real processes

// A private folder holding fake helper programs; each records its arguments one file each,
// its working folder, and whether a descriptor the test left open reached it.
class FakePrograms {
public:
    FakePrograms() {
        char pattern[] = "/tmp/tarnleaf-desk-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        fs::create_directories(folder_ / "bin");
        fs::create_directories(folder_ / "out");
    }
    ~FakePrograms() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    const fs::path& Folder() const { return folder_; }
    fs::path Bin() const { return folder_ / "bin"; }

    // `tail` runs after the recording, for example to print an answer.
    fs::path Add(const std::string& name, const std::string& tail = "", int watchFd = -1) {
        const fs::path out = folder_ / "out" / name;
        fs::create_directories(out);
        std::ostringstream script;
        script << "#!/bin/sh\n"
               << "out='" << out.string() << "'\n"
               << "i=0\n"
               << "for a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > \"$out/arg$i\"; done\n"
               << "pwd > \"$out/cwd\"\n";
        if (watchFd >= 0) {
            script << "if [ -e /proc/$$/fd/" << watchFd << " ]; then echo open > \"$out/fd\"; "
                   << "else echo closed > \"$out/fd\"; fi\n";
        }
        script << "echo $i > \"$out/count\"\n" << tail;
        const fs::path program = Bin() / name;
        std::ofstream(program) << script.str();
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    // The arguments the program received, once it has finished recording them.
    std::optional<std::vector<std::string>> Arguments(const std::string& name) const {
        const fs::path out = folder_ / "out" / name;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(out / "count")) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the count line is short
        const int count = std::stoi(Read(out / "count"));
        std::vector<std::string> args;
        for (int i = 1; i <= count; ++i)
            args.push_back(Read(out / ("arg" + std::to_string(i))));
        return args;
    }
    std::string Recorded(const std::string& name, const std::string& what) const {
        return Read(folder_ / "out" / name / what);
    }

    static std::string Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    fs::path folder_;
};

// PATH with the fake programs first, for programs started by name.
class PathFirst {
public:
    explicit PathFirst(const fs::path& folder) {
        const char* old = std::getenv("PATH");
        old_ = old != nullptr ? old : "/usr/bin:/bin";
        ::setenv("PATH", (folder.string() + ":" + old_).c_str(), 1);
    }
    ~PathFirst() { ::setenv("PATH", old_.c_str(), 1); }
    PathFirst(const PathFirst&) = delete;
    PathFirst& operator=(const PathFirst&) = delete;

private:
    std::string old_;
};

constexpr std::string_view kHostileName = "it's a \"quoted\" $(touch PWNED) `touch PWNED` ;x.docx";

TEST(SystemRealProcess, LinksReachXdgOpenByteForByte) {
    FakePrograms programs;
    programs.Add("xdg-open");
    const PathFirst path(programs.Bin());
    const std::string url = *FilterLink("https://example.com/$(touch${IFS}PWNED)?q='x'&r=;id");
    SpawnShell shell;
    ASSERT_TRUE(shell.OpenUri(url, {}));
    EXPECT_EQ(programs.Arguments("xdg-open"), std::vector<std::string>{url});
    EXPECT_FALSE(fs::exists(programs.Folder() / "out" / "xdg-open" / "PWNED"));
    // A leading dash would read as an option of xdg-open's own.
    EXPECT_FALSE(shell.OpenUri("--help", {}));
}

// Whether the process is gone, not left as a zombie: a zombie keeps its /proc entry.
bool ProcessGone(const fs::path& pidFile) {
    const std::string pid = FakePrograms::Read(pidFile);
    if (pid.empty()) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists("/proc/" + pid.substr(0, pid.find('\n')))) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(SystemRealProcess, XdgOpenExitStatusComesBackOnTheLoop) {
    for (const int status : {1, 0}) {
        SCOPED_TRACE(status);
        FakePrograms programs;
        programs.Add("xdg-open", "echo $$ > \"$out/pid\"\nexit " + std::to_string(status) + "\n");
        const PathFirst path(programs.Bin());
        asio::io_context io;
        SpawnShell shell(&io);
        std::optional<bool> failed;
        ASSERT_TRUE(shell.OpenUri("https://example.com/", [&failed](bool f) { failed = f; }));
        EXPECT_FALSE(failed.has_value());      // told on the loop, never from inside the call
        io.run_for(std::chrono::seconds(30));  // returns once the end was told: no work is left
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(*failed, status != 0);
        EXPECT_TRUE(ProcessGone(programs.Folder() / "out" / "xdg-open" / "pid"));
    }

    // A loop that ends first never tells, does not wait for the program, and leaves it reaped.
    FakePrograms programs;
    programs.Add("xdg-open", "echo $$ > \"$out/pid\"\nsleep 0.5\nexit 1\n");
    const PathFirst path(programs.Bin());
    bool told = false;
    {
        asio::io_context io;
        SpawnShell shell(&io);
        ASSERT_TRUE(shell.OpenUri("https://example.com/", [&told](bool) { told = true; }));
        ASSERT_TRUE(programs.Arguments("xdg-open").has_value());
        io.poll();
    }
    EXPECT_FALSE(told);
    EXPECT_TRUE(ProcessGone(programs.Folder() / "out" / "xdg-open" / "pid"));
}

TEST(SystemRealProcess, EditorGetsTheDocumentAsOneArgumentInItsFolder) {
    FakePrograms programs;
    // A descriptor the viewer holds without close-on-exec must not reach the editor.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    programs.Add("soffice", "", leaked);
    const fs::path folder = programs.Folder() / "dir with spaces $(touch PWNED)";
    fs::create_directories(folder);
    const fs::path document = folder / std::string(kHostileName);
    std::ofstream(document) << "x";

    fake::FakeEnvironment environment;
    environment.values["PATH"] = programs.Bin().string();
    LinuxDesktop desktop(environment);
    const EditorCandidates candidates = desktop.FindEditorCandidates("/opt/tarnleaf/tarnleaf");
    EXPECT_EQ(candidates.libreOfficePath, (programs.Bin() / "soffice").string());
    EXPECT_EQ(candidates.wordPath, "");

    fake::ManualClock clock;
    fake::FakeEventLoop loop{clock};
    fake::FakeMainWindow window;
    fake::FakeWebViewFactory webViews;
    fake::MemoryHive hive;
    SpawnShell shell;
    StatFileStamps stamps;
    PlatformServices platform{loop,
                              window,
                              webViews,
                              hive,
                              clock,
                              environment,
                              desktop,
                              shell,
                              stamps,
                              nullptr,
                              "/opt/tarnleaf/tarnleaf"};
    TarnleafApp app(ParseCommandLine({}), platform);
    app.Actions().DiscoverEditors();
    EXPECT_EQ(app.Actions().LaunchEditor(document), LaunchOutcome::Launched);
    ::close(leaked);

    EXPECT_EQ(programs.Arguments("soffice"), std::vector<std::string>{document.string()});
    EXPECT_EQ(programs.Recorded("soffice", "cwd"), folder.string() + "\n");
    EXPECT_EQ(programs.Recorded("soffice", "fd"), "closed\n");
    for (const auto& entry : fs::recursive_directory_iterator(programs.Folder())) {
        EXPECT_NE(entry.path().filename(), "PWNED") << entry.path();
    }
}

TEST(SystemRealProcess, DefaultHandlerFromTheDesktopEntry) {
    FakePrograms programs;
    const fs::path data = programs.Folder() / "data";
    fs::create_directories(data / "applications");
    programs.Add("xdg-mime", "echo fake-writer.desktop\n");
    const fs::path writer = programs.Add("writer");
    std::ofstream(data / "applications" / "fake-writer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake Writer\nExec=writer --view %U\n";
    std::ofstream(data / "applications" / "tarnleaf.desktop")
        << "[Desktop Entry]\nName=Tarnleaf\nExec=" << writer.string() << " %F\n";

    fake::FakeEnvironment environment;
    environment.values["PATH"] = programs.Bin().string();
    environment.values["XDG_DATA_HOME"] = data.string();
    environment.values["XDG_DATA_DIRS"] = (programs.Folder() / "none").string();
    LinuxDesktop desktop(environment);

    const auto handler = desktop.DefaultHandlerFor("application/rtf", "/opt/tarnleaf/tarnleaf");
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->program, writer.string());
    EXPECT_EQ(handler->exec, "writer --view %U");
    EXPECT_EQ(handler->name, "Fake Writer");
    EXPECT_FALSE(handler->isSelf);
    EXPECT_EQ(programs.Arguments("xdg-mime"),
              (std::vector<std::string>{"query", "default", "application/rtf"}));
    EXPECT_FALSE(desktop.DefaultHandlerFor("-x", "/opt/tarnleaf/tarnleaf"));

    // The same entry whose program is this very executable counts as ourselves.
    const auto self = desktop.DefaultHandlerFor("application/rtf", writer);
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->isSelf);

    // An entry named after this program, even with another command, is ourselves too.
    programs.Add("xdg-mime", "echo tarnleaf.desktop\n");
    const auto named = desktop.DefaultHandlerFor("application/rtf", "/opt/tarnleaf/tarnleaf");
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->isSelf);
    const EditorCandidates candidates = desktop.FindEditorCandidates("/opt/tarnleaf/tarnleaf");
    EXPECT_TRUE(candidates.defaultHandlerIsSelf);
}

class SystemPickerProcess : public ::testing::Test {
protected:
    // Runs the loop until the picker answers.
    void Await() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            io.restart();
            io.run_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(answered);
    }
    FilesChosen Recorder() {
        return [this](FileChooserResult r, std::vector<fs::path> f) {
            answered = true;
            result = r;
            files = std::move(f);
        };
    }

    FakePrograms programs;
    asio::io_context io;
    fake::FakeEnvironment environment;
    bool answered = false;
    FileChooserResult result = FileChooserResult::Unavailable;
    std::vector<fs::path> files;
    const FileChooserRequest request{"打开文档",
                                     {{"Word 文档", {"*.docx", "*.DOCX"}}, {"所有文件", {"*"}}}};
};

TEST_F(SystemPickerProcess, ZenityAnswerArrivesOnTheLoopWithoutBlockingIt) {
    // The fake picker prints two names, one with a line feed, joined by the separator it was
    // given, after a pause the loop must not wait through.
    programs.Add("zenity",
                 "sep=''\n"
                 "for a in \"$@\"; do case \"$a\" in --separator=*) sep=\"${a#--separator=}\";; "
                 "esac; done\n"
                 "sleep 0.3\n"
                 "printf '%s%s%s\\n' '/docs/a b $(x).docx' \"$sep\" '/docs/two\nlines.docx'\n");
    environment.values["PATH"] = programs.Bin().string();
    environment.values["DISPLAY"] = ":99";
    LinuxDesktop desktop(environment, &io);

    const auto before = std::chrono::steady_clock::now();
    desktop.ChooseFiles(request, Recorder());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
    EXPECT_FALSE(answered);  // never inside the call
    Await();
    EXPECT_EQ(result, FileChooserResult::Chosen);
    EXPECT_EQ(files, (std::vector<fs::path>{"/docs/a b $(x).docx", "/docs/two\nlines.docx"}));
    const auto args = programs.Arguments("zenity");
    ASSERT_TRUE(args);
    EXPECT_EQ(std::vector<std::string>(args->begin(), args->begin() + 2),
              (std::vector<std::string>{"--file-selection", "--multiple"}));
    EXPECT_NE(std::find(args->begin(), args->end(), "--title=打开文档"), args->end());
    EXPECT_NE(std::find(args->begin(), args->end(), "--file-filter=Word 文档 | *.docx *.DOCX"),
              args->end());
}

TEST_F(SystemPickerProcess, KdialogWhenZenityIsMissing) {
    programs.Add("kdialog", "printf '%s\\n' '/docs/a b.docx' '/docs/c.odt'\n");
    environment.values["PATH"] = programs.Bin().string();
    environment.values["DISPLAY"] = ":99";
    environment.values["HOME"] = "/home/reader";
    LinuxDesktop desktop(environment, &io);
    desktop.ChooseFiles(request, Recorder());
    Await();
    EXPECT_EQ(result, FileChooserResult::Chosen);
    EXPECT_EQ(files, (std::vector<fs::path>{"/docs/a b.docx", "/docs/c.odt"}));
    // The program's own name is not among the recorded arguments.
    std::vector<std::string> expected = KdialogArguments("kdialog", request, "/home/reader");
    expected.erase(expected.begin());
    EXPECT_EQ(programs.Arguments("kdialog"), expected);
}

TEST_F(SystemPickerProcess, CancelledOrMissingPicker) {
    programs.Add("zenity", "exit 1\n");
    environment.values["PATH"] = programs.Bin().string();
    environment.values["DISPLAY"] = ":99";
    {
        LinuxDesktop desktop(environment, &io);
        desktop.ChooseFiles(request, Recorder());
        Await();
        EXPECT_EQ(result, FileChooserResult::Cancelled);
    }
    struct Case {
        std::string_view name;
        std::string path;
        std::string display;
    };
    const Case cases[] = {
        {"no picker program", (programs.Folder() / "out").string(), ":99"},
        {"no display", programs.Bin().string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        environment.values["PATH"] = c.path;
        environment.values["DISPLAY"] = c.display;
        LinuxDesktop desktop(environment, &io);
        answered = false;
        desktop.ChooseFiles(request, Recorder());
        Await();
        EXPECT_EQ(result, FileChooserResult::Unavailable);
        EXPECT_TRUE(files.empty());
    }
}

}  // namespace
}  // namespace tarnleaf::viewer
