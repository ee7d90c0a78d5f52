// The bridge's JSON reader takes whatever a page posts. It must never crash or hang, and a
// message it accepts as an object must read the same when the page posts it as the object's text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_reader.h"

namespace {

[[noreturn]] void trap(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnleaf::viewer;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto object = ParseJsonObject(text);
    (void)ParseJsonStringLiteral(text);
    const auto posted = ReadWebMessage(text);
    if (object && size <= kMaxWebMessageBytes) {
        if (!posted) trap("an accepted object is refused as a web message");
        if (posted->size() != object->size()) trap("the two readings differ");
        for (const auto& [key, value] : *object) {
            const auto found = posted->find(key);
            if (found == posted->end() || found->second.kind != value.kind ||
                found->second.text != value.text) {
                trap("the two readings differ");
            }
        }
        (void)ReadId(*object, "tab");
        (void)ReadString(*object, "type");
        (void)ReadBool(*object, "enabled");
    }
    return 0;
}
