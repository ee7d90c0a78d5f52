/*
 * Turns the command line into LaunchOptions and answers from them what kind of run it is.
 * ParseCommandLine goes through the arguments once, trying exact options first, then the
 * diagnostic families, then files. A value that fails its check is dropped without an error, but
 * the option's name still marks the run as diagnostic. IsDiagnosticRun and RunsHeadless read the
 * finished options; the timing trace is the one setting kept outside them.
 */
#include "launch_options.h"

#include <algorithm>

#include "timing_trace.h"

namespace tarnleaf::viewer {

namespace {

// The length limit does more than check the form: it keeps DigitsValue from overflowing, so
// callers test here first.
bool IsDigits(std::string_view text, std::size_t minLength, std::size_t maxLength) {
    return text.size() >= minLength && text.size() <= maxLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and does not check them. "407" builds up as 4, 40, 407.
std::uint64_t DigitsValue(std::string_view digits) {
    std::uint64_t value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

std::optional<std::uint32_t> ParseExitAfterRender(std::string_view arg) {
    constexpr std::string_view prefix = "--exit-after-render=";
    if (!arg.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = arg.substr(prefix.size());
    if (!IsDigits(digits, 1, 6)) return std::nullopt;
    const std::uint64_t value = DigitsValue(digits);
    // Six digits reach 999999, so the range needs its own test. Leading zeros are accepted: 000500
    // is 500.
    if (value > 600000) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool IsUrlPathChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Printable ASCII without the space, the double quote (0x22) and the backslash (0x5C).
    return u == 0x21 || (u >= 0x23 && u <= 0x5B) || (u >= 0x5D && u <= 0x7E);
}

std::optional<UpdateCheckUrl> ParseUpdateCheckUrl(std::string_view url) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    // Only plain HTTP to the literal loopback address is accepted; a host name, even one for the
    // same machine, is refused.
    if (!url.starts_with(prefix)) return std::nullopt;
    std::string_view rest = url.substr(prefix.size());
    // The first slash ends the port and begins the path. "8080/feed" splits into 8080 and "/feed",
    // and a text without a slash is refused.
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view portText = rest.substr(0, slash);
    if (!IsDigits(portText, 1, 5)) return std::nullopt;
    const std::uint64_t port = DigitsValue(portText);
    if (port < 1 || port > 65535) return std::nullopt;
    const std::string_view path = rest.substr(slash);
    // The 256 characters include the leading slash.
    if (path.size() > 256 || !std::all_of(path.begin(), path.end(), IsUrlPathChar)) {
        return std::nullopt;
    }
    return UpdateCheckUrl{static_cast<std::int32_t>(port), std::string(path)};
}

// Names the host knows as diagnostic, whether or not their value was usable.
bool NamesDiagnosticOption(std::string_view arg) {
    for (std::string_view name :
         {"--smoke-test", "--trace-timing", "--exit-after-render", "--test-script"}) {
        if (arg == name) return true;
        // Requiring "=" right after the name keeps a longer word such as --smoke-testing from
        // counting.
        if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
            return true;
        }
    }
    return arg.starts_with("--update-check-") || arg.starts_with("--first-run-");
}

void ApplyUpdateCheckOption(std::string_view arg, LaunchOptions& options) {
    constexpr std::string_view url = "--update-check-url=";
    constexpr std::string_view now = "--update-check-now=";
    constexpr std::string_view store = "--update-check-store=";
    if (arg.starts_with(url)) {
        // An unusable address leaves the option as it was, possibly set by an earlier argument.
        if (auto parsed = ParseUpdateCheckUrl(arg.substr(url.size()))) {
            options.updateCheckUrl = std::move(parsed);
        }
    } else if (arg.starts_with(now)) {
        const std::string_view digits = arg.substr(now.size());
        // Twelve digits stay far below the limit of a signed 64-bit integer.
        if (IsDigits(digits, 1, 12)) {
            options.updateCheckNow = static_cast<std::int64_t>(DigitsValue(digits));
        }
    } else if (arg.starts_with(store)) {
        const std::string_view name = arg.substr(store.size());
        if (IsValidStoreName(name)) options.updateCheckStore = std::string(name);
    }
}

}  // namespace

// The name can serve as a single path element: no separators are allowed, and names of dots alone
// are refused because "." and ".." mean directories.
bool IsValidStoreName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    bool onlyDots = true;
    for (char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed) return false;
        if (c != '.') onlyDots = false;
    }
    return !onlyDots;
}

