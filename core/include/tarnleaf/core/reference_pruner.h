// The walk that makes a parsed part plain: tracked changes accepted, objects and blocked
// references removed, relationship references limited to the part's allowed ids.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <unordered_set>

namespace tarnleaf::core {

// Prunes the document in one pass from its document element. allowedIds are the relationship
// ids the part may keep referencing; the ids still referenced afterwards are returned (UsedIds).
std::unordered_set<std::string> pruneReferences(pugi::xml_document& document,
                                                const std::unordered_set<std::string>& allowedIds);

}  // namespace tarnleaf::core
