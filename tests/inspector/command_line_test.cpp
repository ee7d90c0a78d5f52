// Runs the real tarnleaf-inspect binary and compares its exact output and exit codes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "run_process.h"

namespace {

namespace fs = std::filesystem;
using tarnleaf::testing::ProcessOutput;
using tarnleaf::testing::runProcess;

// Compared with stderr as a whole, so the blank line at the end and every space count. A change to
// the program's help text has to be repeated here.
const std::string kUsage =
    "Usage:\n"
    "  tarnleaf-inspect [--time] FILE...\n"
    "  tarnleaf-inspect [--time] --folder DIR\n"
    "  tarnleaf-inspect --write-sanitized OUT.docx FILE\n"
    "\n"
    "Prints one JSON report per file. --folder walks DIR recursively for\n"
    "supported extensions without following symbolic links. --time adds\n"
    "the open time in milliseconds as \"ms\".\n"
    "--jobs N opens up to N files at a time (default: one per processor);\n"
    "the reports keep their order.\n"
    "\n";

// The tail of a report, from just after the path to the two braces that close the properties and
// the object opened in reportLine. The 9 source bytes are the length of {\rtf1 x}, the default
// content of write.
const std::string kRtfReport =
    R"("ok":true,"errorCode":"","errorMessage":"","kind":"rtf","sourceBytes":9,"features":[],)"
    R"("outline":[],"equations":0,"properties":{"title":"","creator":"","rightToLeft":false}})";

// Gives each test its own empty temporary folder, which is also where the inspector is started, so
// tests can pass relative names and look for the results under dir_.
class Inspector : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "tarnleaf-inspect-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override {
        std::error_code ec;
        // Only the top folder gets its permissions back here; a test that locks something deeper
        // has to unlock it itself. The error_code overloads keep a failed cleanup from throwing.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    // Missing parent folders are created, so nested names work. The stream is a temporary that
    // closes at the end of its statement, so the bytes are in the file before a process is started
    // on it. Content other than the default no longer matches kRtfReport.
    std::string write(const std::string& name, std::string_view content = "{\\rtf1 x}") {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    ProcessOutput run(std::vector<std::string> args) {
        args.insert(args.begin(), TARNLEAF_INSPECT_PATH);
        return runProcess(args, dir_.string());
    }
    // The path goes in as it is, so a caller whose path needs JSON escaping must pass it already
    // escaped.
    static std::string reportLine(const std::string& path, const std::string& report) {
        return "{\"path\":\"" + path + "\"," + report + "\n";
    }
    fs::path dir_;
};

TEST_F(Inspector, UsageErrorsAndHelp) {
    const std::string doc = write("a.rtf");
    struct Case {
        std::vector<std::string> args;
        int exit;
    };
    // Help wins over a bad option beside it and exits 0, though its text still goes to stderr. In
    // {"--jobs", doc} the path is taken as the number and refused; 0, signed values and 1025 are
    // refused too.
    const Case cases[] = {
        {{}, 2},
        {{"-h"}, 0},
        {{"--help", "--bogus"}, 0},
        {{"--bogus", doc}, 2},
        {{"--", doc}, 2},
        {{"--time"}, 2},
        {{"--folder"}, 2},
        {{"--write-sanitized"}, 2},
        {{"--folder", dir_.string(), doc}, 2},
        {{"--write-sanitized", "out.docx", doc, doc}, 2},
        {{"--write-sanitized", "out.docx", "--folder", dir_.string(), doc}, 2},
        {{"--write-sanitized", "out.docx"}, 2},
        {{"--folder", ""}, 2},
        {{"--jobs"}, 2},
        {{"--jobs", doc}, 2},
        {{"--jobs", "0", doc}, 2},
        {{"--jobs", "-2", doc}, 2},
        {{"--jobs", "+2", doc}, 2},
        {{"--jobs", "1025", doc}, 2},
        {{"--jobs", "", doc}, 2},
        {{"--jobs", "2"}, 2},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const ProcessOutput r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exit);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Inspector, ReportsEveryFileAndExitsZero) {
    const std::string doc = write("a.rtf");
    // A file that cannot be found is a report, not a failure of the run, so the exit code stays 0.
    // "-" is looked up as an ordinary file name and does not mean standard input.
    const ProcessOutput r = run({doc, "missing.docx", "-"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::string missing =
        R"("ok":false,"errorCode":"read-failed","errorMessage":"Tarnleaf could not find this file.",)"
        R"("kind":"not-a-document","sourceBytes":0,"features":[],"outline":[],"equations":0,)"
        R"("properties":{"title":"","creator":"","rightToLeft":false}})";
    EXPECT_EQ(r.out, reportLine(doc, kRtfReport) + reportLine("missing.docx", missing) +
                         reportLine("-", missing));
}

TEST_F(Inspector, TimeAddsMillisecondsWithOneDecimal) {
    const std::string doc = write("a.rtf");
    const ProcessOutput r = run({"--time", doc});
    EXPECT_EQ(r.exitCode, 0);
    // regex_match must cover the whole output and the dot does not match a newline, so this also
    // proves that exactly one line was printed, with "ms" between the path and "ok".
    const std::regex line("\\{\"path\":\"[^\"]*\",\"ms\":[0-9]+\\.[0-9],\"ok\":true,.*\\}\\}\n");
    EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
}

TEST_F(Inspector, PathsAreEscapedAndMadeValid) {
    const std::string weird = write(std::string("q\"b\\c\x01\xFF\xC3\xA9.rtf"));
    const ProcessOutput r = run({weird});
    const std::string expected = dir_.string() + "/q\\\"b\\\\c\\u0001\xEF\xBF\xBD\xC3\xA9.rtf";
    EXPECT_EQ(r.out, reportLine(expected, kRtfReport));
}

TEST_F(Inspector, FolderWalk) {
    // Collected by its extension, whatever its case, even though the content is no document.
    write("docs/B.DOCX", "not a zip");
    write("docs/a.docx", "{\\rtf1 x}");
    write("docs/notes.txt");
    write("docs/sub/c.rtf");
    // '-' (0x2D) is below '/' (0x2F), so a plain byte comparison would put this file before
    // docs/sub/c.rtf. The pair tells the two orders apart.
    write("docs/sub-x.doc", "{\\rtf1 x}");
    write("outside/hidden.docx");
    // Both links lead to files with a supported extension, so following either one would add a
    // path to the list.
    fs::create_symlink(dir_ / "docs/a.docx", dir_ / "docs/link.docx");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "docs/linked-dir");
    const ProcessOutput r = run({"--folder", "docs"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> paths;
    const std::regex pathRe("\\{\"path\":\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), pathRe);
         it != std::sregex_iterator(); ++it) {
        paths.push_back((*it)[1]);
    }
    // Upper case first; a separator sorts before any other character; no links followed.
    EXPECT_EQ(paths, (std::vector<std::string>{"docs/B.DOCX", "docs/a.docx", "docs/sub/c.rtf",
                                               "docs/sub-x.doc"}));
}

TEST_F(Inspector, FolderWalkSkipsUnreadableFolders) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    write("docs/a.rtf");
    write("docs/locked/b.rtf");
    fs::permissions(dir_ / "docs/locked", fs::perms::none);
    const ProcessOutput r = run({"--folder", "docs"});
    // Unlocked straight after the run, since TearDown could not empty this folder otherwise.
    fs::permissions(dir_ / "docs/locked", fs::perms::owner_all);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, reportLine("docs/a.rtf", kRtfReport));
}

TEST_F(Inspector, FolderErrors) {
    const std::string file = write("a.rtf");
    // An existing file and a missing name get the same short message, not the usage text.
    for (const std::string& folder : {file, std::string("missing")}) {
        const ProcessOutput r = run({"--folder", folder});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "tarnleaf-inspect: --folder needs a folder.\n");
        EXPECT_EQ(r.out, "");
    }
    fs::create_directory(dir_ / "empty");
    const ProcessOutput empty = run({"--folder", "empty"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "");
}

TEST_F(Inspector, WriteSanitizedRefusals) {
    const std::string rtf = write("a.rtf");
    const ProcessOutput same = run({"--write-sanitized", rtf, rtf});
    EXPECT_EQ(same.exitCode, 2);
    EXPECT_EQ(same.out, "");
    EXPECT_EQ(same.err, "tarnleaf-inspect: the output must not be the input file.\n");

    // Two names for one file: comparing the path strings would not reveal it, so the refusal has
    // to rest on the identity of the file.
    fs::create_hard_link(rtf, dir_ / "hard.rtf");
    const ProcessOutput hard = run({"--write-sanitized", "hard.rtf", "./a.rtf"});
    EXPECT_EQ(hard.exitCode, 2);

    // Exit code 1 means the file was opened and reported but gave no package, while the refusals
    // above stop with 2 before any report.
    const ProcessOutput noPackage = run({"--time", "--write-sanitized", "out.docx", rtf});
    EXPECT_EQ(noPackage.exitCode, 1);
    EXPECT_EQ(noPackage.out, reportLine(rtf, kRtfReport));  // no "ms" in this mode
    EXPECT_EQ(noPackage.err, "tarnleaf-inspect: no sanitized package for this file.\n");
    EXPECT_FALSE(fs::exists(dir_ / "out.docx"));
}

TEST_F(Inspector, WriteSanitizedWritesThePackage) {
    const std::string sample = std::string(TARNLEAF_SOURCE_DIR) + "/samples/sample.docx";
    const ProcessOutput r = run({"--write-sanitized", "out.docx", sample});
    EXPECT_NE(r.out.find("\"ok\":true,\"errorCode\":\"\",\"errorMessage\":\"\",\"kind\":\"docx\""),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::ifstream in(dir_ / "out.docx", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    // The signature that opens a zip entry. If nothing was written, substr yields an empty string
    // and the comparison fails without throwing.
    EXPECT_EQ(written.substr(0, 4), std::string("PK\x03\x04", 4));

    // A folder in the place of the output makes the write fail even for root, which permission
    // bits would not.
    fs::create_directory(dir_ / "blocked");
    const ProcessOutput cannot = run({"--write-sanitized", "blocked", sample});
    EXPECT_EQ(cannot.exitCode, 1);
    EXPECT_EQ(cannot.err, "tarnleaf-inspect: could not write the sanitized package.\n");
}

}  // namespace
