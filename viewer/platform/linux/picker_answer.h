// What a file picker, the portal's or a program's, answered.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/desktop.h"

namespace tarnleaf::viewer {

struct PickerAnswer {
    FileChooserResult result = FileChooserResult::Cancelled;
    std::vector<std::filesystem::path> files;
};

}  // namespace tarnleaf::viewer
