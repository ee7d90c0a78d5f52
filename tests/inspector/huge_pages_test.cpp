// The decision to start the inspector again with malloc's huge pages: which commands want them
// (folder walks, large inputs, never help or a usage error), taken from the same reading of the
// arguments as the run, and how the tunables variable is extended without overriding what is
// already there.
#include "huge_pages.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarnleaf::inspector::kLargeInputBytes;
using tarnleaf::inspector::parseCommandLine;
using tarnleaf::inspector::tunablesWithHugePages;
using tarnleaf::inspector::wantsHugePages;

TEST(TunablesWithHugePages, AddsTheSwitchUnlessItIsSet) {
    struct Case {
        const char* current;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", std::nullopt},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tunablesWithHugePages(c.current), c.expected)
            << (c.current == nullptr ? "(unset)" : c.current);
    }
}

TEST(WantsHugePages, FolderWalksAndLargeInputsOnly) {
    const fs::path dir =
        fs::temp_directory_path() / ("tarnleaf-huge-pages-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string small = (dir / "small.docx").string();
    const std::string large = (dir / "large.docx").string();
    const std::string justBelow = (dir / "below.docx").string();
    std::ofstream(small) << "PK";
    std::ofstream(large).close();
    fs::resize_file(large, kLargeInputBytes);
    std::ofstream(justBelow).close();
    fs::resize_file(justBelow, kLargeInputBytes - 1);
    const std::string folder = dir.string();
    const std::string missing = (dir / "missing.docx").string();

    struct Case {
        std::vector<std::string_view> args;
        bool expected;
    };
    const Case cases[] = {
        {{small}, false},
        {{justBelow}, false},
        {{large}, true},
        {{"--time", small, large}, true},
        {{"--write-sanitized", large, small}, false},  // the output is no input
        {{"--write-sanitized", small, large}, true},
        {{"--folder", folder}, true},
        {{"--jobs", "1", "--folder", folder}, true},
        {{"--folder"}, false},  // a usage error, reported by the first start
        {{"--folder", folder, large}, false},
        {{"--jobs", "0", "--folder", folder}, false},
        {{"--write-sanitized", small, large, large}, false},
        {{"--bogus", large}, false},
        {{"--help", large}, false},
        {{large, "-h"}, false},
        {{folder}, false},
        {{missing}, false},
        {{"--jobs", "2", small}, false},
        {{"--jobs", "2", small, large}, true},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string_view arg : c.args)
            shown += std::string(arg) + ' ';
        EXPECT_EQ(wantsHugePages(parseCommandLine(c.args)), c.expected) << shown;
    }
    fs::remove_all(dir);
}

}  // namespace
