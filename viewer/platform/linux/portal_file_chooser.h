// The desktop portal's file chooser, spoken to over the session bus with sd-bus.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "platform/linux/picker_answer.h"

namespace tarnleaf::viewer {

// Asks the portal on the bus at `address` and waits for its answer. Nothing when no portal is
// on the bus. Once `stopping` is set the wait ends as a cancel and the portal's dialog is
// closed.
std::optional<PickerAnswer> AskPortal(const std::string& address, const FileChooserRequest& request,
                                      const std::atomic<bool>& stopping);

// Where the portal answers a request: its sender's unique name (":1.42") becomes "1_42".
std::string PortalRequestPath(std::string_view uniqueName, std::string_view token);

}  // namespace tarnleaf::viewer
