/*
 * Checks and parses JSON text by recursive descent, then gives typed access to the result.
 * ReadWebMessage limits the size, unwraps one string layer if there is one, and passes the text to
 * ParseJsonObject, which drives a Reader over it. TopObject stores the values of the outer object
 * through Value, while Nested walks deeper ones for their grammar alone. A failure anywhere makes
 * the whole parse return nothing, so callers do not see a half-filled message. ReadString,
 * ReadBool and ReadId then check kind and range for each key.
 */
#include "json_reader.h"

#include "common/text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tarnleaf::viewer {
namespace {

// A cursor over text it does not own, so the text must outlive it. pos_ moves only forward and
// stays within the text's size. After a parsing method returns false the cursor may stand
// mid-value, so callers give up instead of retrying.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    void SkipWhitespace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }
    bool AtEnd() const { return pos_ == text_.size(); }
    bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    // Moves only on a match, so it serves both as a test for optional characters and as a demand
    // for required ones.
    bool Take(char c) {
        if (!Peek(c)) return false;
        ++pos_;
        return true;
    }

    // The top object: its members are stored.
    bool TopObject(BridgeMessage& out) {
        if (!Take('{')) return false;
        SkipWhitespace();
        // The empty object is settled before the loop. Inside it a key must follow each comma, so
        // {"a":1,} fails when String meets the brace.
        if (Take('}')) return true;
        for (;;) {
            SkipWhitespace();
            std::string key;
            if (!String(key)) return false;
            SkipWhitespace();
            if (!Take(':')) return false;
            SkipWhitespace();
            BridgeValue value;
            if (!Value(0, &value)) return false;
            out.insert_or_assign(std::move(key), std::move(value));
            SkipWhitespace();
            if (Take('}')) return true;
            if (!Take(',')) return false;
        }
    }

