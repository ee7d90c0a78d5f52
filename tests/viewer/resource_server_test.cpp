/*
 * Sends requests to HandleResourceRequest over a temporary assets folder and a package held in
 * memory. The fixture's Get passes in the folder, the served package and the active tab as they
 * stand at that moment, so a test changes served or active and asks again. An asset is answered
 * with an open file, the package with bytes in the body, and a refusal with status 404. The last
 * test splits joined header text back into pairs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "resource_server.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, std::string_view content) {
    // Missing parent folders are created first, so nested files need no setup of their own.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Rewinds the descriptor first, so the result does not depend on how far it was read before. A
// read error ends the loop just as the end of the file does.
std::string ReadAll(const AssetFile& file) {
    std::string out;
    char buffer[4096];
    ::lseek(file.Fd(), 0, SEEK_SET);
    for (;;) {
        const ssize_t got = ::read(file.Fd(), buffer, sizeof buffer);
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

// The folder mixes files that may be served with entries that must be refused, such as links, a
// FIFO, a folder named like a script and files beside the assets folder. The refused ones really
// exist, so their 404 cannot come from a missing file.
class ResourceServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnleaf-assets-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        assets = root / "assets";
        WriteFile(assets / "reader.html", "<!doctype html>reader");
        WriteFile(assets / "app.js", "console.log(1)");
        WriteFile(assets / "sub" / "style.css", "body{}");
        WriteFile(assets / "fonts" / "a.woff2", "font");
        WriteFile(assets / "secret.txt", "secret");
        WriteFile(assets / "x.JS", "upper");
        WriteFile(assets / ".html", "dot");
        WriteFile(root / "secret.js", "outside");
        WriteFile(root / "outside" / "leak.js", "outside");
        // Both folder links are of the same kind and differ only in their target: this one leaves
        // the assets folder, the next one stays inside it.
        fs::create_directory_symlink(root / "outside", assets / "out-link");
        fs::create_directory_symlink(assets / "sub", assets / "in-link");
        fs::create_symlink(assets / "app.js", assets / "file-link.js");
        fs::create_directory(assets / "folder.js");
        // An ordinary open for reading would block on this FIFO, since nothing here writes to it,
        // and the test would hang.
        ASSERT_EQ(::mkfifo((assets / "pipe.js").c_str(), 0600), 0);
        // Sparse: 70 MB on paper, nothing on disk.
        { std::ofstream big(assets / "big.woff2", std::ios::binary); }
        fs::resize_file(assets / "big.woff2", 70'000'000);
        { std::ofstream edge(assets / "edge.ttf", std::ios::binary); }
        // Exactly at the limit. Together with the larger file above it shows that the limit itself
        // is still allowed: 67,108,864 bytes are served and 70,000,000 are not.
        fs::resize_file(assets / "edge.ttf", kMaxAssetBytes);
    }
    void TearDown() override {
        // The switch is not part of the fixture, so a test that turns tracing on would otherwise
        // leave it on for the tests that follow.
        SetTimingTrace(false);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    ResourceResponse Get(const std::string& uri, std::string_view method = "GET") {
        // The 7 reappears as coreMs=7 in the timing mark that PackageServedMark looks for.
        return HandleResourceRequest(method, uri, assets, PackageRequestState{served, active, 7});
    }

    fs::path root;
    fs::path assets;
    // Tab 3 and generation 12 are the numbers a package address has to carry, as in
    // pkg/3/12/document.docx.
    ServedPackage served{"PK\x03\x04 package", 3, 12};
    std::uint32_t active = 3;
};

TEST_F(ResourceServerTest, AssetRequests) {
    struct Case {
        std::string path;  // after the origin
        int status;
        std::string contentType;
    };
    // Paths are judged as written, without decoding or tidying: sub/../app.js and app%2ejs would
    // both lead to an existing file and are still refused. The extension is case-sensitive, so
    // x.JS fails although it is on disk.
    const Case cases[] = {
        {"reader.html", 200, "text/html; charset=utf-8"},
        {"reader.html?lang=en", 200, "text/html; charset=utf-8"},
        {"reader.html#top", 200, "text/html; charset=utf-8"},
        {"app.js", 200, "text/javascript; charset=utf-8"},
        {"sub/style.css", 200, "text/css; charset=utf-8"},
        {"fonts/a.woff2", 200, "font/woff2"},
        {"in-link/style.css", 200, "text/css; charset=utf-8"},  // a link that stays inside
        {"edge.ttf", 200, "font/ttf"},                          // exactly 64 MiB
        {"", 404, ""},
        {"?lang=en", 404, ""},
        {"assets/../secret.txt", 404, ""},
        {"../secret.js", 404, ""},
        {"sub/../app.js", 404, ""},
        {"./app.js", 404, ""},
        {"a//b.js", 404, ""},
        {"/app.js", 404, ""},
        {"sub/", 404, ""},
        {"%2e%2e/secret.js", 404, ""},
        {"app%2ejs", 404, ""},
        {"x.JS", 404, ""},
        {".html", 404, ""},
        {"secret.txt", 404, ""},
        {"app.js.bak", 404, ""},
        {"missing.js", 404, ""},
        {"out-link/leak.js", 404, ""},  // a link out of the assets folder
        {"file-link.js", 404, ""},      // the entry itself is a link
        {"folder.js", 404, ""},
        {"pipe.js", 404, ""},
        {"big.woff2", 404, ""},  // 70 MB
        {"pkg", 404, ""},
        {"app\\..\\secret.js", 404, ""},
        {"app.js\n", 404, ""},
        {"app js", 404, ""},
        {"caf\xC3\xA9.js", 404, ""},
        {std::string(600, 'a') + ".js", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ResourceResponse response = Get("https://tarnleaf.invalid/" + c.path);
        EXPECT_EQ(response.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(response.reason, "OK");
            EXPECT_EQ(response.headers, "Content-Type: " + c.contentType +
                                            "\r\nX-Content-Type-Options: nosniff\r\n"
                                            "Cache-Control: no-store");
            EXPECT_TRUE(response.file.IsOpen());
        } else {
            // Refusals share one reason and one set of headers, with no Content-Type, so the
            // answer does not tell a forbidden entry from a missing one.
            EXPECT_EQ(response.reason, "Not Found");
            EXPECT_EQ(response.headers,
                      "X-Content-Type-Options: nosniff\r\nCache-Control: no-store");
            EXPECT_FALSE(response.file.IsOpen());
            EXPECT_TRUE(response.body.empty());
        }
    }
}

TEST_F(ResourceServerTest, ServesTheFileContent) {
    const ResourceResponse response = Get("https://tarnleaf.invalid/sub/style.css");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.file.Size(), 6U);
    EXPECT_EQ(ReadAll(response.file), "body{}");
}

TEST_F(ResourceServerTest, OriginAndMethodChecks) {
    const std::string cases[] = {
        "https://TARNLEAF.invalid/app.js",  // the origin is case-sensitive
        "http://tarnleaf.invalid/app.js",
        "https://tarnleaf.invalid.evil/app.js",
        "https://other.example/app.js",
    };
    for (const auto& uri : cases) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(Get(uri).status, 404);
    }
    // The method must be exactly GET, so lower-case get fails too. Both addresses are ones that
    // GET would serve, which leaves the method as the only cause of the 404.
    for (std::string_view method : {"POST", "get", "HEAD", "PUT", "OPTIONS", ""}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(Get("https://tarnleaf.invalid/app.js", method).status, 404);
        EXPECT_EQ(Get("https://tarnleaf.invalid/pkg/3/12/document.docx", method).status, 404);
    }
    // 512 characters are served, 513 are not.
    std::string deep;
    // The origin with its slash is 25 characters, 240 times d/ adds 480, and abcd.js adds 7, which
    // makes 512.
    for (int i = 0; i < 240; ++i)
        deep += "d/";
    WriteFile(assets / (deep + "abcd.js"), "ok");
    // The longer name exists as well, so its 404 comes from the length of the address.
    WriteFile(assets / (deep + "abcde.js"), "ok");
    const std::string at512 = "https://tarnleaf.invalid/" + deep + "abcd.js";
    ASSERT_EQ(at512.size(), 512U);
    EXPECT_EQ(Get(at512).status, 200);
    EXPECT_EQ(Get("https://tarnleaf.invalid/" + deep + "abcde.js").status, 404);
}

TEST_F(ResourceServerTest, PackageRequests) {
    struct Case {
        std::string path;
        int status;
    };
    // Each number has just one accepted spelling: 03 and 012 have the right values and are still
    // refused. Only the first row matches tab, generation and file name exactly.
    const Case cases[] = {
        {"pkg/3/12/document.docx", 200},
        {"pkg/3/11/document.docx", 404},   // an old generation
        {"pkg/3/012/document.docx", 404},  // leading zero
        {"pkg/03/12/document.docx", 404},
        {"pkg/3/12/document.docx?x=1", 404},
        {"pkg/3/12/document.docx#f", 404},
        {"pkg/3/12/Document.docx", 404},
        {"pkg/3/12/document.docx/", 404},
        {"pkg/3/12/other.docx", 404},
        {"pkg/3/12", 404},
        {"pkg/3//12/document.docx", 404},
        {"pkg/-3/12/document.docx", 404},
        {"pkg/0/12/document.docx", 404},
        {"pkg/4/12/document.docx", 404},
        {"pkg/3/4294967308/document.docx", 404},  // wraps to 12 in 32 bits
        {"pkg/3/1234567890/document.docx", 404},  // ten digits
        {"pkg/", 404},
        {"PKG/3/12/document.docx", 404},  // not the package route, and no asset type
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ResourceResponse response = Get("https://tarnleaf.invalid/" + c.path);
        EXPECT_EQ(response.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(response.body, served.bytes);
            EXPECT_EQ(response.headers,
                      "Content-Type: application/vnd.openxmlformats-officedocument."
                      "wordprocessingml.document\r\nX-Content-Type-Options: nosniff\r\n"
                      "Cache-Control: no-store");
        } else {
            EXPECT_TRUE(response.body.empty());
        }
    }
}

TEST_F(ResourceServerTest, PackageOnlyForTheActiveTabAndWhileServed) {
    const std::string uri = "https://tarnleaf.invalid/pkg/3/12/document.docx";
    active = 4;  // the user switched tabs
    EXPECT_EQ(Get(uri).status, 404);
    active = 3;
    EXPECT_EQ(Get(uri).status, 200);
    // With nothing served and no active tab, an address made of zeros must not match that empty
    // state.
    served = ServedPackage{};
    active = 0;
    EXPECT_EQ(Get("https://tarnleaf.invalid/pkg/0/0/document.docx").status, 404);
    // Tab and generation match again here, so the missing bytes alone cause the refusal.
    served = ServedPackage{"", 3, 12};
    active = 3;
    EXPECT_EQ(Get(uri).status, 404);  // nothing to serve
}

TEST_F(ResourceServerTest, PackageServedMark) {
    SetTimingTrace(true);
    // Capturing starts before the requests and ends before the checks, so a failing check can
    // print the collected text.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Get("https://tarnleaf.invalid/pkg/3/12/document.docx").status, 200);
    EXPECT_EQ(Get("https://tarnleaf.invalid/pkg/3/11/document.docx").status, 404);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("package-served"), std::string::npos) << out;
    // The space in front and the newline at the end fix the whole tail of the line. The package is
    // 12 bytes long, so it must end in bytes=12.
    EXPECT_NE(out.find(" tab=3 generation=12 coreMs=7 bytes=" +
                       std::to_string(served.bytes.size()) + "\n"),
              std::string::npos)
        << out;
    // The refused request for generation 11 must leave no mark.
    EXPECT_EQ(out.find("generation=11"), std::string::npos);
}

TEST(SplitHeaderLines, NameAndValue) {
    // The last line has no closing line break and must still be returned. The semicolon and equals
    // sign inside a value stay as they are.
    const auto headers = SplitHeaderLines(
        "Content-Type: text/html; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
        "Cache-Control: no-store");
    ASSERT_EQ(headers.size(), 3U);
    EXPECT_EQ(headers[0].first, "Content-Type");
    EXPECT_EQ(headers[0].second, "text/html; charset=utf-8");
    EXPECT_EQ(headers[2].first, "Cache-Control");
    EXPECT_EQ(headers[2].second, "no-store");
}

}  // namespace
}  // namespace tarnleaf::viewer
