/*
 * Turns one rendered page into a single PASS or FAIL. OnRendered injects a script that gathers
 * facts about the page into one JSON object, EvaluateProbe checks that object value by value, and
 * Report writes the verdict line and passes the result to Events. Callers can also report a
 * failure directly, so a run may end before the script is ever injected. verdictReported_ and
 * probeStarted_ make the order of these calls harmless: the first verdict stands and the script is
 * injected once.
 */
#include "smoke_probe.h"

#include "json_reader.h"
#include "platform/process.h"

namespace tarnleaf::viewer {

namespace {

// Starts the counter that the probe script later returns as "csp". It must be installed before the
// page's own scripts, since the listener cannot count violations that happened before it was
// added.
constexpr std::string_view kSmokeDocumentScript =
    "window.__tarnleafCspViolations = 0;document.addEventListener('securitypolicyviolation', "
    "function () {  window.__tarnleafCspViolations += 1; });";

// Control bytes in a diagnostic line could forge further lines; show them as escapes.
std::string EscapeForLine(std::string_view text) {
    // Digits are looked up by half-byte: a line feed, 0x0A, takes kHex[0] and kHex[10] and comes
    // out as \x0a.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed. Without the cast, UTF-8 bytes from 0x80 up could be negative,
        // pass the test below as control bytes and index kHex out of range.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Runs in the reader page; returns the JSON text of one object with its keys in a fixed order.
// Resource entries on blob: and data: URLs are the page's own objects, never a fetch elsewhere.
constexpr std::string_view kProbeScript = R"JS((() => {
  const root = document.documentElement;
  const origin = location.protocol + '//' + location.host + '/';
  const declared = parseInt(root.dataset.pages ?? '', 10);
  const box = document.getElementById('docContainer');
  // The document is drawn in its box's shadow root.
  const content = box && box.shadowRoot ? box.shadowRoot : document;
  const sections = content.querySelectorAll('section.docx').length;
  const pages = Math.min(sections, Number.isNaN(declared) ? 0 : declared);
  const shown = (content === document ? [] : Array.from(content.children, (c) => c.innerText || ''));
  const text = document.body ? (document.body.innerText + shown.join('')).trim().length : 0;
  // The interface is intact: shown, not faded, not covered, carrying no generated content, and
  // the centre of the document area belongs to the document's box.
  const problems = [];
  const faded = (el) => {
    for (let n = el; n; n = n.parentElement) {
      const s = getComputedStyle(n);
      if (s.display === 'none' || Number(s.opacity) < 0.5) return true;
    }
    return getComputedStyle(el).visibility !== 'visible';
  };
  const owns = (el, x, y) => {
    const hit = document.elementFromPoint(x, y);
    return !!hit && (hit === el || el.contains(hit));
  };
  const documentShown = box && !box.closest('[hidden]');
  const notice = document.getElementById('featureNotice');
  const controls = ['openButton', 'settingsButton', 'editorButton'];
  if (documentShown) controls.push('docInfo', 'docContainer');
  if (documentShown && notice && notice.querySelector('li')) controls.push('featureNotice');
  for (const id of controls) {
    const el = document.getElementById(id);
    if (!el || (el.hidden && id !== 'featureNotice')) continue;
    const r = el.getBoundingClientRect();
    if (el.hidden || r.width < 1 || r.height < 1 || faded(el)) {
      problems.push('hidden:' + id);
      continue;
    }
    if (!owns(el, r.left + r.width / 2, r.top + r.height / 2)) problems.push('covered:' + id);
  }
  for (const id of ['openButton', 'editorButton', 'docInfo', 'docTitle', 'featureNotice', 'notices', 'main']) {
    const el = document.getElementById(id);
    if (!el) continue;
    for (const which of ['::before', '::after']) {
      const generated = getComputedStyle(el, which).content;
      if (generated && generated !== 'none' && generated !== 'normal') problems.push('content:' + id + which);
    }
  }
  // The page itself adopts only what a shadow root cannot hold: font faces from local fonts that
  // leave the interface's own families alone, and page sizes for printing.
  const unquote = (f) => f.trim().replace(/^["']|["']$/g, '').toLowerCase();
  const uiFonts = new Set(getComputedStyle(document.body || root).fontFamily.split(',').map(unquote));
  const pageRule = (r) => r instanceof CSSPageRule ||
      (r instanceof CSSFontFaceRule && !/url\(/i.test(r.cssText) &&
       !uiFonts.has(unquote(r.style.getPropertyValue('font-family'))));
  if (document.adoptedStyleSheets.some((s) => !Array.from(s.cssRules).every(pageRule))) problems.push('sheets:page');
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
    integrity: problems.join(' '),
  });
})())JS";

// A key that is missing or that ReadId cannot read gives false, so an absent count is not taken
// for zero.
bool IsZero(const BridgeMessage& probe, std::string_view key) {
    const auto value = ReadId(probe, key);
    return value && *value == 0;
}

// Like IsZero, fails on a missing value; a page with no sections or no text therefore cannot pass.
bool IsPositive(const BridgeMessage& probe, std::string_view key) {
    const auto value = ReadId(probe, key);
    return value && *value >= 1;
}

}  // namespace

