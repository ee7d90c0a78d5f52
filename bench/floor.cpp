// The floor: the least work any sanitiser of a Word package has to do, for the corpus benchmark
// to compare against. Read the file, walk the central directory, inflate every entry and check
// its CRC-32, then parse every XML part in place with the loader's parse options and serialise
// it again. No policy, no transforms, no output package.
//
//   tarnleaf-floor FILE...
//
// Prints one line per file (entries, bytes inflated, XML parts, bytes serialised) and exits 1
// when any file fails to read, so a benchmark never times a floor that skipped work.
#include <pugixml.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tarnleaf/core/zip_package.h"

namespace {

// The same options the core's XML loader uses.
constexpr unsigned int kParseOptions = 0x37C;

class AppendWriter final : public pugi::xml_writer {
public:
    explicit AppendWriter(std::string& target) : target_(target) {}
    void write(const void* data, size_t size) override {
        target_.append(static_cast<const char*>(data), size);
    }

private:
    std::string& target_;
};

bool endsWithIgnoringCase(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = name[name.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

struct Totals {
    std::size_t entries = 0;
    std::size_t inflated = 0;
    std::size_t xmlParts = 0;
    std::size_t serialised = 0;
};

bool runFloor(const char* path, Totals& totals) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    const tarnleaf::core::OpenLimits limits;
    tarnleaf::core::ZipPackage package(bytes, limits);
    tarnleaf::core::OpenError error;
    if (!package.open(error)) return false;

    std::string part;
    std::string out;
    for (const tarnleaf::core::ZipEntry& entry : package.entries()) {
        if (entry.directory) continue;
        if (!package.readPart(entry, part, error)) return false;
        ++totals.entries;
        totals.inflated += part.size();
        if (!endsWithIgnoringCase(entry.name, ".xml") &&
            !endsWithIgnoringCase(entry.name, ".rels")) {
            continue;
        }
        pugi::xml_document document;
        const pugi::xml_parse_result parsed = document.load_buffer_inplace(
            part.data(), part.size(), kParseOptions, pugi::encoding_auto);
        if (!parsed) return false;
        out.clear();
        AppendWriter writer(out);
        document.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
        ++totals.xmlParts;
        totals.serialised += out.size();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: tarnleaf-floor FILE...\n", stderr);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        Totals totals;
        if (!runFloor(argv[i], totals)) {
            std::fprintf(stderr, "%s: failed\n", argv[i]);
            status = 1;
            continue;
        }
        std::printf("%s entries=%zu inflated=%zu xml=%zu serialised=%zu\n", argv[i], totals.entries,
                    totals.inflated, totals.xmlParts, totals.serialised);
    }
    return status;
}
