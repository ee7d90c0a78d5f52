// Milestone lines on standard output for measuring start-up and document timings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnleaf::viewer {

// Process-wide switch, set while the command line is parsed.
void SetTimingTrace(bool on);
bool TimingTraceOn();

// "TARNLEAF_TIMING <name> <ms>[ <detail>]\n"
std::string FormatTraceLine(std::string_view name, std::uint64_t ms, std::string_view detail);

// Writes one line when the trace is on and standard output exists; otherwise nothing.
// Details carry only numbers and fixed words, never text from a document or the page.
void TraceMark(std::string_view name, std::string_view detail = {});

}  // namespace tarnleaf::viewer
