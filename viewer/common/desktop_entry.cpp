/*
 * Reads the few keys the viewer needs from a .desktop file and turns an Exec value into an
 * argument vector for one document. The Exec text passes through three steps whose order matters:
 * value escapes are undone, quoting splits the line into arguments, then field codes are expanded
 * inside each argument. ParseDesktopEntry therefore keeps exec raw, and ExpandDesktopExec must get
 * it that way, as unescaping twice would eat backslashes. A line that cannot be split or expanded
 * gives nothing instead of a guess. No state is kept between calls.
 */
#include "common/desktop_entry.h"

#include <system_error>
#include <utility>

#include "common/text.h"

namespace tarnleaf::viewer {

namespace {

// One argument with its quotes removed. `quoted` is set when any part of it stood in quotes, and
// ExpandDesktopExec needs it to refuse a file code there.
struct ExecArgument {
    std::string text;
    bool quoted = false;
};

}  // namespace

// Works in a single pass, so text already produced is not read again: two backslashes and an s
// become \s, not a backslash and a space. A lone backslash at the end stays.
std::string UnescapeDesktopValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // An unknown escape keeps its backslash, because in an Exec value it may belong to
                // the quoting that SplitExecLine reads next, such as \" or \$.
                out += '\\';
                out += next;
                break;
        }
    }
    return out;
}

namespace {

// Whitespace outside quotes ends an argument, and pieces that touch are joined: a"b c"d is the
// single argument ab cd. An unclosed quote of either kind refuses the whole line.
std::optional<std::vector<ExecArgument>> SplitExecLine(std::string_view line) {
    std::vector<ExecArgument> arguments;
    std::optional<ExecArgument> current;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (current) arguments.push_back(std::move(*current));
            current.reset();
            ++i;
            continue;
        }
        // Started before the quote is looked at, so "" yields an empty argument instead of
        // vanishing.
        if (!current) current.emplace();
        if (c == '"') {
            current->quoted = true;
            ++i;
            while (true) {
                if (i >= line.size()) return std::nullopt;  // unbalanced quote
                const char q = line[i];
                if (q == '"') break;
                // Inside double quotes a backslash escapes only these four characters; before any
                // other it stays in the text.
                if (q == '\\' && i + 1 < line.size() &&
                    std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos) {
                    current->text += line[i + 1];
                    i += 2;
                    continue;
                }
                current->text += q;
                ++i;
            }
            ++i;
        } else if (c == '\'') {
            current->quoted = true;
            // Single quotes have no escapes: everything up to the next one is literal.
            const auto close = line.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            current->text += line.substr(i + 1, close - i - 1);
            i = close + 1;
        } else if (c == '\\' && i + 1 < line.size()) {
            current->text += line[i + 1];
            i += 2;
        } else {
            current->text += c;
            ++i;
        }
    }
    if (current) arguments.push_back(std::move(*current));
    return arguments;
}

bool IsFileFieldCode(char code) {
    return code == 'f' || code == 'F' || code == 'u' || code == 'U';
}

}  // namespace

// Gives nothing only when the main group has no Exec key. An empty Exec still gives an entry,
// which ExpandDesktopExec then refuses.
std::optional<DesktopEntry> ParseDesktopEntry(std::string_view text) {
    DesktopEntry entry;
    bool inMainGroup = false;
    bool seenExec = false;
    bool seenName = false;
    bool seenHidden = false;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Other groups, such as desktop actions, can carry their own Exec and Name, which must
            // not be mixed in.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // Keys are compared whole, so a translated one like Name[de] is passed over.
        const std::string key = TrimWhitespace(line.substr(0, equals));
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        // Keys appear once; a repeated key does not override the first.
        if (key == "Exec" && !seenExec) {
            entry.exec = std::string(value);
            seenExec = true;
        } else if (key == "Name" && !seenName) {
            entry.name = TrimWhitespace(UnescapeDesktopValue(value));
            seenName = true;
        } else if (key == "Hidden" && !seenHidden) {
            entry.hidden = TrimWhitespace(value) == "true";
            seenHidden = true;
        }
    }
    if (!seenExec) return std::nullopt;
    return entry;
}

// The file name alone is enough, in any folder and any ASCII case. Otherwise the full paths are
// compared as text: /opt/x/../y equals /opt/y, but symbolic links are not followed.
bool IsThisProgram(const std::filesystem::path& path, const std::filesystem::path& modulePath) {
    if (EqualsAsciiIgnoreCase(path.filename().string(), "tarnleaf")) return true;
    if (path.empty() || modulePath.empty()) return false;
    // Both sides as full paths: a relative one counts from the current folder.
    std::error_code pathError;
    std::error_code moduleError;
    const std::filesystem::path full = std::filesystem::absolute(path, pathError);
    const std::filesystem::path own = std::filesystem::absolute(modulePath, moduleError);
    if (pathError || moduleError) return false;
    return EqualsAsciiIgnoreCase(full.lexically_normal().string(), own.lexically_normal().string());
}

// For /tmp/a.odt, the line edit --new %f gives edit, --new, /tmp/a.odt. A line without a file code
// gets the document as its last argument.
std::optional<std::vector<std::string>> ExpandDesktopExec(std::string_view exec,
                                                          const std::string& document) {
    auto split = SplitExecLine(UnescapeDesktopValue(exec));
    if (!split) return std::nullopt;
    std::vector<std::string> argv;
    bool documentPlaced = false;
    for (const auto& argument : *split) {
        const std::string& text = argument.text;
        if (!argument.quoted && text.size() == 2 && text[0] == '%' && IsFileFieldCode(text[1])) {
            // The document never takes the program's place.
            if (argv.empty()) return std::nullopt;
            // The list codes %F and %U get this one document too, and the URL codes get the same
            // string as the others.
            argv.push_back(document);
            documentPlaced = true;
            continue;
        }
        std::string expanded;
        bool dropped = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                expanded += text[i];
                continue;
            }
            if (i + 1 == text.size()) {
                dropped = true;
                break;
            }
            const char code = text[++i];
            if (code == '%') {
                expanded += '%';
            } else if (IsFileFieldCode(code)) {
                return std::nullopt;
            } else {
                // Any other code expands to nothing, while the text around it stays: --title=%c
                // becomes --title=.
                dropped = true;
            }
        }
        // An argument made only of dropped codes disappears; one written as "" has dropped nothing
        // and is kept.
        if (expanded.empty() && dropped) continue;
        argv.push_back(std::move(expanded));
    }
    if (argv.empty() || argv.front().empty()) return std::nullopt;
    if (!documentPlaced) argv.push_back(document);
    return argv;
}

}  // namespace tarnleaf::viewer
