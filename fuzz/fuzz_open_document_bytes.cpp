// Feeds arbitrary bytes to the opening pipeline with the standard limits. Every result must keep
// the report's invariants, and a sanitised package must open again as the same kind (less its
// macros).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarnleaf/core/document.h"

namespace {

using tarnleaf::core::DocumentKind;
using tarnleaf::core::OpenResult;

void trap(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void checkResult(const OpenResult& result, std::size_t size) {
    if (result.sourceBytes != size) trap("sourceBytes differs from the input size");
    if (result.ok != result.errorCode.empty()) trap("ok disagrees with errorCode");
    if (result.errorCode.empty() != result.errorMessage.empty()) trap("code without message");
    if (!result.ok) {
        if (!result.package.empty() || !result.features.empty() || !result.outline.empty() ||
            !result.title.empty() || !result.creator.empty() || result.rightToLeft ||
            result.equations != 0) {
            trap("a failed open carries results");
        }
        return;
    }
    if (result.kind == DocumentKind::NotADocument) trap("ok without a kind");
    if (tarnleaf::core::isWordPackageKind(result.kind) == result.package.empty()) {
        trap("package present exactly for the Word kinds");
    }
    for (std::size_t i = 0; i < result.features.size(); ++i) {
        if (result.features[i].count == 0) trap("zero feature count");
        if (i > 0 && result.features[i - 1].code >= result.features[i].code) {
            trap("features out of order");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tarnleaf::core::OpenLimits limits;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const OpenResult result = tarnleaf::core::openDocumentBytes(std::move(bytes), limits);
    checkResult(result, size);
    (void)tarnleaf::core::reportToJson(result);

    if (result.ok && !result.package.empty()) {
        const OpenResult again = tarnleaf::core::openDocumentBytes(result.package, limits);
        checkResult(again, result.package.size());
        if (!again.ok) trap("sanitised package does not open again");
        // Macros are never carried over, so the macro-enabled kinds come back as their plain twins.
        DocumentKind expected = result.kind;
        if (expected == DocumentKind::Docm) expected = DocumentKind::Docx;
        if (expected == DocumentKind::Dotm) expected = DocumentKind::Dotx;
        if (again.kind != expected) trap("sanitised package changes kind");
    }
    return 0;
}
