// Office Math for the reader page: placement and support checks used by the feature scan, the
// wrapping of displayable equations, the "[Equation]" replacement of the others, and the undoing
// of an earlier wrapping when a package produced here is opened again.
#include "tarnleaf/core/equations.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "tarnleaf/core/detail/blocked_content.h"
#include "tarnleaf/core/detail/name_set.h"

namespace tarnleaf::core {

namespace {

using enum NamespaceId;

constexpr std::string_view kWordprocessingUri =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kMarkupCompatibilityUri =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

constexpr auto kSupportedMathNames = detail::makeNameSet(
    "oMath", "oMathPara", "acc", "bar", "borderBox", "box", "d", "eqArr", "f", "func", "groupChr",
    "limLow", "limUpp", "m", "nary", "phant", "rad", "sPre", "sSub", "sSubSup", "sSup", "deg",
    "den", "e", "fName", "lim", "mr", "num", "sub", "sup", "r", "t");

constexpr auto kSupportedWordNames = detail::makeNameSet(
    "r", "t", "tab", "br", "cr", "sym", "noBreakHyphen", "softHyphen", "lastRenderedPageBreak",
    "delText", "ins", "del", "moveTo", "moveFrom", "smartTag", "customXml", "hyperlink", "sdt",
    "sdtContent", "bookmarkStart", "bookmarkEnd", "proofErr", "permStart", "permEnd",
    "commentRangeStart", "commentRangeEnd", "commentReference", "annotationRef");

// A supported equation holds blocked content names only inside property elements, which the
// support check does not look into: no name it accepts, nor a property element's, is one.
consteval bool acceptsNoBlockedName() {
    for (const std::string_view name : detail::kBlockedContentNames.names()) {
        if (kSupportedMathNames.contains(name) || kSupportedWordNames.contains(name) ||
            name.ends_with("RangeEnd") || name.ends_with("RangeStart") || name.ends_with("Pr")) {
            return false;
        }
    }
    return true;
}
static_assert(acceptsNoBlockedName());

bool isSupportedMathName(std::string_view local) {
    return kSupportedMathNames.contains(local);
}

bool isSupportedWordName(std::string_view local) {
    return kSupportedWordNames.contains(local) ||
           (local.size() >= 8 && local.ends_with("RangeEnd")) ||
           (local.size() >= 10 && local.ends_with("RangeStart"));
}

// True when an element below has a blocked content name; names only, namespaces unresolved.
bool hasBlockedNameBelow(pugi::xml_node element) {
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        if (detail::kBlockedContentNames.contains(localPart(child.name())) ||
            hasBlockedNameBelow(child)) {
            return true;
        }
    }
    return false;
}

// The element's declarations are pushed. blockedNameBelow, when given, is raised for an element
// below with a blocked content name; only property elements can hold one.
bool childrenSupported(NamespaceScope& scope, pugi::xml_node element, bool* blockedNameBelow) {
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        ScopeMark mark(scope);
        scope.pushDeclarations(child);
        const ResolvedName name = scope.resolveElement(child);
        if (name.ns != Math && name.ns != Wordprocessing) return false;
        // Property elements only carry formatting and are not looked into.
        if (name.local.size() >= 2 && name.local.ends_with("Pr")) {
            if (blockedNameBelow != nullptr && !*blockedNameBelow) {
                *blockedNameBelow = hasBlockedNameBelow(child);
            }
            continue;
        }
        const bool known =
            name.ns == Math ? isSupportedMathName(name.local) : isSupportedWordName(name.local);
        if (!known || !childrenSupported(scope, child, blockedNameBelow)) return false;
    }
    return true;
}

std::string_view textOf(pugi::xml_node element) {
    return element.text().get();
}

bool isXmlnsAttribute(pugi::xml_attribute attribute) {
    return std::string_view(attribute.name()).starts_with("xmlns");
}

// Moves node before anchor, first giving an element each declaration it does not carry yet.
void moveWithDeclarations(pugi::xml_node node, pugi::xml_node anchor,
                          const std::vector<pugi::xml_attribute>& declarations) {
    if (node.type() == pugi::node_element) {
        for (pugi::xml_attribute declaration : declarations) {
            if (!node.attribute(declaration.name())) {
                node.append_attribute(declaration.name()).set_value(declaration.value());
            }
        }
    }
    anchor.parent().insert_move_before(node, anchor);
}

