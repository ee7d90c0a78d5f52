// Office Math equations for the reader page: displayable equations are wrapped in a numbered run
// whose AlternateContent marks them for the page; the others become "[Equation]".
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tarnleaf/core/feature_scan.h"
#include "tarnleaf/core/open_result.h"
#include "tarnleaf/core/xml.h"

namespace tarnleaf::core {

inline constexpr std::string_view kEquationStylePrefix = "TarnleafEquation";
inline constexpr std::string_view kEquationPlaceholder = "[Equation]";
inline constexpr std::string_view kEquationNamespacePrefix = "tlmath";
inline constexpr std::string_view kEquationNamespaceUri = "urn:tarnleaf:math";

// True when styleId starts with the prefix and has at least one more byte.
bool hasEquationStylePrefix(std::string_view styleId);

enum class EquationPlacement : std::uint8_t { Deleted, Elsewhere, InParagraph };

// ancestry runs from the document element down to the equation element itself (last entry).
EquationPlacement equationPlacement(std::span<const ResolvedName> ancestry);

// True when every element below the equation is in the supported set. The scope is the one in
// force at the equation element (its own declarations pushed). When blockedNameBelow is given and
// the equation is supported, it is set to whether an element below the equation, in whatever
// namespace, has a blocked content name (detail/blocked_content.h); property elements, which the
// support check does not look into, are looked through for that.
bool isSupportedEquation(NamespaceScope& scope, pugi::xml_node equation,
                         bool* blockedNameBelow = nullptr);

// Replaces and wraps the equations the scan collected; when the scan met an earlier wrapping it
// is undone first and the scan repeated from the counters it started with. Returns the number of
// equations wrapped. cleanChoices, when given, receives the mc:Choice of every wrapping whose
// equation has no element with a blocked content name below it.
std::uint32_t wrapEquations(pugi::xml_document& document, FeatureScanResult& scan,
                            FeatureCounters& counters,
                            std::vector<pugi::xml_node>* cleanChoices = nullptr);

// Undoes the wrapping of a package this system produced and drops stray equation run styles.
void restoreEquations(pugi::xml_document& document);

// Number of w:rStyle elements whose w:val carries the equation prefix.
std::uint32_t countEquationRuns(pugi::xml_document& document);

}  // namespace tarnleaf::core
