// Placeholder bodies until the update check lands.
#include "tarnleaf_app.h"

namespace tarnleaf::windows_host {

void TarnleafApp::StartUpdateCheck() {}
void TarnleafApp::FinishUpdateCheck() {}
void TarnleafApp::AnnounceUpdate() {}
void TarnleafApp::SetUpdateCheck(bool) {}
void TarnleafApp::OpenReleasePage(std::string_view) {}
void TarnleafApp::DismissUpdate(std::string_view) {}

}  // namespace tarnleaf::windows_host
