// The local names that content making an AlternateContent branch unusable has in its namespace
// (an object, a control, an imported chunk, a chart, a diagram's parts, an OLE object). A branch
// with no element of such a name below it is usable, whatever namespaces it declares.
#pragma once

#include "tarnleaf/core/detail/name_set.h"

namespace tarnleaf::core::detail {

inline constexpr auto kBlockedContentNames = makeNameSet(
    "object", "control", "altChunk", "subDoc", "contentPart", "chart", "relIds", "OLEObject");

}  // namespace tarnleaf::core::detail
