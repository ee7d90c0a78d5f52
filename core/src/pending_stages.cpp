// TEMPORARY: placeholders for stages that are being written in parallel. Each owner deletes its
// function from this file when the real one lands; the file goes when it is empty.
#include "tarnleaf/core/package_writer.h"

namespace tarnleaf::core {

bool buildSanitizedPackage(SanitizeContext&) { return true; }

}  // namespace tarnleaf::core