SmokeProbe::SmokeProbe(bool enabled, const SettingsStore& store, Events& events)
    : enabled_(enabled), store_(store), events_(events) {}

std::string_view SmokeProbe::DocumentScript() {
    return kSmokeDocumentScript;
}

// The flag is set before the line is written and before OnVerdict runs, because OnVerdict may lead
// back here, for example through a shutdown. Later verdicts, such as a timeout after a PASS, are
// dropped without a line.
void SmokeProbe::Report(bool pass, std::string_view detail) {
    if (!enabled_ || verdictReported_) return;
    verdictReported_ = true;
    std::string line = "Tarnleaf Linux smoke: ";
    line += pass ? "PASS: " : "FAIL: ";
    // Only the detail is escaped; the newline added afterwards is the line's real end.
    line += EscapeForLine(detail);
    line += '\n';
    WriteStandardError(line);
    events_.OnVerdict(pass);
}

// The time is stored even when no probe starts, so a later render, arriving before the answer,
// changes the renderMs that the verdict line shows. A null view leaves probeStarted_ false, and a
// later render can still start the probe.
void SmokeProbe::OnRendered(std::uint32_t renderMs, WebView* view) {
    renderMs_ = renderMs;
    if (verdictReported_ || probeStarted_ || view == nullptr) return;
    probeStarted_ = true;
    // The callback holds a bare this, so the probe object has to stay alive until the browser has
    // answered or dropped the call.
    view->ExecuteScript(kProbeScript, [this](bool ok, std::string resultJson) {
        if (!ok || resultJson.empty()) {
            EvaluateProbe(ok, std::nullopt);
        } else {
            EvaluateProbe(true, resultJson);
        }
    });
}

// Every check is joined with &&, so one failure decides the verdict, yet the full JSON still goes
// into the line and shows which value was wrong.
void SmokeProbe::EvaluateProbe(bool succeeded, const std::optional<std::string>& resultJson) {
    if (!succeeded || !resultJson) {
        Report(false, "the DOM probe failed");
        return;
    }
    // The script returns a string, so the result is the JSON text of that string.
    const std::optional<std::string> decoded = ParseJsonStringLiteral(*resultJson);
    // Two layers are removed here: first the quotes and escapes of the string literal, then the
    // object inside it. If either step fails, the raw answer is reported instead.
    const std::optional<BridgeMessage> probe =
        decoded ? ParseJsonObject(*decoded) : std::optional<BridgeMessage>();
    if (!probe) {
        Report(false, "the DOM probe returned " + *resultJson);
        return;
    }
    const std::string_view lang = ReadString(*probe, "lang").value_or(std::string_view());
    // Compares the page's language with the one the settings resolve to; a missing "lang" is
    // treated as empty text.
    bool pass = lang == store_.EffectiveLanguage();
    if (lang != "en") {
        // A button still reading "Open" means the page kept its English texts.
        pass = pass && ReadString(*probe, "open").value_or("Open") != "Open";
    }
    // Comparing with an engaged optional means a missing key differs from every expected value.
    // That matters most for "integrity" below, where the passing value is the empty string and
    // absence must still fail.
    pass = pass && ReadString(*probe, "state") == std::optional<std::string_view>("ready");
    pass = pass && IsPositive(*probe, "pages") && IsPositive(*probe, "text");
    pass = pass && IsZero(*probe, "offOrigin") && IsZero(*probe, "csp");
    // The reader's own interface must be shown as the reader drew it.
    pass = pass && ReadString(*probe, "integrity") == std::optional<std::string_view>("");
    // decoded is certainly set here, because probe can only hold a value when decoding succeeded.
    Report(pass, *decoded + " renderMs=" + std::to_string(renderMs_));
}

}  // namespace tarnleaf::viewer
