// Assembly of the sanitised package: drives the part sanitiser, settles package-level features
// and writes the stored ZIP.
#pragma once

#include "tarnleaf/core/sanitize_context.h"

namespace tarnleaf::core {

// On true context.result.package holds the new ZIP; on false an error has normally been recorded.
[[nodiscard]] bool buildSanitizedPackage(SanitizeContext& context);

}  // namespace tarnleaf::core
