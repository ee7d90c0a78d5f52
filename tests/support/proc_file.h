// Reads a file under /proc of a process that may exit while it is read.
#pragma once

#include <string>

namespace tarnleaf::testing {

// The whole file, or what was read before the process went; empty when it cannot be opened. A
// stream would throw here: libstdc++ turns a failed read (ESRCH once the process is gone) into an
// exception whatever the stream's exception mask.
std::string readProcFile(const std::string& path);

}  // namespace tarnleaf::testing
