// The weight a walk gives a file to choose which to start first: the markup a large package
// declares, its size for anything else, and its size again whenever the package's directory
// cannot be read.
#include "work_estimate.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
using tarnleaf::inspector::estimatedWork;
using tarnleaf::inspector::kLookInsideFromBytes;
using tarnleaf::testing::ZipBuilder;

// Bytes that do not compress, so that a package holding them is as large as they are.
std::string noise(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

struct Case {
    std::string name;
    std::string bytes;
    std::uint64_t expected;  // 0: the file's size
};

TEST(EstimatedWork, MarkupOfLargePackagesSizeOfEverythingElse) {
    const std::string picture = noise(kLookInsideFromBytes);
    const std::string markup(100000, 'x');  // compresses to almost nothing

    ZipBuilder pictures;
    pictures.addStored("word/media/image1.png", picture);
    pictures.add("word/document.xml", "<w:document/>");
    pictures.add("_rels/.rels", "<Relationships/>");
    pictures.add("[Content_Types].xml", "<Types/>");

    ZipBuilder markupAndPicture;
    markupAndPicture.add("word/document.xml", markup);
    markupAndPicture.add("word/styles.XML", markup);
    markupAndPicture.addStored("word/media/image1.jpeg", picture);
    markupAndPicture.comment = std::string(300, 'c');  // the end record is not the last bytes

    ZipBuilder small;
    small.add("word/document.xml", markup);

    std::string truncated = markupAndPicture.build();
    truncated.erase(truncated.size() / 2, 1000);  // the directory is no longer where it says
    std::string misplaced = pictures.build();
    misplaced.replace(misplaced.size() - 6, 4, std::string(4, '\0'));  // the directory "at 0"

    const Case cases[] = {
        {"pictures weigh nothing", pictures.build(), 13 + 16 + 8},
        {"markup weighs what it inflates to", markupAndPicture.build(), 2 * markup.size()},
        {"a small package weighs its size", small.build(), 0},
        {"a large file that is no package", noise(kLookInsideFromBytes + 5), 0},
        {"a package whose directory is elsewhere", truncated, 0},
        {"a package whose directory is said to be its first entry", misplaced, 0},
    };
    const fs::path dir =
        fs::temp_directory_path() / ("tarnleaf-work-estimate-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "file.docx").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        const std::uint64_t size = c.bytes.size();
        EXPECT_EQ(estimatedWork(path, size), c.expected != 0 ? c.expected : size);
    }
    // A file that cannot be opened weighs what it was said to weigh.
    EXPECT_EQ(estimatedWork((dir / "missing.docx").string(), kLookInsideFromBytes),
              kLookInsideFromBytes);
    fs::remove_all(dir);
}

}  // namespace
