// The smoke test's verdict: one line on standard error, at most once per run, and the look at the
// rendered page that decides it when nothing failed before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/web_view.h"
#include "settings_store.h"

namespace tarnleaf::viewer {

class SmokeProbe {
public:
    class Events {
    public:
        virtual ~Events() = default;
        // The verdict line is written; the run ends with it.
        virtual void OnVerdict(bool pass) = 0;
    };

    // `enabled`: this is a smoke run; otherwise nothing here does anything.
    SmokeProbe(bool enabled, const SettingsStore& store, Events& events);

    bool Enabled() const { return enabled_; }
    // Runs in every page of a smoke run before the page's own scripts: counts policy violations.
    static std::string_view DocumentScript();

    // The first verdict of a smoke run counts; control bytes in `detail` are escaped.
    void Report(bool pass, std::string_view detail);
    // The reader rendered the shown view in `renderMs`: the probe runs once, unless a verdict is
    // in.
    void OnRendered(std::uint32_t renderMs, WebView* view);
    // The probe script's answer, as the browser hands back a script's string result.
    void EvaluateProbe(bool succeeded, const std::optional<std::string>& resultJson);

private:
    bool enabled_ = false;
    const SettingsStore& store_;
    Events& events_;
    bool verdictReported_ = false;
    bool probeStarted_ = false;
    std::uint32_t renderMs_ = 0;
};

}  // namespace tarnleaf::viewer