// The walk behind EquationRestorer: finds wrapped runs and stray equation styles.
class EquationRestorer {
public:
    void run(pugi::xml_document& document) {
        const pugi::xml_node root = document.document_element();
        if (!root) return;
        visit(root);
        apply();
    }

private:
    struct Frame {
        pugi::xml_node node;
        ResolvedName name;
        std::uint64_t index;
        std::size_t scopeSize;  // the scope with this element's declarations pushed
        std::optional<std::string_view> privatePrefixUri;  // nearest xmlns:tlmath, if any
    };
    struct Action {
        std::uint64_t index;
        pugi::xml_node node;    // the run to unwrap, or the style to drop
        pugi::xml_node choice;  // empty for a style to drop
    };

    void visit(pugi::xml_node element) {
        ScopeMark mark(scope_);
        scope_.pushDeclarations(element);
        const ResolvedName name = scope_.resolveElement(element);
        std::optional<std::string_view> privatePrefixUri;
        if (const pugi::xml_attribute own = element.attribute("xmlns:tlmath")) {
            privatePrefixUri = own.value();
        } else if (!ancestry_.empty()) {
            privatePrefixUri = ancestry_.back().privatePrefixUri;
        }
        ancestry_.push_back({element, name, ++counter_, scope_.size(), privatePrefixUri});
        if (name.is(Wordprocessing, "rStyle") && carriesPrefix(element)) noteStyle(element);
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) visit(child);
        }
        ancestry_.pop_back();
    }

    bool carriesPrefix(pugi::xml_node element) const {
        for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
            if (scope_.resolveAttribute(a).is(Wordprocessing, "val")) {
                return hasEquationStylePrefix(a.value());
            }
        }
        return false;
    }

    void noteStyle(pugi::xml_node style) {
        const std::size_t n = ancestry_.size();
        if (n >= 3 && ancestry_[n - 2].name.is(Wordprocessing, "rPr") &&
            ancestry_[n - 3].name.is(Wordprocessing, "r")) {
            const Frame& run = ancestry_[n - 3];
            if (const pugi::xml_node choice = findWrapping(n - 3)) {
                if (wrappedRuns_.insert(run.node.internal_object()).second) {
                    actions_.push_back({run.index, run.node, choice});
                }
                return;
            }
        }
        actions_.push_back({ancestry_.back().index, style, {}});
    }

    // The Choice of the run's AlternateContent when it is one of our wrappings; empty otherwise.
    // The run's children are resolved in the run's own scope: the scope is cut back to the run
    // for the look and then given the rPr's and rStyle's declarations again, so the cost is that
    // of the few elements involved, never of everything declared above them.
    pugi::xml_node findWrapping(std::size_t runFrame) {
        const Frame& run = ancestry_[runFrame];
        pugi::xml_node choice;
        scope_.truncate(run.scopeSize);
        for (pugi::xml_node child = run.node.first_child(); child && !choice;
             child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            ScopeMark mark(scope_);
            scope_.pushDeclarations(child);
            if (!scope_.resolveElement(child).is(MarkupCompatibility, "AlternateContent")) continue;
            choice = wrappingChoice(scope_, child, run.privatePrefixUri);
        }
        scope_.truncate(run.scopeSize);
        for (std::size_t i = runFrame + 1; i < ancestry_.size(); ++i) {
            scope_.pushDeclarations(ancestry_[i].node);
        }
        return choice;
    }

    // The AlternateContent's declarations are pushed; runUri is the nearest declaration of the
    // private prefix at the run.
    static pugi::xml_node wrappingChoice(NamespaceScope& scope, pugi::xml_node alternate,
                                         std::optional<std::string_view> runUri) {
        // The nearest declaration of the private prefix must name our URI.
        std::optional<std::string_view> uri = runUri;
        if (const pugi::xml_attribute own = alternate.attribute("xmlns:tlmath")) uri = own.value();
        if (!uri || *uri != kEquationNamespaceUri) return {};
        bool placeholderFound = false;  // from the last Fallback holding exactly one element
        pugi::xml_node choice;
        for (pugi::xml_node branch = alternate.first_child(); branch;
             branch = branch.next_sibling()) {
            if (branch.type() != pugi::node_element) continue;
            ScopeMark mark(scope);
            scope.pushDeclarations(branch);
            const ResolvedName name = scope.resolveElement(branch);
            if (name.is(MarkupCompatibility, "Fallback")) {
                pugi::xml_node only;
                std::size_t elements = 0;
                for (pugi::xml_node c = branch.first_child(); c; c = c.next_sibling()) {
                    if (c.type() != pugi::node_element) continue;
                    only = c;
                    ++elements;
                }
                if (elements != 1) continue;
                ScopeMark inner(scope);
                scope.pushDeclarations(only);
                placeholderFound = scope.resolveElement(only).is(Wordprocessing, "t") &&
                                   textOf(only) == kEquationPlaceholder;
            } else if (!choice && name.is(MarkupCompatibility, "Choice")) {
                for (pugi::xml_attribute a = branch.first_attribute(); a; a = a.next_attribute()) {
                    if (scope.resolveAttribute(a).is(None, "Requires") &&
                        std::string_view(a.value()) == kEquationNamespacePrefix) {
                        choice = branch;
                        break;
                    }
                }
            }
        }
        return placeholderFound ? choice : pugi::xml_node();
    }

    void apply() {
        // Styles first (a stray style must not be counted), then the wrappings, innermost last
        // removed first so that nothing is touched after it went with an ancestor.
        std::sort(actions_.begin(), actions_.end(),
                  [](const Action& a, const Action& b) { return a.index > b.index; });
        for (const Action& action : actions_) {
            if (!action.node.parent()) continue;
            if (!action.choice) {
                action.node.parent().remove_child(action.node);
                continue;
            }
            std::vector<pugi::xml_attribute> declarations;
            for (pugi::xml_node n = action.choice; n && n != action.node; n = n.parent()) {
                for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
                    if (isXmlnsAttribute(a)) declarations.push_back(a);
                }
            }
            pugi::xml_node child = action.choice.first_child();
            while (child) {
                const pugi::xml_node next = child.next_sibling();
                moveWithDeclarations(child, action.node, declarations);
                child = next;
            }
            action.node.parent().remove_child(action.node);
        }
        actions_.clear();
        wrappedRuns_.clear();
    }

    NamespaceScope scope_;
    std::vector<Frame> ancestry_;
    std::vector<Action> actions_;
    std::unordered_set<const void*> wrappedRuns_;
    std::uint64_t counter_ = 0;
};

