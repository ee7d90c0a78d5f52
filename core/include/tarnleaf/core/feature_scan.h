// The counting walk over the main document and story parts. It changes nothing in the tree: it
// counts what the report lists and collects the equations for wrapping.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <unordered_set>
#include <vector>

#include "tarnleaf/core/open_result.h"

namespace tarnleaf::core {

struct FeatureScanResult {
    // m:oMath / m:oMathPara elements in document order.
    std::vector<pugi::xml_node> toWrap;     // displayable: wrapped for the reader page
    std::vector<pugi::xml_node> toReplace;  // not displayable: become "[Equation]"
    // One per toWrap entry: an element below it has a blocked content name
    // (detail/blocked_content.h).
    std::vector<bool> blockedNameIn;
    // A run style of an earlier wrapping was met: the part came from this system and its
    // wrapping must be undone and the scan repeated.
    bool alreadyWrapped = false;

    // What wrapEquations needs to repeat the scan: the counters as they were before it, and the
    // part's external relationship ids (must outlive the result).
    FeatureCounters countersBefore;
    const std::unordered_set<std::string>* externalIds = nullptr;
};

// Counts features of the document into counters. externalIds are the ids of the part's external
// relationships (an image referring to one is remote).
FeatureScanResult scanFeatures(pugi::xml_document& document,
                               const std::unordered_set<std::string>& externalIds,
                               FeatureCounters& counters);

}  // namespace tarnleaf::core
