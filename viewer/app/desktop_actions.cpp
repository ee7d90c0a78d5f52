// Placeholder bodies until the desktop actions land.
#include "tarnleaf_app.h"

namespace tarnleaf::windows_host {

void TarnleafApp::CheckDefaultApp() {}
void TarnleafApp::DiscoverEditors() {}
void TarnleafApp::OpenDefaultApps() {}
LaunchOutcome TarnleafApp::LaunchEditor(const std::filesystem::path&) {
    return LaunchOutcome::Failed;
}
void TarnleafApp::ShowOpenDialog() {}
void TarnleafApp::OpenLink(std::string_view) {}

}  // namespace tarnleaf::windows_host
