// Runs a program with an argument vector (never a shell) and captures what it printed.
#pragma once

#include <string>
#include <vector>

namespace tarnleaf::testing {

struct ProcessOutput {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

ProcessOutput runProcess(const std::vector<std::string>& argv, const std::string& workingDir = "");

}  // namespace tarnleaf::testing
