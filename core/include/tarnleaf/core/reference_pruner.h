// The walk that makes a parsed part plain: tracked changes accepted, objects and blocked
// references removed, relationship references limited to the part's allowed ids.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "tarnleaf/core/open_result.h"

namespace tarnleaf::core {

// What the pruner counts while it removes references. Nothing inside an mc:Fallback is counted:
// it is another drawing of what its Choice shows.
struct PruneCounting {
    FeatureCounters* counters = nullptr;  // none: nothing is counted
    // The part's external relationship ids. A picture that names one is a remote image; when
    // scanned is set the feature scan has counted those already.
    const std::unordered_set<std::string>* externalIds = nullptr;
    bool scanned = false;
    // Ids of image relationships dropped because their part is not an allowed picture; each
    // element that referred to one counts one remote image.
    const std::unordered_set<std::string>* droppedImageIds = nullptr;
    // Set to true when the walk kept or made an element named fldChar or fldSimple in any
    // namespace; while it stays false the part holds no field for the field remover to strip.
    bool* fieldMarksKept = nullptr;
    // Set to the number of w:rStyle elements kept whose first w:val names a wrapped equation's
    // style (see hasEquationStylePrefix), as the field remover would count them when it has no
    // field to strip.
    std::uint32_t* equationRunsKept = nullptr;
    // Not a count: the internal_object() pointers, sorted, of mc:Choice elements known to hold no
    // element with a blocked content name (detail/blocked_content.h), so that the walk need not
    // look through them for one before keeping them. Those the equation wrapping made.
    const std::vector<const void*>* cleanChoices = nullptr;
};

// Prunes the document in one pass from its document element. allowedIds are the relationship
// ids the part may keep referencing; the ids still referenced afterwards are returned (UsedIds).
std::unordered_set<std::string> pruneReferences(pugi::xml_document& document,
                                                const std::unordered_set<std::string>& allowedIds);

// The same, also removing location attributes (see location_attributes.h) and counting removed
// references into counting.counters: one remote image per picture element that lost a location
// or a dropped picture, one external content link per other element (a frame, a frame source, a
// schema in the settings' schema library) that lost one.
std::unordered_set<std::string> pruneReferences(pugi::xml_document& document,
                                                const std::unordered_set<std::string>& allowedIds,
                                                const PruneCounting& counting);

}  // namespace tarnleaf::core
