// Strips dangerous complex fields (external content, DDE, unsafe hyperlinks) down to their cached
// result: begin, instruction, separate and end go; the result runs stay as plain text.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tarnleaf/core/equations.h"
#include "tarnleaf/core/fields.h"

namespace tarnleaf::core {

namespace {

struct IndexedNode {
    std::uint64_t index = 0;
    pugi::xml_node node;  // empty when absent
};

// One open field of the walk.
struct FieldSpan {
    std::string instruction;
    bool inInstruction = true;  // from begin until separate
    bool dangerous = false;
    IndexedNode beginRun, beginChar;
    IndexedNode endRun, endChar;
    // The runs met while the field was open, nested fields' included, split at the separate
    // mark. Each run sits in exactly one open field's lists, so nesting costs no copies.
    std::vector<IndexedNode> instructionRuns;
    std::vector<IndexedNode> resultRuns;
    std::vector<IndexedNode> instrTexts;  // instrText elements met in the instruction
};

struct Removal {
    std::uint64_t index;
    pugi::xml_node node;
    bool onlyIfEmpty;
};

std::string_view localName(pugi::xml_node element) {
    const std::string_view name(element.name());
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view firstText(pugi::xml_node element) {
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            return child.value();
        }
    }
    return {};
}

// Where a removable element's subtree ends in document order, so that what it held can be taken
// off a count made during the walk.
struct SubtreeSpan {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

class FieldRemover {
public:
    // Also counts, on the same walk, the run styles that mark wrapped equations, as they stand once
    // the fields are gone.
    explicit FieldRemover(bool countEquationRuns) : countEquationRuns_(countEquationRuns) {}

    std::uint32_t equationRuns() const { return equationRuns_; }

    void run(pugi::xml_document& document) {
        const pugi::xml_node root = document.document_element();
        if (!root) return;
        visit(root);
        while (!spans_.empty()) {
            FieldSpan span = std::move(spans_.back());
            spans_.pop_back();
            if (span.inInstruction) settle(span);
            if (span.dangerous) collect(span);
        }
        removeCollected();
    }

private:
    void visit(pugi::xml_node element) {
        const std::uint64_t index = ++counter_;
        const std::size_t mark = scope_.size();
        scope_.pushDeclarations(element);
        const ResolvedName name = scope_.resolveElement(element);
        std::size_t subtree = kNoSpan;
        const bool isRun = name.ns == NamespaceId::Wordprocessing && name.local == "r";
        if (name.ns == NamespaceId::Wordprocessing) {
            if (countEquationRuns_) {
                if (name.local == "rStyle") {
                    countEquationStyle(element, index);
                } else if (isRun || name.local == "fldChar" || name.local == "instrText") {
                    if (!recording_ && name.local == "fldChar") startRecording();
                    if (recording_) {
                        subtree = subtrees_.size();
                        subtrees_.push_back({index, index});
                    }
                }
            }
            if (isRun) {
                currentRun_ = {index, element};
                currentRunSubtree_ = &subtree;
                currentRunOpen_ = true;
                if (!spans_.empty()) {
                    FieldSpan& span = spans_.back();
                    (span.inInstruction ? span.instructionRuns : span.resultRuns)
                        .push_back(currentRun_);
                }
            } else if (name.local == "fldChar") {
                onFieldChar(element, index);
            } else if (name.local == "instrText") {
                if (!spans_.empty() && spans_.back().inInstruction) {
                    FieldSpan& span = spans_.back();
                    if (span.instruction.size() < kMaxFieldInstructionBytes) {
                        span.instruction.append(firstText(element));
                    }
                    span.instrTexts.push_back({index, element});
                }
            }
        }
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) visit(child);
        }
        if (subtree != kNoSpan) subtrees_[subtree].last = counter_;
        if (isRun && currentRun_.index == index) {
            currentRunOpen_ = false;
            currentRunLast_ = counter_;
        }
        scope_.truncate(mark);
    }

    // Nothing is removed before the first field mark, so subtrees are noted from there on. The
    // run in force at that mark may become a begin run to remove: it is noted too, and when it
    // is still open its visit fills in where it ends.
    void startRecording() {
        recording_ = true;
        if (!currentRun_.node) return;
        if (currentRunOpen_) *currentRunSubtree_ = subtrees_.size();
        subtrees_.push_back(
            {currentRun_.index, currentRunOpen_ ? currentRun_.index : currentRunLast_});
    }