    // Appends to `out`, so callers pass an empty string; after a failure it may hold part of the
    // text.
    bool String(std::string& out) {
        if (!Take('"')) return false;
        while (pos_ < text_.size()) {
            // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and fail the
            // control character test below. They are copied as they are.
            const auto c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (pos_ >= text_.size()) return false;
            switch (text_[pos_++]) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    std::uint32_t unit = 0;
                    if (!Hex4(unit)) return false;
                    std::uint32_t codePoint = unit;
                    // A low surrogate is valid only straight after a high one, and a high one must
                    // be followed by a second escape holding its low half.
                    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (!Take('\\') || !Take('u') || !Hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return false;
                        codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(out, codePoint);
                    break;
                }
                default:
                    return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

private:
    // `out` is null below the top object: the value is checked, not kept.
    bool Value(std::size_t level, BridgeValue* out) {
        if (pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '"') {
            std::string text;
            if (!String(text)) return false;
            if (out != nullptr) {
                out->kind = BridgeValue::Kind::String;
                out->text = std::move(text);
            }
            return true;
        }
        if (c == '{' || c == '[') {
            // Bounds the recursion between Value and Nested. A container directly in the top
            // object is level 1, so sixteen inside one another pass and a seventeenth fails.
            if (level + 1 > kMaxJsonNesting) return false;
            if (!Nested(level + 1)) return false;
            if (out != nullptr) out->kind = BridgeValue::Kind::Nested;
            return true;
        }
        if (Literal("true")) {
            if (out != nullptr) {
                out->kind = BridgeValue::Kind::Bool;
                out->boolean = true;
            }
            return true;
        }
        if (Literal("false")) {
            // `boolean` is not written because a fresh BridgeValue already holds false; TopObject
            // makes a new one for each member.
            if (out != nullptr) out->kind = BridgeValue::Kind::Bool;
            return true;
        }
        if (Literal("null")) {
            if (out != nullptr) out->kind = BridgeValue::Kind::Null;
            return true;
        }
        // Whatever matched no other kind has to be a number, so a stray character fails here.
        double number = 0;
        if (!Number(number)) return false;
        if (out != nullptr) {
            out->kind = BridgeValue::Kind::Number;
            out->number = number;
        }
        return true;
    }

    // An object or array at `level` (1 for one directly inside the top object).
    bool Nested(std::size_t level) {
        const bool isObject = Take('{');
        if (!isObject && !Take('[')) return false;
        const char close = isObject ? '}' : ']';
        SkipWhitespace();
        if (Take(close)) return true;
        for (;;) {
            SkipWhitespace();
            if (isObject) {
                std::string key;
                if (!String(key)) return false;
                SkipWhitespace();
                if (!Take(':')) return false;
                SkipWhitespace();
            }
            // The level goes on unchanged because Value itself adds one when it meets another
            // container.
            if (!Value(level, nullptr)) return false;
            SkipWhitespace();
            if (Take(close)) return true;
            if (!Take(',')) return false;
        }
    }

    bool Literal(std::string_view word) {
        // pos_ is at most the size, so substr does not throw, and a tail that is too short simply
        // compares unequal. For "trueish" the word matches, and the caller then fails on the "i",
        // where it needs a comma or a closing bracket.
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool Digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

    bool Number(double& out) {
        const std::size_t start = pos_;
        Take('-');
        // A leading zero must stand alone before the fraction or exponent: 0, -0 and 0.5 pass, 01
        // does not.
        if (Take('0')) {
            if (Digit()) return false;
        } else {
            if (!Digit()) return false;
            while (Digit())
                ++pos_;
        }
        if (Take('.')) {
            if (!Digit()) return false;
            while (Digit())
                ++pos_;
        }
        if (Take('e') || Take('E')) {
            // At most one sign is taken, so 1e+-5 fails the digit test.
            if (!Take('+')) Take('-');
            if (!Digit()) return false;
            while (Digit())
                ++pos_;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // The grammar is checked by hand first because from_chars also accepts forms that JSON
        // forbids, such as "inf", "nan" or "1.".
        const auto [end, error] = std::from_chars(first, last, out);
        // Out of the range of a double, overflow or underflow alike: the message fails.
        if (error != std::errc() || end != last || !std::isfinite(out)) return false;
        return true;
    }

    bool Hex4(std::uint32_t& out) {
        // The subtraction cannot wrap, as pos_ never passes the end.
        if (text_.size() - pos_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
            // Each digit shifts the earlier ones by four bits: 00e9 ends as 14 * 16 + 9 = 233.
            out = out * 16 + digit;
        }
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<BridgeMessage> ParseJsonObject(std::string_view text) {
    Reader reader(text);
    BridgeMessage message;
    reader.SkipWhitespace();
    if (!reader.TopObject(message)) return std::nullopt;
    reader.SkipWhitespace();
    // Anything but whitespace after the object refuses the text, so two objects in a row fail.
    if (!reader.AtEnd()) return std::nullopt;
    return message;
}

std::optional<std::string> ParseJsonStringLiteral(std::string_view text) {
    Reader reader(text);
    std::string out;
    reader.SkipWhitespace();
    if (!reader.String(out)) return std::nullopt;
    reader.SkipWhitespace();
    if (!reader.AtEnd()) return std::nullopt;
    return out;
}

std::optional<BridgeMessage> ReadWebMessage(std::string_view json) {
    // Tested before any parsing; exactly kMaxWebMessageBytes still passes. Decoding an escape
    // never lengthens the text, so the inner object keeps to the limit too.
    if (json.size() > kMaxWebMessageBytes) return std::nullopt;
    // An object's text fails at once here for want of a quote and is parsed below. When a string
    // does parse, its content must be the object: there is no second unwrapping and no fallback.
    if (auto inner = ParseJsonStringLiteral(json)) return ParseJsonObject(*inner);
    return ParseJsonObject(json);
}

std::optional<std::string_view> ReadString(const BridgeMessage& message, std::string_view key) {
    const auto found = message.find(key);
    if (found == message.end() || found->second.kind != BridgeValue::Kind::String) {
        return std::nullopt;
    }
    // The view points into the message, which must outlive it.
    return std::string_view(found->second.text);
}

std::optional<bool> ReadBool(const BridgeMessage& message, std::string_view key) {
    const auto found = message.find(key);
    if (found == message.end() || found->second.kind != BridgeValue::Kind::Bool) {
        return std::nullopt;
    }
    return found->second.boolean;
}

std::optional<std::uint32_t> ReadId(const BridgeMessage& message, std::string_view key) {
    const auto found = message.find(key);
    if (found == message.end() || found->second.kind != BridgeValue::Kind::Number) {
        return std::nullopt;
    }
    const double value = found->second.number;
    // The negated comparison also refuses NaN. The range is tested before the cast, since
    // converting an out-of-range double is undefined. 3.0 and 1e3 pass as 3 and 1000; 3.5 fails
    // against its truncated value.
    if (!(value >= 0.0) || value > 4294967295.0 || value != std::trunc(value)) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace tarnleaf::viewer
