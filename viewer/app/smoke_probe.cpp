// The smoke test's look at the rendered page: one script reads what the page shows, the host
// judges it.
#include <string>
#include <string_view>

#include "json_reader.h"
#include "tarnleaf_app.h"

namespace tarnleaf::windows_host {

namespace {

// Runs in the reader page; returns the JSON text of one object with its keys in a fixed order.
// Resource entries on blob: and data: URLs are the page's own objects, never a fetch elsewhere.
constexpr std::string_view kProbeScript = R"JS((() => {
  const root = document.documentElement;
  const origin = location.protocol + '//' + location.host + '/';
  const declared = parseInt(root.dataset.pages ?? '', 10);
  const sections = document.querySelectorAll('section.docx').length;
  const pages = Math.min(sections, Number.isNaN(declared) ? 0 : declared);
  const text = document.body ? document.body.innerText.trim().length : 0;
  let offOrigin = 0;
  let firstOffOrigin = '';
  for (const entry of performance.getEntriesByType('resource')) {
    const name = String(entry.name);
    const scheme = name.slice(0, 5).toLowerCase();
    if (name.startsWith(origin) || scheme === 'blob:' || scheme === 'data:') continue;
    if (offOrigin === 0) firstOffOrigin = name;
    offOrigin += 1;
  }
  const openButton = document.getElementById('openButton');
  return JSON.stringify({
    state: root.dataset.renderState ?? '',
    pages,
    text,
    offOrigin,
    firstOffOrigin,
    csp: window.__tarnleafCspViolations ?? 0,
    lang: root.lang,
    open: openButton ? openButton.textContent : '',
  });
})())JS";

bool IsZero(const BridgeMessage& probe, std::string_view key) {
    const auto value = ReadId(probe, key);
    return value && *value == 0;
}

bool IsPositive(const BridgeMessage& probe, std::string_view key) {
    const auto value = ReadId(probe, key);
    return value && *value >= 1;
}

}  // namespace

void TarnleafApp::StartSmokeProbe() {
    if (!webView_) return;
    webView_->ExecuteScript(kProbeScript, [this](bool ok, std::string resultJson) {
        if (!ok || resultJson.empty()) {
            EvaluateProbe(ok, std::nullopt);
        } else {
            EvaluateProbe(true, resultJson);
        }
    });
}

void TarnleafApp::EvaluateProbe(bool succeeded, const std::optional<std::string>& resultJson) {
    if (!succeeded || !resultJson) {
        ReportSmokeResult(false, "the DOM probe failed");
        return;
    }
    // The script returns a string, so the result is the JSON text of that string.
    const std::optional<std::string> decoded = ParseJsonStringLiteral(*resultJson);
    const std::optional<BridgeMessage> probe =
        decoded ? ParseJsonObject(*decoded) : std::optional<BridgeMessage>();
    if (!probe) {
        ReportSmokeResult(false, "the DOM probe returned " + *resultJson);
        return;
    }
    const std::string_view lang = ReadString(*probe, "lang").value_or(std::string_view());
    bool pass = lang == EffectiveLanguage();
    if (lang != "en") {
        // A button still reading "Open" means the page kept its English texts.
        pass = pass && ReadString(*probe, "open").value_or("Open") != "Open";
    }
    pass = pass && ReadString(*probe, "state") == std::optional<std::string_view>("ready");
    pass = pass && IsPositive(*probe, "pages") && IsPositive(*probe, "text");
    pass = pass && IsZero(*probe, "offOrigin") && IsZero(*probe, "csp");
    ReportSmokeResult(pass, *decoded + " renderMs=" + std::to_string(renderMs_));
}

}  // namespace tarnleaf::windows_host
