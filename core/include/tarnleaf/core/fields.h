// Word field instructions: classification of the dangerous ones, the simple-field rewrite used
// while pruning, and the walk that strips dangerous complex fields down to their cached result.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarnleaf/core/open_result.h"
#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {

// Every class other than Ordinary is dangerous.
enum class FieldClass : std::uint8_t {
    Ordinary = 0,
    ExternalContent = 1,  // INCLUDEPICTURE, INCLUDETEXT, INCLUDE, LINK, IMPORT
    Dde = 2,              // DDE, DDEAUTO
    UnsafeHyperlink = 3,  // HYPERLINK whose target is not http, https or mailto
};

// At most this many tokens are read from one instruction.
inline constexpr std::size_t kMaxFieldTokens = 64;
// Instruction text is collected until it reaches this length (the last piece may pass it).
inline constexpr std::size_t kMaxFieldInstructionBytes = 4096;

// Splits an instruction into at most 64 tokens. Quoted tokens lose their quotes (no escapes); the
// views point into instruction.
std::vector<std::string_view> tokenizeFieldInstruction(std::string_view instruction);

FieldClass classifyFieldInstruction(std::string_view instruction);

// ExternalContent counts as external content, Dde as a DDE field; the others count nothing.
void countFieldClass(FieldClass fieldClass, FeatureCounters& counters);

// One open complex field while the feature scan walks a part. Each field is counted once: at its
// separate mark, at its end mark, or when the walk finishes with it still open.
struct ComplexField {
    std::string instruction;
    bool separated = false;
    bool counted = false;
};

// The feature scan's view of complex and simple fields. The caller resolves names and calls the
// hook that matches the element; nothing in the tree is changed.
class ComplexFieldTracker {
public:
    explicit ComplexFieldTracker(FeatureCounters& counters) : counters_(counters) {}

    // fldCharType is the value of the element's w:fldCharType (empty when absent).
    void onFieldChar(std::string_view fldCharType);
    // text is the w:instrText element's first text or CDATA child.
    void onInstructionText(std::string_view text);
    // instruction is the w:fldSimple element's w:instr value.
    void onSimpleField(std::string_view instruction);
    // Counts the fields left open, bottom of the stack first.
    void finish();

private:
    FeatureCounters& counters_;
    std::vector<ComplexField> stack_;
};

// "PAGE", "NUMPAGES" or "SECTIONPAGES" for a w:fldSimple whose w:instr starts with that word in
// any letter case; empty otherwise. The scope is the one in force at the element's parent.
std::string_view pageFieldKeyword(NamespaceScope& scope, pugi::xml_node fldSimple);

// Rewrites a page-number w:fldSimple into a complex field around its result runs, keeping the
// element's prefix and namespace declarations. Returns where the caller's sibling walk continues.
pugi::xml_node convertPageField(pugi::xml_node fldSimple, std::string_view keyword);

// Page-number simple fields become complex fields; every other w:fldSimple is replaced by its
// result. Returns where the caller's sibling walk continues.
pugi::xml_node applySimpleFieldRule(NamespaceScope& scope, pugi::xml_node fldSimple);

// Strips the instruction and marks of every dangerous complex field in the document, keeping the
// result runs between its separate and end marks. Runs only after the reference pruner.
void removeDangerousFields(pugi::xml_document& document);

// The same, and on the same walk the count countEquationRuns gives for the document it leaves.
std::uint32_t removeDangerousFieldsCountingEquationRuns(pugi::xml_document& document);

}  // namespace tarnleaf::core
