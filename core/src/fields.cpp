// Field instructions: tokenising, classifying and counting, the feature scan's complex-field
// tracking, and the rewrite of simple fields met while pruning.
#include "tarnleaf/core/fields.h"

#include <string>

#include "tarnleaf/core/detail/ascii.h"

namespace tarnleaf::core {

namespace {

constexpr bool isFieldSpace(char c) {
    // The range 9 to 13 covers tab, line feed, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= 9 && c <= 13);
}

// Only the token is folded, so the second argument must already be in upper case: "Link" matches
// "LINK", but nothing with letters would match "link".
bool equalsUpper(std::string_view token, std::string_view upper) {
    if (token.size() != upper.size()) return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (detail::asciiUpper(token[i]) != upper[i]) return false;
    }
    return true;
}

// Namespace declarations (xmlns and xmlns:*) of an element, in order.
std::vector<pugi::xml_attribute> namespaceDeclarations(pugi::xml_node element) {
    std::vector<pugi::xml_attribute> declarations;
    for (pugi::xml_attribute attribute : element.attributes()) {
        if (std::string_view(attribute.name()).starts_with("xmlns")) {
            declarations.push_back(attribute);
        }
    }
    return declarations;
}

// Passed to pugixml through data(), which needs a terminating null; that holds because the view
// spans a whole string literal.
constexpr std::string_view kWordprocessingUri =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

}  // namespace

// Splits at spaces and quotes, and drops the quotes: HYPERLINK "a b" \o "x" gives HYPERLINK, a b,
// \o and x. The tokens are views into the argument, so its text must outlive them. Anything past
// kMaxFieldTokens is left out.
std::vector<std::string_view> tokenizeFieldInstruction(std::string_view instruction) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    const std::size_t n = instruction.size();
    while (i < n && tokens.size() < kMaxFieldTokens) {
        const char c = instruction[i];
        if (isFieldSpace(c)) {
            ++i;
            continue;
        }
        if (c == '"') {
            const std::size_t close = instruction.find('"', i + 1);
            if (close == std::string_view::npos) {
                // An unclosed quote takes the rest of the instruction as one token.
                tokens.push_back(instruction.substr(i + 1));
                i = n;
            } else {
                tokens.push_back(instruction.substr(i + 1, close - i - 1));
                i = close + 1;
            }
            continue;
        }
        std::size_t end = i;
        // A quote also ends a bare token, so LINK"x" still yields the keyword LINK. The first
        // character is neither space nor quote, so the token has at least one character and the
        // outer loop moves on.
        while (end < n && !isFieldSpace(instruction[end]) && instruction[end] != '"')
            ++end;
        tokens.push_back(instruction.substr(i, end - i));
        i = end;
    }
    return tokens;
}

FieldClass classifyFieldInstruction(std::string_view instruction) {
    const std::vector<std::string_view> tokens = tokenizeFieldInstruction(instruction);
    // An empty instruction, or one of spaces only, has no keyword to judge.
    if (tokens.empty()) return FieldClass::Ordinary;
    const std::string_view keyword = tokens.front();
    for (std::string_view external :
         {"INCLUDEPICTURE", "INCLUDETEXT", "INCLUDE", "LINK", "IMPORT"}) {
        if (equalsUpper(keyword, external)) return FieldClass::ExternalContent;
    }
    if (equalsUpper(keyword, "DDE") || equalsUpper(keyword, "DDEAUTO")) return FieldClass::Dde;
    if (!equalsUpper(keyword, "HYPERLINK")) return FieldClass::Ordinary;

    // The target is the first token that is not a switch or a switch's argument.
    std::size_t i = 1;
    // For HYPERLINK \o "tip" "target" the index goes from 1 to 3, past the switch and its
    // argument, and the target is checked. For HYPERLINK \l "top" it also reaches 3, which is past
    // the end, so the field is Ordinary.
    while (i < tokens.size()) {
        const std::string_view token = tokens[i];
        if (token.empty() || token.front() != '\\') {
            if (!token.empty() && !isAllowedLinkTarget(token)) return FieldClass::UnsafeHyperlink;
            return FieldClass::Ordinary;
        }
        const bool takesArgument = equalsUpper(token, "\\L") || equalsUpper(token, "\\O") ||
                                   equalsUpper(token, "\\T") || equalsUpper(token, "\\M");
        i += takesArgument ? 2 : 1;
    }
    return FieldClass::Ordinary;
}

