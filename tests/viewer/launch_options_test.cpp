/*
 * Checks how ParseCommandLine turns an argument list into LaunchOptions, and how IsValidStoreName,
 * IsDiagnosticRun and RunsHeadless judge names and parsed options. Most tests loop over a table of
 * inputs with expected results, and SCOPED_TRACE names the row in a failure message. Parsing also
 * has an effect beyond its return value: a plain --trace-timing switches on a trace that
 * TimingTraceOn reports and that outlasts the returned options. The tests therefore have to put
 * that switch back themselves.
 */
#include <gtest/gtest.h>

#include "launch_options.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {
namespace {

using Args = std::vector<std::string>;
using Files = std::vector<std::filesystem::path>;

// The trace switch is cleared on both sides of each test, so a test neither inherits it from an
// earlier one nor leaves it on for a later one in the same process.
class ParseCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { SetTimingTrace(false); }
    void TearDown() override { SetTimingTrace(false); }
};

// One row: args is the input, files and smokeTest are the expected results, and what only labels a
// failure.
struct FilesCase {
    const char* what;
    Args args;
    Files files;
    bool smokeTest;
};

// The rows fix how --smoke-test interacts with files. It consumes the next argument unread, even
// one that looks like an option, and from then on files holds just that fixture: a.docx,
// --smoke-test, f.docx yields f.docx alone. With nothing after it, the files already collected
// stay and smokeTest remains false.
TEST_F(ParseCommandLineTest, CollectsPositionalArgumentsAndSmokeFixture) {
    const FilesCase cases[] = {
        {"plain files in order", {"a.docx", "b.docx"}, {"a.docx", "b.docx"}, false},
        {"dash argument before -- is ignored", {"-x.docx", "a.docx"}, {"a.docx"}, false},
        {"dash argument after -- is collected",
         {"--", "-x.docx", "--trace-timing"},
         {"-x.docx", "--trace-timing"},
         false},
        {"only the first -- is special", {"--", "--"}, {"--"}, false},
        {"smoke fixture replaces files collected so far",
         {"a.docx", "--smoke-test", "f.docx"},
         {"f.docx"},
         true},
        {"smoke run given two documents opens only the first",
         {"--smoke-test", "f.docx", "g.docx"},
         {"f.docx"},
         true},
        {"smoke test as the last argument is ignored",
         {"a.docx", "--smoke-test"},
         {"a.docx"},
         false},
        {"the fixture is taken whatever it looks like",
         {"--smoke-test", "--trace-timing"},
         {"--trace-timing"},
         true},
        {"positional after -- is not collected in smoke mode",
         {"--smoke-test", "f.docx", "--", "g.docx"},
         {"f.docx"},
         true},
        {"--smoke-test after -- is a file",
         {"--", "--smoke-test", "f.docx"},
         {"--smoke-test", "f.docx"},
         false},
        {"an empty argument is collected", {""}, {""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LaunchOptions options = ParseCommandLine(c.args);
        EXPECT_EQ(options.files, c.files);
        EXPECT_EQ(options.smokeTest, c.smokeTest);
    }
}

struct OptionCase {
    const char* arg;
    std::optional<std::uint32_t> exitAfterRenderMs;
    bool diagnosticOption;
};

// The accepted range is 0 to 600000 inclusive, digits only, and leading zeros do not count against
// it, so 000001 gives 1. A bad or absent value leaves the number empty but sets diagnosticOption,
// while a good value leaves that flag false. The name is case-sensitive and must end at the equals
// sign or the end of the argument, so --exit-after-renderx=5 is just an unknown option.
TEST_F(ParseCommandLineTest, ExitAfterRenderValues) {
    const OptionCase cases[] = {
        {"--exit-after-render=600000", 600000u, false},
        {"--exit-after-render=0", 0u, false},
        {"--exit-after-render=000001", 1u, false},
        {"--exit-after-render=600001", std::nullopt, true},
        {"--exit-after-render=1000000", std::nullopt, true},
        {"--exit-after-render=", std::nullopt, true},
        {"--exit-after-render=12a", std::nullopt, true},
        {"--exit-after-render=+5", std::nullopt, true},
        {"--exit-after-render", std::nullopt, true},
        {"--exit-after-renderx=5", std::nullopt, false},
        {"--Exit-after-render=5", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const LaunchOptions options = ParseCommandLine({c.arg});
        // Both sides are optionals, so a present 0 and an absent value are different results here.
        EXPECT_EQ(options.exitAfterRenderMs, c.exitAfterRenderMs);
        EXPECT_EQ(options.diagnosticOption, c.diagnosticOption);
        EXPECT_TRUE(options.files.empty());
    }
}

// Two kinds of match are at work. --test-script counts only as the whole name, with or without a
// value, so --test-scripts does not match; --update-check- and --first-run- count as prefixes
// whatever follows them.
TEST_F(ParseCommandLineTest, DiagnosticOptionNames) {
    const std::pair<const char*, bool> cases[] = {
        {"--test-script", true},
        {"--test-script=x.js", true},
        {"--test-scripts", false},
        {"--smoke-test=x", true},
        {"--trace-timing=1", true},
        {"--update-check-anything", true},
        {"--first-run-whatever", true},
        {"--first-run-store=ok", true},
        {"--update-check-store=ok", true},
        {"--unknown", false},
        {"-", false},
    };
    for (const auto& [arg, diagnostic] : cases) {
        SCOPED_TRACE(arg);
        const LaunchOptions options = ParseCommandLine({arg});
        EXPECT_EQ(options.diagnosticOption, diagnostic);
        EXPECT_TRUE(options.files.empty());
    }
    // Options after "--" are files and name nothing.
    EXPECT_FALSE(ParseCommandLine({"--", "--test-script"}).diagnosticOption);
}

TEST_F(ParseCommandLineTest, TraceTimingTurnsTheTraceOnWithoutDiagnosticOption) {
    const LaunchOptions options = ParseCommandLine({"--trace-timing", "a.docx"});
    EXPECT_TRUE(TimingTraceOn());
    EXPECT_FALSE(options.diagnosticOption);
    EXPECT_EQ(options.files, Files{"a.docx"});
    // The run counts as diagnostic although diagnosticOption is false, so code that needs the full
    // answer has to call IsDiagnosticRun rather than read that field.
    EXPECT_TRUE(IsDiagnosticRun(options));
}

TEST_F(ParseCommandLineTest, TraceTimingAfterDoubleDashIsAFile) {
    ParseCommandLine({"--", "--trace-timing"});
    EXPECT_FALSE(TimingTraceOn());
}

// Valid names have 1 to 64 characters from ASCII letters, digits, dot, underscore and hyphen, and
// are not made of dots alone. The two long digit rows have 64 and 65 characters and sit on either
// side of the limit.
TEST_F(ParseCommandLineTest, StoreNames) {
    const std::pair<const char*, bool> cases[] = {
        {"a.b", true},
        {"A-z_0.9", true},
        {".x", true},
        {"..", false},
        {".", false},
        {"...", false},
        {"a/b", false},
        {"a\\b", false},
        {"", false},
        {"a b", false},
        {"é", false},
        {"0123456789012345678901234567890123456789012345678901234567890123", true},
        {"01234567890123456789012345678901234567890123456789012345678901234", false},
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IsValidStoreName(name), valid);
        // The same names go through both store options, which must accept exactly what
        // IsValidStoreName accepts; a refused name leaves the optional empty.
        const LaunchOptions first = ParseCommandLine({std::string("--first-run-store=") + name});
        EXPECT_EQ(first.firstRunStore.has_value(), valid);
        if (valid) {
            EXPECT_EQ(*first.firstRunStore, name);
        }
        const LaunchOptions update =
            ParseCommandLine({std::string("--update-check-store=") + name});
        EXPECT_EQ(update.updateCheckStore.has_value(), valid);
    }
}

TEST_F(ParseCommandLineTest, UpdateCheckUrls) {
    struct UrlCase {
        const char* url;
        std::optional<UpdateCheckUrl> expected;
    };
    const UrlCase cases[] = {
        {"http://127.0.0.1:8080/latest", UpdateCheckUrl{8080, "/latest"}},
        {"http://127.0.0.1:1/", UpdateCheckUrl{1, "/"}},
        {"http://127.0.0.1:65535/a?b=c&d", UpdateCheckUrl{65535, "/a?b=c&d"}},
        {"http://127.0.0.1:0/", std::nullopt},
        {"http://127.0.0.1:65536/", std::nullopt},
        {"http://127.0.0.1:123456/", std::nullopt},
        {"http://127.0.0.1:8080", std::nullopt},
        {"http://127.0.0.1:/x", std::nullopt},
        {"http://127.0.0.1:80x/", std::nullopt},
        {"http://localhost:8080/", std::nullopt},
        {"https://127.0.0.1:8080/", std::nullopt},
        {"http://127.0.0.1:8080/a b", std::nullopt},
        {"http://127.0.0.1:8080/a\"b", std::nullopt},
        {"http://127.0.0.1:8080/a\\b", std::nullopt},
        {"http://127.0.0.1:8080/\x7f", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const LaunchOptions options =
            ParseCommandLine({std::string("--update-check-url=") + c.url});
        EXPECT_EQ(options.updateCheckUrl, c.expected);
        // Holds for refused URLs too: the option's name sets the flag, not its value.
        EXPECT_TRUE(options.diagnosticOption);
    }
    // The path may have 256 characters including its slash: 1 + 255 passes, and one more letter is
    // refused.
    const std::string longest = "/" + std::string(255, 'a');
    EXPECT_TRUE(ParseCommandLine({"--update-check-url=http://127.0.0.1:9" + longest})
                    .updateCheckUrl.has_value());
    EXPECT_FALSE(ParseCommandLine({"--update-check-url=http://127.0.0.1:9" + longest + "a"})
                     .updateCheckUrl.has_value());
}

TEST_F(ParseCommandLineTest, UpdateCheckNow) {
    // This upper bound does not fit in 32 bits, so the field needs a 64-bit type.
    EXPECT_EQ(ParseCommandLine({"--update-check-now=999999999999"}).updateCheckNow, 999999999999LL);
    EXPECT_EQ(ParseCommandLine({"--update-check-now=0"}).updateCheckNow, 0);
    // Tests whether a value is present, not whether it is zero; an accepted 0 would fail this
    // check.
    EXPECT_FALSE(ParseCommandLine({"--update-check-now=1000000000000"}).updateCheckNow);
    EXPECT_FALSE(ParseCommandLine({"--update-check-now=-1"}).updateCheckNow);
    EXPECT_FALSE(ParseCommandLine({"--update-check-now="}).updateCheckNow);
}

// A later value wins only if it is valid: 7 replaces 5, but the refused ".." leaves "one" in
// place.
TEST_F(ParseCommandLineTest, LaterValidOptionReplacesEarlierOne) {
    const LaunchOptions options =
        ParseCommandLine({"--exit-after-render=5", "--exit-after-render=7",
                          "--update-check-store=one", "--update-check-store=..", "x"});
    EXPECT_EQ(options.exitAfterRenderMs, 7u);
    EXPECT_EQ(options.updateCheckStore, "one");
    EXPECT_EQ(options.files, Files{"x"});
}

// A lone --smoke-test sets neither smokeTest nor a file, yet the run still counts as diagnostic.
// An unknown option does not have that effect.
TEST_F(ParseCommandLineTest, DiagnosticRun) {
    const std::pair<Args, bool> cases[] = {
        {{"a.docx"}, false},
        {{"--unknown-option"}, false},
        {{"--exit-after-render=10"}, true},
        {{"--test-script"}, true},
        {{"--update-check-store=s"}, true},
        {{"--update-check-url=http://127.0.0.1:1/"}, true},
        {{"--smoke-test", "f.docx"}, true},
        {{"--smoke-test"}, true},
    };
    for (const auto& [args, diagnostic] : cases) {
        SCOPED_TRACE(args.front());
        EXPECT_EQ(IsDiagnosticRun(ParseCommandLine(args)), diagnostic);
    }
}

// Headless only when asked: a timing trace on a desktop opens its window like any other run.
TEST_F(ParseCommandLineTest, HeadlessRule) {
    // Here display is an input, telling RunsHeadless whether a display exists; headless is the
    // expected answer.
    struct Case {
        Args args;
        bool display;
        bool headless;
    };
    const Case cases[] = {
        {{"a.docx"}, true, false},
        {{"a.docx"}, false, true},
        {{"--trace-timing", "a.docx"}, true, false},
        {{"--trace-timing", "a.docx"}, false, true},
        {{"--smoke-test", "f.docx"}, true, true},
        {{"--exit-after-render=0", "a.docx"}, true, true},
        {{"--trace-timing", "--exit-after-render=5"}, true, true},
        {{"--test-script=x"}, true, true},
        {{"--update-check-store=s"}, true, true},
        {{"--update-check-url=http://127.0.0.1:1/"}, true, true},
        {{"--first-run-store=f"}, true, true},
        {{"--unknown-option"}, true, false},
        {{"--", "--smoke-test", "f.docx"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.display ? " with display" : " without display"));
        // SetUp runs once per test, not per row. Without this reset, the --trace-timing rows would
        // leave the trace on for the rows after them.
        SetTimingTrace(false);
        EXPECT_EQ(RunsHeadless(ParseCommandLine(c.args), c.display), c.headless);
    }
}

// Both flags are recorded without ending the parse, so "-h a.docx" still collects a.docx and both
// can be set at once. Only the exact spellings count: --help=x and --versions set nothing.
TEST_F(ParseCommandLineTest, HelpAndVersion) {
    struct Case {
        Args args;
        bool help;
        bool version;
        Files files;
    };
    const Case cases[] = {
        {{"--help"}, true, false, {}},
        {{"-h", "a.docx"}, true, false, {"a.docx"}},
        {{"--version"}, false, true, {}},
        {{"--help", "--version"}, true, true, {}},
        {{"--", "--help", "--version"}, false, false, {"--help", "--version"}},
        {{"--help=x", "--versions"}, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const LaunchOptions options = ParseCommandLine(c.args);
        EXPECT_EQ(options.help, c.help);
        EXPECT_EQ(options.version, c.version);
        EXPECT_EQ(options.files, c.files);
        EXPECT_FALSE(IsDiagnosticRun(options));
    }
}

}  // namespace
}  // namespace tarnleaf::viewer
