#include <string_view>
#include <vector>

#include "command.h"
#include "huge_pages.h"

int main(int argc, char** argv) {
    std::vector<std::string_view> args;
    args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    // One reading of the arguments decides both whether to start again and what the run does.
    const tarnleaf::inspector::Command command = tarnleaf::inspector::parseCommandLine(args);
    tarnleaf::inspector::restartWithHugePagesWhenWorthIt(argv, command);
    return tarnleaf::inspector::runInspector(command);
}