void countFieldClass(FieldClass fieldClass, FeatureCounters& counters) {
    // The two remaining classes, Ordinary and UnsafeHyperlink, add to no counter here.
    if (fieldClass == FieldClass::ExternalContent) counters.add(FeatureCode::ExternalContent);
    if (fieldClass == FieldClass::Dde) counters.add(FeatureCode::DdeField);
}

void ComplexFieldTracker::onFieldChar(std::string_view fldCharType) {
    if (fldCharType == "begin") {
        // Fields nest, so each begin opens a fresh entry and later marks and text go to the
        // innermost one.
        stack_.emplace_back();
    } else if (fldCharType == "separate") {
        // The instruction is complete at the first separate mark and is classified there; a second
        // one for the same field is ignored, as is one with no field open.
        if (!stack_.empty() && !stack_.back().separated) {
            ComplexField& field = stack_.back();
            field.separated = true;
            field.counted = true;
            countFieldClass(classifyFieldInstruction(field.instruction), counters_);
        }
    } else if (fldCharType == "end") {
        if (!stack_.empty()) {
            const ComplexField& field = stack_.back();
            // A field without a separate mark is classified at its end instead. The flag keeps a
            // field that had both marks from counting twice.
            if (!field.counted) {
                countFieldClass(classifyFieldInstruction(field.instruction), counters_);
            }
            stack_.pop_back();
        }
    }
}

void ComplexFieldTracker::onInstructionText(std::string_view text) {
    // After the separate mark the field shows its result, and text there is no longer part of the
    // instruction.
    if (stack_.empty() || stack_.back().separated) return;
    std::string& instruction = stack_.back().instruction;
    // The size is tested before the append, so the last piece may carry the text beyond the limit;
    // after that, no more is added.
    if (instruction.size() < kMaxFieldInstructionBytes) instruction.append(text);
}

void ComplexFieldTracker::onSimpleField(std::string_view instruction) {
    countFieldClass(classifyFieldInstruction(instruction), counters_);
}

void ComplexFieldTracker::finish() {
    // Handles fields whose end mark never came: those that reached a separate mark were counted
    // then, the others are classified from what was gathered.
    for (const ComplexField& field : stack_) {
        if (!field.counted) countFieldClass(classifyFieldInstruction(field.instruction), counters_);
    }
    stack_.clear();
}

// The result is a view of one of the literals below, not of the attribute, so it stays valid after
// the element is gone. Empty means the field is not one of the three.
std::string_view pageFieldKeyword(NamespaceScope& scope, pugi::xml_node fldSimple) {
    const pugi::xml_attribute instr =
        findAttribute(scope, fldSimple, NamespaceId::Wordprocessing, "instr");
    if (!instr) return {};
    const std::string_view text(instr.value());
    std::size_t begin = 0;
    while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    std::size_t end = begin;
    // A backslash ends the word too, so PAGE\* MERGEFORMAT is read as PAGE. The whole word must
    // match, which keeps PAGEREF out.
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\\')
        ++end;
    const std::string_view word = text.substr(begin, end - begin);
    for (std::string_view keyword : {"PAGE", "NUMPAGES", "SECTIONPAGES"}) {
        if (equalsUpper(word, keyword)) return keyword;
    }
    return {};
}