// The two runs that stand in for equations, parsed once per part into a document of their own.
// Copies into the part then take their names and values into the part's own memory, in the order
// they are written. The tree's compact layout keeps a string as a short offset only when it lies
// at or shortly after the first string of its memory page; names shared with a template parsed
// into the part went to its overflow table instead (315,000 of them for 63,000 equations).
class WrappingTemplates {
public:
    WrappingTemplates() {
        std::string text = "<w:r xmlns:w=\"";
        text += kWordprocessingUri;
        text += "\"><w:rPr><w:rStyle w:val=\"\"/></w:rPr><mc:AlternateContent xmlns:mc=\"";
        text += kMarkupCompatibilityUri;
        text += "\" xmlns:tlmath=\"";
        appendXmlEscaped(text, kEquationNamespaceUri);
        text += "\"><mc:Choice Requires=\"";
        appendXmlEscaped(text, kEquationNamespacePrefix);
        text += "\"/><mc:Fallback><w:t>";
        appendXmlEscaped(text, kEquationPlaceholder);
        text += "</w:t></mc:Fallback></mc:AlternateContent></w:r><w:r xmlns:w=\"";
        text += kWordprocessingUri;
        text += "\"><w:t>";
        appendXmlEscaped(text, kEquationPlaceholder);
        text += "</w:t></w:r>";
        if (!document_.load_buffer(text.data(), text.size(),
                                   pugi::parse_default | pugi::parse_fragment,
                                   pugi::encoding_utf8)) {
            return;
        }
        wrappingRun = document_.first_child();
        placeholderRun = wrappingRun.next_sibling();
    }

    explicit operator bool() const { return wrappingRun && placeholderRun; }

    // <w:r><w:rPr><w:rStyle w:val=""/></w:rPr><mc:AlternateContent><mc:Choice/><mc:Fallback>
    // <w:t>[Equation]</w:t></mc:Fallback></mc:AlternateContent></w:r>
    pugi::xml_node wrappingRun;
    // <w:r><w:t>[Equation]</w:t></w:r>
    pugi::xml_node placeholderRun;

private:
    pugi::xml_document document_;
};

}  // namespace

bool hasEquationStylePrefix(std::string_view styleId) {
    return styleId.size() > kEquationStylePrefix.size() &&
           styleId.starts_with(kEquationStylePrefix);
}

