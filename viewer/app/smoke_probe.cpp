// Placeholder bodies until the smoke probe lands.
#include "tarnleaf_app.h"

namespace tarnleaf::windows_host {

void TarnleafApp::StartSmokeProbe() {}
void TarnleafApp::EvaluateProbe(bool, const std::optional<std::string>&) {}

}  // namespace tarnleaf::windows_host