    // The first w:val decides, as for the count taken on its own.
    void countEquationStyle(pugi::xml_node element, std::uint64_t index) {
        for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
            if (scope_.resolveAttribute(a).is(NamespaceId::Wordprocessing, "val")) {
                if (hasEquationStylePrefix(a.value())) equationStyles_.push_back(index);
                return;
            }
        }
    }

    // The equation styles left once the removed subtrees are gone. Subtrees are nested or apart,
    // so in order of their first index an inner one lies within the last one counted.
    void settleEquationCount(std::vector<std::uint64_t>& removedIndices) {
        std::sort(removedIndices.begin(), removedIndices.end());
        std::size_t removed = 0;
        std::uint64_t coveredUpTo = 0;
        bool covering = false;
        for (const std::uint64_t index : removedIndices) {
            if (covering && index <= coveredUpTo) continue;
            const auto found = std::lower_bound(
                subtrees_.begin(), subtrees_.end(), index,
                [](const SubtreeSpan& s, std::uint64_t value) { return s.first < value; });
            if (found == subtrees_.end() || found->first != index) continue;
            covering = true;
            coveredUpTo = found->last;
            const auto from =
                std::lower_bound(equationStyles_.begin(), equationStyles_.end(), found->first);
            const auto to = std::upper_bound(from, equationStyles_.end(), found->last);
            removed += static_cast<std::size_t>(to - from);
        }
        equationRuns_ = static_cast<std::uint32_t>(equationStyles_.size() - removed);
    }

    void onFieldChar(pugi::xml_node element, std::uint64_t index) {
        std::string_view type;
        for (pugi::xml_attribute attribute : element.attributes()) {
            if (scope_.resolveAttribute(attribute).is(NamespaceId::Wordprocessing, "fldCharType")) {
                type = attribute.value();
                break;
            }
        }
        if (type == "begin") {
            FieldSpan span;
            span.beginRun = currentRun_;
            span.beginChar = {index, element};
            spans_.push_back(std::move(span));
        } else if (type == "separate") {
            if (!spans_.empty() && spans_.back().inInstruction) settle(spans_.back());
        } else if (type == "end") {
            if (spans_.empty()) return;
            FieldSpan span = std::move(spans_.back());
            spans_.pop_back();
            if (span.inInstruction) settle(span);
            span.endRun = currentRun_;
            span.endChar = {index, element};
            if (span.dangerous) collect(span);
            if (!spans_.empty()) {
                // The closed field's runs now belong to the enclosing one. Instruction runs of a
                // dangerous field are already listed for removal and need not travel further.
                FieldSpan& outer = spans_.back();
                auto& target = outer.inInstruction ? outer.instructionRuns : outer.resultRuns;
                if (!span.dangerous) absorb(target, span.instructionRuns);
                absorb(target, span.resultRuns);
            }
        }
    }

    // Appends source to target, moving the smaller list into the larger one so that deeply
    // nested fields cost n log n, not n squared.
    static void absorb(std::vector<IndexedNode>& target, std::vector<IndexedNode>& source) {
        if (target.size() < source.size()) target.swap(source);
        target.insert(target.end(), source.begin(), source.end());
        source.clear();
    }

    static void settle(FieldSpan& span) {
        span.inInstruction = false;
        span.dangerous = classifyFieldInstruction(span.instruction) != FieldClass::Ordinary;
    }

    void collect(const FieldSpan& span) {
        for (const IndexedNode& run : span.instructionRuns)
            add(run, false);
        for (const IndexedNode& text : span.instrTexts)
            add(text, false);
        add(span.beginChar, false);
        add(span.endChar, false);
        add(span.beginRun, true);
        add(span.endRun, true);
    }

    void add(const IndexedNode& entry, bool onlyIfEmpty) {
        if (entry.node) removals_.push_back({entry.index, entry.node, onlyIfEmpty});
    }

    // Highest document-order index first: descendants go before their ancestors, so a run is
    // judged after its marks were taken out, and no node is touched after its removal.
    void removeCollected() {
        std::sort(removals_.begin(), removals_.end(), [](const Removal& a, const Removal& b) {
            if (a.index != b.index) return a.index > b.index;
            return !a.onlyIfEmpty && b.onlyIfEmpty;  // the unconditional entry of a node first
        });
        std::vector<std::uint64_t> removedIndices;
        for (std::size_t i = 0; i < removals_.size(); ++i) {
            const Removal& entry = removals_[i];
            if (i > 0 && removals_[i - 1].index == entry.index) continue;
            if (entry.onlyIfEmpty && !holdsOnlyProperties(entry.node)) continue;
            // A part made of a single run keeps it: without a document element it is no XML.
            if (entry.node.parent().type() == pugi::node_document) continue;
            entry.node.parent().remove_child(entry.node);
            if (countEquationRuns_) removedIndices.push_back(entry.index);
        }
        removals_.clear();
        if (countEquationRuns_) settleEquationCount(removedIndices);
    }

    static bool holdsOnlyProperties(pugi::xml_node run) {
        for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element && localName(child) != "rPr") return false;
        }
        return true;
    }

    static constexpr std::size_t kNoSpan = static_cast<std::size_t>(-1);

    const bool countEquationRuns_;
    std::uint32_t equationRuns_ = 0;
    std::vector<std::uint64_t> equationStyles_;  // indices of the counted w:rStyle, ascending
    std::vector<SubtreeSpan> subtrees_;          // runs, marks and instructions, by first index
    bool recording_ = false;                     // a field mark was met
    std::size_t* currentRunSubtree_ = nullptr;   // the current run's slot while it is open
    bool currentRunOpen_ = false;
    std::uint64_t currentRunLast_ = 0;  // where the current run ended, once closed
    NamespaceScope scope_;
    std::uint64_t counter_ = 0;
    IndexedNode currentRun_;
    std::vector<FieldSpan> spans_;
    std::vector<Removal> removals_;
};

}  // namespace

void removeDangerousFields(pugi::xml_document& document) {
    FieldRemover remover(false);
    remover.run(document);
}

std::uint32_t removeDangerousFieldsCountingEquationRuns(pugi::xml_document& document) {
    FieldRemover remover(true);
    remover.run(document);
    return remover.equationRuns();
}

}  // namespace tarnleaf::core