// Builds the complex form of the field: runs for begin, instruction and separate, then the old
// content, then a run for end. The new elements take the prefix of fldSimple, colon included, so
// w:fldSimple leads to w:r and w:fldChar.
pugi::xml_node convertPageField(pugi::xml_node fldSimple, std::string_view keyword) {
    const std::string_view qualified(fldSimple.name());
    const std::size_t colon = qualified.find(':');
    const std::string prefix(colon == std::string_view::npos ? std::string_view()
                                                             : qualified.substr(0, colon + 1));
    const std::vector<pugi::xml_attribute> declarations = namespaceDeclarations(fldSimple);
    // An unprefixed attribute belongs to no namespace, so with a default-namespace fldSimple the
    // mark type would be unreadable; it is then written under a prefix declared on the run.
    bool borrowPrefix = prefix.empty();
    std::string attributePrefix = borrowPrefix ? std::string("w:") : prefix;
    // Matters only when fldSimple has no prefix. With xmlns:w already bound to another namespace,
    // a second xmlns:w on the run would be a duplicate attribute, hence the different prefix.
    for (pugi::xml_attribute declaration : declarations) {
        if (!borrowPrefix || std::string_view(declaration.name()) != "xmlns:w") continue;
        // The copied declarations already bind w: reuse it when it is WordprocessingML, else
        // borrow a prefix of our own.
        borrowPrefix = false;
        if (namespaceForUri(declaration.value()) != NamespaceId::Wordprocessing) {
            borrowPrefix = true;
            attributePrefix = "tarnleafw:";
        }
    }

    pugi::xml_node parent = fldSimple.parent();
    const std::string runName = prefix + "r";
    const auto makeRun = [&](pugi::xml_node before) {
        pugi::xml_node run = before ? parent.insert_child_before(runName.c_str(), before)
                                    : parent.append_child(runName.c_str());
        // The prefix used by the new run may be declared on fldSimple alone, so its declarations
        // are repeated on each run.
        for (pugi::xml_attribute declaration : declarations) {
            run.append_attribute(declaration.name()).set_value(declaration.value());
        }
        if (borrowPrefix) {
            // Cuts the colon off the prefix: "tarnleafw:" becomes the attribute name
            // xmlns:tarnleafw.
            const std::string declaration =
                "xmlns:" + attributePrefix.substr(0, attributePrefix.size() - 1);
            run.append_attribute(declaration.c_str()).set_value(kWordprocessingUri.data());
        }
        return run;
    };
    const std::string fldCharName = prefix + "fldChar";
    const std::string fldCharTypeName = attributePrefix + "fldCharType";
    const auto makeMark = [&](pugi::xml_node before, const char* type) {
        pugi::xml_node run = makeRun(before);
        run.append_child(fldCharName.c_str())
            .append_attribute(fldCharTypeName.c_str())
            .set_value(type);
    };

    // Each of the three runs is inserted directly before fldSimple, so the order of the calls is
    // their order in the document.
    makeMark(fldSimple, "begin");
    pugi::xml_node instructionRun = makeRun(fldSimple);
    pugi::xml_node instrText = instructionRun.append_child((prefix + "instrText").c_str());
    // The instruction is written with a space on either side, and this attribute tells readers to
    // keep them.
    instrText.append_attribute("xml:space").set_value("preserve");
    std::string text = " ";
    text.append(keyword);
    text.push_back(' ');
    instrText.text().set(text.c_str());
    makeMark(fldSimple, "separate");

    // Read while fldSimple is still in place, to fix where the end mark goes. If nothing follows,
    // it is null and makeRun appends to the parent.
    const pugi::xml_node next = fldSimple.next_sibling();
    const pugi::xml_node resume = unwrapElement(fldSimple);
    makeMark(next, "end");
    return resume;
}

// Page fields stay live because their value depends on the page; any other simple field is just
// unwrapped. Both paths return the node that unwrapElement gave.
pugi::xml_node applySimpleFieldRule(NamespaceScope& scope, pugi::xml_node fldSimple) {
    const std::string_view keyword = pageFieldKeyword(scope, fldSimple);
    if (!keyword.empty()) return convertPageField(fldSimple, keyword);
    return unwrapElement(fldSimple);
}

}  // namespace tarnleaf::core
