// Runs every document of the shared corpus through the core, when the corpus is present: each
// opens without a crash, and each sanitised package opens again with the same report values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "package_scan.h"
#include "tarnleaf/core/document.h"
#include "tarnleaf/core/xml.h"
#include "tarnleaf/core/zip_package.h"

namespace tarnleaf::core {
namespace {

namespace fs = std::filesystem;

fs::path corpusFolder() {
    return fs::path(TARNLEAF_SOURCE_DIR).parent_path() / "shared" / "corpus";
}

std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    const fs::path root = corpusFolder();
    if (!fs::is_directory(root, ec)) return files;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A macro-enabled input comes out as the plain kind of package.
DocumentKind packageKind(DocumentKind kind) {
    if (kind == DocumentKind::Docm) return DocumentKind::Docx;
    if (kind == DocumentKind::Dotm) return DocumentKind::Dotx;
    return kind;
}

TEST(Corpus, EveryPackageOpensAgainWithTheSameReport) {
    const std::vector<fs::path> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << corpusFolder();

    const OpenLimits limits;
    int opened = 0;
    int packages = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const OpenResult first = openDocumentFile(file, limits);
        ++opened;
        EXPECT_EQ(first.ok, first.errorCode.empty());
        if (!first.ok || first.package.empty()) continue;
        ++packages;

        // Nothing in the package makes an editor that opens it fetch anything.
        for (const std::string& finding : testing::findLoadableAddresses(first.package)) {
            ADD_FAILURE() << finding;
        }

        const OpenResult second = openDocumentBytes(first.package, limits);
        ASSERT_TRUE(second.ok) << second.errorCode;
        EXPECT_EQ(second.kind, packageKind(first.kind));
        EXPECT_EQ(second.equations, first.equations);
        ASSERT_EQ(second.outline.size(), first.outline.size());
        for (std::size_t i = 0; i < first.outline.size(); ++i) {
            EXPECT_EQ(second.outline[i].level, first.outline[i].level);
            EXPECT_EQ(second.outline[i].text, first.outline[i].text);
            EXPECT_EQ(second.outline[i].paragraph, first.outline[i].paragraph);
        }
        EXPECT_EQ(second.title, first.title);
        EXPECT_EQ(second.creator, first.creator);
        EXPECT_EQ(second.rightToLeft, first.rightToLeft);
        // Only content that is kept but not displayed may be reported again; everything else
        // was removed by the first pass.
        for (const FeatureCount& feature : second.features) {
            EXPECT_TRUE(feature.code == FeatureCode::TextBox || feature.code == FeatureCode::Shape)
                << featureLabels(feature.code).code;
        }

        // A package we produced is already clean: sanitising it again changes nothing further.
        const OpenResult third = openDocumentBytes(second.package, limits);
        ASSERT_TRUE(third.ok) << third.errorCode;
        EXPECT_EQ(third.package, second.package);
    }
    std::printf("corpus: %d files opened, %d packages produced and reopened\n", opened, packages);
}

// The part sanitiser writes most parts while taking their trees apart; on every XML part of the
// corpus that must give the very bytes of the whole-document save.
TEST(Corpus, ReleasingWriterMatchesTheWholeSave) {
    const std::vector<fs::path> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << corpusFolder();

    const OpenLimits limits;
    int parts = 0;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        OpenError error;
        ZipPackage package(bytes, limits);
        if (!package.open(error)) continue;
        for (const ZipEntry& entry : package.entries()) {
            SCOPED_TRACE(file.string() + " " + entry.name);
            XmlPart whole;
            XmlPart released;
            if (!loadXmlPart(package, entry, limits, whole, error) ||
                !loadXmlPart(package, entry, limits, released, error)) {
                error = OpenError();
                continue;
            }
            ++parts;
            std::string joined;
            for (const std::string& piece : serializeXmlReleasing(released.document))
                joined += piece;
            ASSERT_EQ(joined, serializeXml(whole.document));
        }
    }
    std::printf("corpus: %d XML parts written both ways\n", parts);
    EXPECT_GT(parts, 0);
}

}  // namespace
}  // namespace tarnleaf::core