LaunchOptions ParseCommandLine(const std::vector<std::string>& args) {
    LaunchOptions options;
    bool positionalOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!positionalOnly) {
            if (arg == "--") {
                positionalOnly = true;
                continue;
            }
            // Without a fixture after it the option falls through: it marks the run as diagnostic
            // below and is then skipped, with smokeTest still false.
            if (arg == "--smoke-test" && i + 1 < args.size()) {
                options.smokeTest = true;
                // Replaces the files gathered so far, and the last line of the loop adds none
                // afterwards, so the fixture stays the only file. It is taken as it stands, even
                // if it begins with a dash.
                options.files.assign(1, std::filesystem::path(args[i + 1]));
                ++i;
                continue;
            }
            if (arg == "--help" || arg == "-h") {
                options.help = true;
                continue;
            }
            if (arg == "--version") {
                options.version = true;
                continue;
            }
            if (arg == "--trace-timing") {
                SetTimingTrace(true);
                continue;
            }
            // A bad delay is not consumed here; it goes on to the diagnostic check and is then
            // skipped as an option.
            if (auto delay = ParseExitAfterRender(arg)) {
                options.exitAfterRenderMs = delay;
                continue;
            }
            // Has to come before the two branches below, which leave the loop round early.
            if (NamesDiagnosticOption(arg)) options.diagnosticOption = true;
            if (arg.starts_with("--first-run-")) {
                constexpr std::string_view store = "--first-run-store=";
                if (arg.starts_with(store)) {
                    const std::string_view name = std::string_view(arg).substr(store.size());
                    if (IsValidStoreName(name)) options.firstRunStore = std::string(name);
                }
                continue;
            }
            if (arg.starts_with("--update-check-")) {
                ApplyUpdateCheckOption(arg, options);
                continue;
            }
            // Unknown options are ignored silently, and so is a lone "-". A file whose name starts
            // with a dash needs "--" before it.
            if (arg.starts_with("-")) continue;
        }
        if (!options.smokeTest) options.files.emplace_back(arg);
    }
    return options;
}

bool IsDiagnosticRun(const LaunchOptions& options) {
    return TimingTraceOn() || options.exitAfterRenderMs.has_value() || options.diagnosticOption ||
           options.updateCheckStore.has_value() || options.updateCheckUrl.has_value() ||
           options.smokeTest;
}

// Unlike IsDiagnosticRun this leaves out the timing trace, so --trace-timing alone still opens a
// window when there is a display.
bool RunsHeadless(const LaunchOptions& options, bool hasDisplay) {
    return !hasDisplay || options.smokeTest || options.exitAfterRenderMs.has_value() ||
           options.diagnosticOption || options.updateCheckStore.has_value() ||
           options.updateCheckUrl.has_value();
}

// The range given for --exit-after-render repeats the limit in ParseExitAfterRender, so the two
// must change together.
std::string UsageText() {
    return "Usage: tarnleaf [OPTION]... [FILE]...\n"
           "Shows Word documents that may not be trusted, cleaned, in a reader window.\n"
           "\n"
           "  --help, -h                print this help and exit\n"
           "  --version                 print the version and exit\n"
           "  --smoke-test FIXTURE      check the viewer end to end on FIXTURE, headless, and\n"
           "                            print one PASS or FAIL line\n"
           "  --trace-timing            print a line per start-up milestone\n"
           "  --exit-after-render=MS    close MS milliseconds (0 to 600000) after the first\n"
           "                            document has rendered; runs headless\n"
           "  --                        every later argument is a file\n"
           "\n"
           "Files named while a viewer runs are handed to it. See tarnleaf(1).\n";
}

}  // namespace tarnleaf::viewer
