// The folder walk with several workers prints exactly what one worker prints: the same lines, in
// the same order, whatever each file does to its open.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_process.h"

namespace {

namespace fs = std::filesystem;
using tarnleaf::testing::ProcessOutput;
using tarnleaf::testing::runProcess;

ProcessOutput inspect(std::vector<std::string> args) {
    args.insert(args.begin(), TARNLEAF_INSPECT_PATH);
    return runProcess(args);
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class ParallelWalk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tarnleaf-walk-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(dir_, ec);
    }
    fs::path write(const std::string& name, std::string_view content) {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    fs::path dir_;
};

// Every kind of trouble a walk meets, mixed with good documents so that a failure that stopped
// or reordered the others would show.
TEST_F(ParallelWalk, SameOutputAsOneWorkerWithTroubleMixedIn) {
    std::ifstream sampleIn(std::string(TARNLEAF_SOURCE_DIR) + "/samples/sample.docx",
                           std::ios::binary);
    const std::string sample((std::istreambuf_iterator<char>(sampleIn)), {});
    ASSERT_FALSE(sample.empty());

    std::size_t expectedLines = 0;
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        write("docs/good-" + n + ".docx", sample);
        write("docs/deep/" + n + "/copy.DOCX", sample);
        write("docs/rtf-" + n + ".rtf", "{\\rtf1 x}");
        write("docs/broken-" + n + ".docx", sample.substr(0, sample.size() / (i + 2)));
        expectedLines += 4;
    }
    write("docs/empty.docx", "");
    write("docs/not-a-zip.docm", "plain text");
    write("docs/notes.txt", "not collected");
    write("docs/readme.md", "not collected");
    expectedLines += 2;
    // Unreadable to anyone but root; root reads it, and both runs must agree either way.
    fs::permissions(write("docs/locked.docx", sample), fs::perms::none);
    ++expectedLines;
    // A file past the size limit, without writing its bytes.
    const fs::path huge = write("docs/huge.docx", "");
    fs::resize_file(huge, (std::uintmax_t{256} << 20) + 1);
    ++expectedLines;
    // Links and special files are listed but never collected.
    fs::create_symlink(dir_ / "docs/good-0.docx", dir_ / "docs/link.docx");
    fs::create_symlink(dir_ / "docs/gone.docx", dir_ / "docs/dangling.docx");
    fs::create_directory_symlink(dir_ / "docs/deep", dir_ / "docs/linked-dir");
    fs::create_directory(dir_ / "docs/folder.docx");
    ASSERT_EQ(::mkfifo((dir_ / "docs/pipe.docx").c_str(), 0600), 0);

    const std::string folder = (dir_ / "docs").string();
    const ProcessOutput one = inspect({"--jobs", "1", "--folder", folder});
    ASSERT_EQ(one.exitCode, 0);
    EXPECT_EQ(one.err, "");
    EXPECT_EQ(lineCount(one.out), expectedLines);
    // The good documents are still reported after the failures among them.
    EXPECT_NE(one.out.find("\"path\":\"" + folder + "/rtf-9.rtf\",\"ok\":true"), std::string::npos);
    EXPECT_NE(one.out.find("\"errorCode\":\"too-large\""), std::string::npos);

    for (const char* jobs : {"2", "3", "8", "64"}) {
        SCOPED_TRACE(jobs);
        const ProcessOutput many = inspect({"--folder", folder, "--jobs", jobs});
        EXPECT_EQ(many.exitCode, 0);
        EXPECT_EQ(many.err, "");
        EXPECT_EQ(many.out, one.out);
    }
    const ProcessOutput byDefault = inspect({"--folder", folder});
    EXPECT_EQ(byDefault.out, one.out);
}

// File lists go through the same loop: duplicates, missing files and "-" keep their places.
TEST_F(ParallelWalk, FileListKeepsItsOrder) {
    const std::string rtf = write("a.rtf", "{\\rtf1 x}").string();
    const std::vector<std::string> files = {rtf, "missing.docx", rtf, "-", rtf, "missing.docx"};
    std::vector<std::string> oneArgs = {"--jobs", "1"};
    oneArgs.insert(oneArgs.end(), files.begin(), files.end());
    std::vector<std::string> manyArgs = files;
    manyArgs.insert(manyArgs.end(), {"--jobs", "4"});
    const ProcessOutput one = inspect(oneArgs);
    const ProcessOutput many = inspect(manyArgs);
    EXPECT_EQ(lineCount(one.out), files.size());
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.exitCode, 0);
}

// The corpus, when it is present beside the project.
TEST(ParallelWalkCorpus, SameOutputAsOneWorker) {
    const fs::path corpus = fs::path(TARNLEAF_SOURCE_DIR).parent_path() / "shared" / "corpus";
    std::error_code ec;
    if (!fs::is_directory(corpus, ec)) GTEST_SKIP() << "no corpus at " << corpus;
    const ProcessOutput one = inspect({"--jobs", "1", "--folder", corpus.string()});
    const ProcessOutput many = inspect({"--jobs", "4", "--folder", corpus.string()});
    ASSERT_EQ(one.exitCode, 0);
    EXPECT_GT(lineCount(one.out), 0u);
    EXPECT_EQ(many.exitCode, 0);
    EXPECT_EQ(many.out, one.out);
}

}  // namespace
