// Attributes outside relationships that an editor resolves as a place to load something from.
// A sanitised part keeps none of them: pictures and frames inside the package are reached through
// relationships, so a value here always names something outside it (a web address, a local or
// network file, or a path relative to wherever the document happens to lie).
#pragma once

#include <string_view>

#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {

enum class AttributeRole {
    Other,        // not a location: kept as it is
    Location,     // loaded when the document is opened: removed whatever its value
    ClickTarget,  // followed only when clicked: kept under the hyperlink rules
    Opaque,       // an embedded copy of the drawing that the pruner cannot see into: removed
};

// The role of an attribute on an element, both resolved in the element's scope.
AttributeRole attributeRole(const ResolvedName& element, const ResolvedName& attribute);

// True when a location value names anything at all once blanks are set aside.
bool namesLocation(std::string_view value);

}  // namespace tarnleaf::core