EquationPlacement equationPlacement(std::span<const ResolvedName> ancestry) {
    if (ancestry.size() < 2) return EquationPlacement::Elsewhere;
    const std::ptrdiff_t parent = static_cast<std::ptrdiff_t>(ancestry.size()) - 2;
    for (std::ptrdiff_t i = parent; i >= 0; --i) {
        const ResolvedName& name = ancestry[static_cast<std::size_t>(i)];
        if (name.is(Wordprocessing, "del") || name.is(Wordprocessing, "moveFrom")) {
            return EquationPlacement::Deleted;
        }
    }
    std::ptrdiff_t i = parent;
    const auto at = [&](std::ptrdiff_t k, std::string_view local) {
        return k >= 0 && ancestry[static_cast<std::size_t>(k)].is(Wordprocessing, local);
    };
    const auto skipInsertions = [&] {
        while (at(i, "ins") || at(i, "moveTo"))
            --i;
    };
    skipInsertions();
    if (at(i, "hyperlink")) {
        --i;
        skipInsertions();
    } else {
        while (at(i, "smartTag")) {
            --i;
            skipInsertions();
        }
    }
    while (at(i, "sdtContent") && at(i - 1, "sdt")) {
        i -= 2;
        skipInsertions();
    }
    return at(i, "p") ? EquationPlacement::InParagraph : EquationPlacement::Elsewhere;
}

bool isSupportedEquation(NamespaceScope& scope, pugi::xml_node equation, bool* blockedNameBelow) {
    if (blockedNameBelow != nullptr) *blockedNameBelow = false;
    return childrenSupported(scope, equation, blockedNameBelow);
}

std::uint32_t wrapEquations(pugi::xml_document& document, FeatureScanResult& scan,
                            FeatureCounters& counters, std::vector<pugi::xml_node>* cleanChoices) {
    if (scan.alreadyWrapped && scan.externalIds) {
        const std::unordered_set<std::string>& externalIds = *scan.externalIds;
        counters = scan.countersBefore;
        scan.toWrap.clear();
        scan.toReplace.clear();
        restoreEquations(document);
        scan = scanFeatures(document, externalIds, counters);
    }

    if (scan.toReplace.empty() && scan.toWrap.empty()) return 0;
    const WrappingTemplates templates;
    if (!templates) return 0;  // the templates could not be allocated: nothing is changed

    for (pugi::xml_node equation : scan.toReplace) {
        pugi::xml_node parent = equation.parent();
        if (!parent) continue;
        parent.insert_copy_before(templates.placeholderRun, equation);
        parent.remove_child(equation);
    }

    std::uint32_t number = 0;
    char style[kEquationStylePrefix.size() + 16];
    std::copy(kEquationStylePrefix.begin(), kEquationStylePrefix.end(), style);
    for (std::size_t i = 0; i < scan.toWrap.size(); ++i) {
        const pugi::xml_node equation = scan.toWrap[i];
        pugi::xml_node parent = equation.parent();
        if (!parent) continue;
        const pugi::xml_node run = parent.insert_copy_before(templates.wrappingRun, equation);
        const pugi::xml_node properties = run.first_child();
        const auto digits =
            std::to_chars(style + kEquationStylePrefix.size(), style + sizeof style - 1, number);
        *digits.ptr = '\0';
        properties.first_child().first_attribute().set_value(style);
        pugi::xml_node choice = properties.next_sibling().first_child();
        choice.append_move(equation);
        if (cleanChoices != nullptr && !scan.blockedNameIn[i]) cleanChoices->push_back(choice);
        ++number;
    }
    return number;
}

void restoreEquations(pugi::xml_document& document) {
    EquationRestorer restorer;
    restorer.run(document);
}

std::uint32_t countEquationRuns(pugi::xml_document& document) {
    std::uint32_t count = 0;
    NamespaceScope scope;
    const auto visit = [&](auto& self, pugi::xml_node element) -> void {
        ScopeMark mark(scope);
        scope.pushDeclarations(element);
        if (scope.resolveElement(element).is(Wordprocessing, "rStyle")) {
            for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
                if (scope.resolveAttribute(a).is(Wordprocessing, "val")) {
                    if (hasEquationStylePrefix(a.value())) ++count;
                    break;
                }
            }
        }
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) self(self, child);
        }
    };
    if (const pugi::xml_node root = document.document_element()) visit(visit, root);
    return count;
}

}  // namespace tarnleaf::core
