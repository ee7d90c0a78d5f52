// Where the viewer looks for its reader page in each layout it runs from, and the reason it
// gives when the page is not there.
#include "assets_location.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fake/fake_platform.h"

namespace tarnleaf::viewer {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own on disk, so the lookups run against real files and
// folders.
class AssetsLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/tarnleaf-assets-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }
    // Makes the parent folders first, as ofstream creates a file but no folder.
    void Touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }

    fs::path root;
};

// Lays out each case's files, then asks for the assets folder of an executable at the module path.
// The module itself is never created, and the expected folder need not exist: the fourth case
// expects lib/tarnleaf/assets with only lib/assets on disk.
TEST_F(AssetsLocationTest, EachLayoutResolvesToItsOwnPageFolder) {
    struct Case {
        const char* name;
        std::vector<const char*> files;  // relative to root; a trailing '/' makes a folder
        const char* variable;            // TARNLEAF_ASSETS_DIR, or nullptr when unset
        const char* module;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"installed: the folder beside the executable",
         {"lib/tarnleaf/assets/reader.html", "lib/assets/reader.html"},
         nullptr,
         "lib/tarnleaf/tarnleaf",
         "lib/tarnleaf/assets"},
        {"build tree: the folder the build bundles into",
         {"build/CMakeCache.txt", "build/assets/reader.html"},
         nullptr,
         "build/viewer/tarnleaf",
         "build/assets"},
        {"build tree with a folder beside: that folder wins",
         {"build/CMakeCache.txt", "build/viewer/assets/", "build/assets/reader.html"},
         nullptr,
         "build/viewer/tarnleaf",
         "build/viewer/assets"},
        {"installed without its page: never the parent's folder",
         {"lib/assets/reader.html"},
         nullptr,
         "lib/tarnleaf/tarnleaf",
         "lib/tarnleaf/assets"},
        {"a CMakeCache.txt that is a folder is no build tree",
         {"build/CMakeCache.txt/", "build/assets/reader.html"},
         nullptr,
         "build/viewer/tarnleaf",
         "build/viewer/assets"},
        {"the variable wins over every layout",
         {"build/CMakeCache.txt", "build/assets/reader.html", "elsewhere/reader.html"},
         "elsewhere",
         "build/viewer/tarnleaf",
         "elsewhere"},
        {"an empty variable counts as unset",
         {"lib/tarnleaf/assets/reader.html"},
         "",
         "lib/tarnleaf/tarnleaf",
         "lib/tarnleaf/assets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases must not see each other's files: the fifth makes a folder of build/CMakeCache.txt,
        // which the third left as a plain file.
        fs::remove_all(root);
        fs::create_directories(root);
        for (const char* file : c.files) {
            const std::string text = file;
            if (text.ends_with('/')) {
                fs::create_directories(root / text);
            } else {
                Touch(root / text);
            }
        }
        fake::FakeEnvironment environment;
        // A null variable leaves the name unset, while an empty one is stored as an empty string;
        // joined to root it would become a real path, and the last case would no longer test an
        // empty value.
        if (c.variable != nullptr) {
            environment.values["TARNLEAF_ASSETS_DIR"] =
                *c.variable ? (root / c.variable).string() : std::string();
        }
        EXPECT_EQ(ResolveAssetsDir(environment, root / c.module), root / c.expected);
    }
}

// The reason must name both the page and the variable that can move the lookup, and stay on one
// line even when the folder's own name holds a line break.
TEST_F(AssetsLocationTest, MissingPageIsNamedOnOneLine) {
    Touch(root / "good" / "reader.html");
    // A folder with the page's name does not count as the page.
    fs::create_directories(root / "folder-not-file" / "reader.html");
    fs::create_directories(root / "empty");
    EXPECT_EQ(MissingReaderPage(root / "good"), std::nullopt);
    for (const char* dir : {"folder-not-file", "empty", "absent", "line\nbreak"}) {
        SCOPED_TRACE(dir);
        const std::optional<std::string> reason = MissingReaderPage(root / dir);
        // Fatal, because the checks below read through the optional.
        ASSERT_TRUE(reason.has_value());
        EXPECT_TRUE(reason->starts_with("the reader page was not found: ")) << *reason;
        EXPECT_NE(reason->find("reader.html"), std::string::npos) << *reason;
        EXPECT_NE(reason->find("TARNLEAF_ASSETS_DIR"), std::string::npos) << *reason;
        EXPECT_EQ(reason->find('\n'), std::string::npos) << *reason;
    }
}

}  // namespace
}  // namespace tarnleaf::viewer
