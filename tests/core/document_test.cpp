/*
 * Checks how a document is opened, from bytes in memory and from a path, by comparing the kind,
 * error code and message that come back. The byte tests feed small inputs that sit on either side
 * of a signature or size boundary. The compound-file tests build an image with OleImage, change a
 * field or two and ask classifyCompoundFile for the kind alone. The file tests put documents,
 * links and a pipe in a TempDir that lives as long as the test. One of them caps the address
 * space, which would spoil the tests after it, so it runs in a child process.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ole_builder.h"
#include "tarnleaf/core/document.h"
#include "zip_builder.h"

namespace tarnleaf::core {
namespace {

namespace fs = std::filesystem;
using testing::OleImage;

// Owns a fresh directory for one test and removes it with everything in it on destruction, so
// fixed names such as big.doc cannot clash between tests or runs.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X in place, so the pattern has to be a writable string that
        // ends in them; path_ keeps its own copy of the result.
        std::string pattern = (fs::temp_directory_path() / "tarnleaf-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of a destructor. A file
        // of mode 0 does not stop it: removal depends on the permissions of the directory, not of
        // the file.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path file(const std::string& name, std::string_view content) const {
        const fs::path p = path_ / name;
        // The temporary stream is flushed and closed at the end of this statement, so the whole
        // content is on disk before the path is handed out.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(OpenDocumentBytes, ClassifiesByContent) {
    struct Case {
        const char* what;
        std::string bytes;
        // Empty when the open is expected to succeed.
        std::string_view code;
        std::string_view kind;
    };
    // Neighbouring cases pin the signature lengths: eight OLE bytes give legacy-doc and seven give
    // not-a-zip; four ZIP bytes get as far as corrupt-zip and three do not. The explicit string
    // lengths state how many bytes each case supplies.
    const Case cases[] = {
        {"empty input", "", "not-a-zip", "not-a-document"},
        {"rtf", "{\\rtf1\\ansi hello}", "", "rtf"},
        {"rtf needs lower case", "{\\RTF1}", "not-a-zip", "not-a-document"},
        {"rtf needs five bytes", "{\\rt", "not-a-zip", "not-a-document"},
        {"plain text", "hello, world", "not-a-zip", "not-a-document"},
        {"short ole header", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "", "legacy-doc"},
        {"ole prefix alone is not enough", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7),
         "not-a-zip", "not-a-document"},
        {"empty zip has no main part", testing::ZipBuilder{}.build(), "missing-main-part",
         "not-a-document"},
        {"local header signature with no archive", std::string("PK\x03\x04", 4), "corrupt-zip",
         "not-a-document"},
        {"zip signature needs four bytes", std::string("PK\x03", 3), "not-a-zip", "not-a-document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OpenResult r = openDocumentBytes(c.bytes, OpenLimits{});
        EXPECT_EQ(r.ok, c.code.empty());
        EXPECT_EQ(r.errorCode, c.code);
        EXPECT_EQ(documentKindName(r.kind), c.kind);
        // The size is reported for refused inputs too, not only for recognised ones.
        EXPECT_EQ(r.sourceBytes, c.bytes.size());
        // This holds for the successful cases as well: RTF and old Word files are recognised by
        // kind but yield no package.
        EXPECT_TRUE(r.package.empty());
        EXPECT_TRUE(r.features.empty());
    }
}

TEST(OpenDocumentBytes, SizeLimitKeepsSourceBytes) {
    OpenLimits limits;
    // A small limit keeps the buffers small. 4 << 20 is 4194304 bytes: an input of that size
    // passes the size check and fails on its content, one of 4194305 fails on its size.
    limits.maxFileBytes = 4u << 20;
    const OpenResult at = openDocumentBytes(std::string(limits.maxFileBytes, 'a'), limits);
    EXPECT_EQ(at.errorCode, "not-a-zip");
    const OpenResult over = openDocumentBytes(std::string(limits.maxFileBytes + 1, 'a'), limits);
    EXPECT_EQ(over.errorCode, "too-large");
    // The figure in the message follows the limit in force, here 4 MB rather than the default 256
    // MB.
    EXPECT_EQ(over.errorMessage, "This file is larger than Tarnleaf's 4 MB limit.");
    EXPECT_EQ(over.sourceBytes, limits.maxFileBytes + 1);
    EXPECT_EQ(over.kind, DocumentKind::NotADocument);
}

TEST(ClassifyCompoundFile, DirectoryWalk) {
    struct Case {
        const char* what;
        // A function rather than the bytes, so that each image is built only when its case runs.
        std::function<std::string()> build;
        DocumentKind kind;
    };
    // The expectations follow one pattern. A directory read soundly to its end without a telling
    // stream name gives NotADocument; one that cannot be followed gives LegacyDoc, unless an
    // encryption stream was already seen.
    const Case cases[] = {
        {"WordDocument stream", [] { return OleImage::simple(u"WordDocument").bytes; },
         DocumentKind::LegacyDoc},
        {"EncryptionInfo in upper case", [] { return OleImage::simple(u"ENCRYPTIONINFO").bytes; },
         DocumentKind::EncryptedOoxml},
        {"EncryptedPackage", [] { return OleImage::simple(u"EncryptedPackage").bytes; },
         DocumentKind::EncryptedOoxml},
        {"sound directory without a Word stream", [] { return OleImage::simple(u"Book").bytes; },
         DocumentKind::NotADocument},
        {"4096-byte sectors", [] { return OleImage::simple(u"WordDocument", 12).bytes; },
         DocumentKind::LegacyDoc},
        {"sector shift 10 is unusual",
         [] {
             OleImage image = OleImage::simple(u"Book");
             // Offset 30 of the header holds the sector size as a power of two; 10 means 1024
             // bytes, where the format uses 9 (512) or 12 (4096).
             image.put16(30, 10);
             // Still above 512 bytes, so this case stays apart from the one for a file too short
             // to hold a header.
             image.bytes.resize(600);
             return image.bytes;
         },
         DocumentKind::LegacyDoc},
        {"under 512 bytes", [] { return OleImage::simple(u"Book").bytes.substr(0, 511); },
         DocumentKind::LegacyDoc},
        {"no directory at all",
         [] {
             OleImage image = OleImage::simple(u"Book");
             // An empty chain that ends properly counts as sound, unlike the start past the last
             // sector in the next case.
             image.setFirstDirectorySector(OleImage::kEndOfChain);
             return image.bytes;
         },
         DocumentKind::NotADocument},
        {"directory start past the sectors",
         [] {
             OleImage image = OleImage::simple(u"Book");
             image.setFirstDirectorySector(7);
             return image.bytes;
         },
         DocumentKind::LegacyDoc},
        {"directory chain that loops",
         [] {
             OleImage image = OleImage::simple(u"Book");
             // Entry 1 of the FAT in sector 0 belongs to the directory sector; pointing it at
             // itself makes a chain without end, which the walk has to notice to return at all.
             image.setFat(0, 1, 1);
             return image.bytes;
         },
         DocumentKind::LegacyDoc},
        {"chain ends on a reserved value",
         [] {
             OleImage image = OleImage::simple(u"Book");
             image.setFat(0, 1, OleImage::kFree);
             return image.bytes;
         },
         DocumentKind::LegacyDoc},
        {"FAT sector number out of range",
         [] {
             OleImage image = OleImage::simple(u"Book");
             image.setHeaderDifat(0, 99);
             return image.bytes;
         },
         DocumentKind::LegacyDoc},
        {"names longer than 64 bytes or shorter than 2 are ignored",
         [] {
             OleImage image = OleImage::simple(u"");
             // The last argument is the name length in bytes stored in the entry. 66 and 1 lie
             // just outside the accepted 2 to 64, so neither telling name may count.
             image.setDirectoryEntry(1, 1, u"WordDocument", 2, 66);
             image.setDirectoryEntry(1, 2, u"EncryptionInfo", 2, 1);
             return image.bytes;
         },
         DocumentKind::NotADocument},
        {"unused entries (type 0) are ignored",
         [] {
             OleImage image = OleImage::simple(u"");
             image.setDirectoryEntry(1, 1, u"WordDocument", 0);
             return image.bytes;
         },
         DocumentKind::NotADocument},
        {"non-ASCII units read as ?",
         [] {
             OleImage image = OleImage::simple(u"Word\u00e9Document");
             return image.bytes;
         },
         DocumentKind::NotADocument},
        {"the terminating unit is not part of the name",
         [] {
             OleImage image = OleImage::simple(u"");
             // The stored length includes the two-byte terminator: 26 bytes leave 24, or 12 units,
             // so the X is cut off and WordDocument remains.
             image.setDirectoryEntry(1, 1, u"WordDocumentX", 2, 26);
             return image.bytes;
         },
         DocumentKind::LegacyDoc},
        {"second directory sector found through the FAT",
         [] {
             OleImage image(9, 3);
             image.setHeaderDifat(0, 0);
             image.setFat(0, 0, OleImage::kFatSector);
             // The directory runs from sector 1 to sector 2 and ends there. The Word stream is
             // listed only in sector 2, so it is found only by following this link.
             image.setFat(0, 1, 2);
             image.setFat(0, 2, OleImage::kEndOfChain);
             image.setFirstDirectorySector(1);
             image.setDirectoryEntry(1, 0, u"Root Entry", 5);
             image.setDirectoryEntry(2, 3, u"WordDocument");
             return image.bytes;
         },
         DocumentKind::LegacyDoc},
        {"flags from a sector before a break still count",
         [] {
             OleImage image = OleImage::simple(u"EncryptedPackage");
             // Sector 42 lies outside the image, but EncryptedPackage was already read from sector
             // 1 and outweighs the broken chain.
             image.setFat(0, 1, 42);
             return image.bytes;
         },
         DocumentKind::EncryptedOoxml},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(classifyCompoundFile(c.build()), c.kind);
    }
}

// A directory sector whose FAT sector is the 110th needs the DIFAT chain.
TEST(ClassifyCompoundFile, DifatChain) {
    // The header lists 109 FAT sectors and each covers 128 sectors of 512 bytes, so sector 109 *
    // 128 + 5 = 13957 is the first range it cannot reach: entry 5 of FAT sector 109, counted from
    // 0.
    const std::uint32_t directorySector = 109 * 128 + 5;  // FAT index 109
    const std::uint32_t fatSector = directorySector + 1;
    const std::uint32_t difatSector = directorySector + 2;
    for (const bool brokenDifat : {false, true}) {
        SCOPED_TRACE(brokenDifat);
        OleImage image(9, difatSector + 1);
        image.setFirstDirectorySector(directorySector);
        image.setDirectoryEntry(directorySector, 0, u"Root Entry", 5);
        image.setDirectoryEntry(directorySector, 1, u"Book");
        // The broken variant points 50 sectors past the last one. Everything else is the same in
        // both, so differing results show that the DIFAT chain is really followed.
        image.setFirstDifatSector(brokenDifat ? difatSector + 50 : difatSector);
        image.put32(image.sectorOffset(difatSector), fatSector);  // first FAT number in it
        // The last of the 128 numbers in a DIFAT sector, at byte 508, links to the next such
        // sector; the 127 before it name FAT sectors.
        image.put32(image.sectorOffset(difatSector) + 127 * 4, OleImage::kEndOfChain);
        image.setFat(fatSector, directorySector % 128, OleImage::kEndOfChain);
        EXPECT_EQ(classifyCompoundFile(image.bytes),
                  brokenDifat ? DocumentKind::LegacyDoc : DocumentKind::NotADocument);
    }
}

TEST(OpenDocumentBytes, CompoundFilesEndInAKindOrNotAZip) {
    const OpenResult legacy = openDocumentBytes(OleImage::simple(u"WordDocument").bytes, {});
    EXPECT_TRUE(legacy.ok);
    EXPECT_EQ(legacy.kind, DocumentKind::LegacyDoc);
    // A sound compound file that is no Word document gets the same error code as plain text,
    // though its container was understood.
    const OpenResult sound = openDocumentBytes(OleImage::simple(u"Book").bytes, {});
    EXPECT_FALSE(sound.ok);
    EXPECT_EQ(sound.errorCode, "not-a-zip");
    EXPECT_EQ(sound.errorMessage, "This file is not a Word document.");
}

TEST(IsSupportedDocumentPath, Extensions) {
    // Case does not matter, only the last extension counts, and a name that is nothing but an
    // extension has none. Both slashes and backslashes separate folders, and a path ending in a
    // slash names no file.
    const std::pair<std::string_view, bool> cases[] = {
        {"a.DOCX", true},      {"b.Rtf", true},        {"c.odt", true},
        {"x.dotm", true},      {"x.docm", true},       {"x.dotx", true},
        {"x.doc", true},       {"dir.d/a.docx", true}, {"C:\\dir\\a.docx", true},
        {"d.docx.bak", false}, {".docx", false},       {"dir/.docx", false},
        {"e", false},          {"..", false},          {"dir.docx/", false},
        {"a.txt", false},      {"a.", false},          {"a.dOcX", true},
    };
    for (const auto& [path, supported] : cases) {
        EXPECT_EQ(isSupportedDocumentPath(path), supported) << path;
        // The overload for filesystem paths has to agree with the one for text.
        EXPECT_EQ(isSupportedDocumentPath(fs::path(std::string(path))), supported) << path;
    }
}

TEST(OpenDocumentFile, ReadFailures) {
    TempDir dir;
    const fs::path missing = dir.path() / "missing.docx";
    const fs::path fifo = dir.path() / "pipe.docx";
    // Nobody writes to this pipe, so an ordinary blocking open for reading would wait forever; the
    // case also shows that the call returns.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path unreadable = dir.file("secret.docx", "{\\rtf1}");
    ::chmod(unreadable.c_str(), 0);
    const fs::path dangling = dir.path() / "dangling.docx";
    fs::create_symlink(missing, dangling);

    struct Case {
        fs::path path;
        std::string_view message;
    };
    std::vector<Case> cases = {
        {missing, "Tarnleaf could not find this file."},
        {dangling, "Tarnleaf could not find this file."},
        {dir.path(), "That path is a folder, not a document."},
        {fifo, "Tarnleaf can only read regular files."},
    };
    // Root reads any file whatever its mode bits.
    if (::geteuid() != 0) cases.push_back({unreadable, "Tarnleaf could not read this file."});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const OpenResult r = openDocumentFile(c.path, OpenLimits{});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorCode, "read-failed");
        EXPECT_EQ(r.errorMessage, c.message);
        // No size is reported for a file that could not be read, unlike one refused as too large.
        EXPECT_EQ(r.sourceBytes, 0u);
        EXPECT_EQ(r.kind, DocumentKind::NotADocument);
    }
}

TEST(OpenDocumentFile, ReadsThroughLinksAndWhileOthersWrite) {
    TempDir dir;
    const fs::path rtf = dir.file("a.rtf", "{\\rtf1 text}");
    const fs::path link = dir.path() / "link.rtf";
    fs::create_symlink(rtf, link);
    // Another writer keeps the file open for writing while we read it.
    const int writer = ::open(rtf.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    const OpenResult r = openDocumentFile(link, OpenLimits{});
    ::close(writer);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.kind, DocumentKind::Rtf);
    // The length of {\rtf1 text}, so the size is that of the target and not of the link.
    EXPECT_EQ(r.sourceBytes, 12u);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__. The two
// conditions are nested because a preprocessor without __has_feature cannot parse a line that
// calls it.
#define TARNLEAF_HAS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TARNLEAF_HAS_ADDRESS_SANITIZER
#define TARNLEAF_HAS_ADDRESS_SANITIZER 0
#endif

// True when some open descriptor of this process refers to path.
bool holdsOpen(const fs::path& path) {
    // An unreadable /proc/self/fd ends the loop at once and gives false. A descriptor whose link
    // cannot be read yields an empty path and matches nothing.
    std::error_code ec;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        // Compared as spelled, so path has to be absolute and free of links, the form the kernel
        // reports.
        if (fs::read_symlink(fd.path(), linkError) == path) return true;
    }
    return false;
}

// Runs in a child process: opens path with room for ordinary work but none for its buffer, and
// exits 0 when the open reported the memory failure and left no descriptor on the file.
[[noreturn, maybe_unused]] void openWithoutMemoryForTheBuffer(const fs::path& path) {
    long pages = 0;
    // The first number in statm is the size of the whole address space in pages, the same quantity
    // RLIMIT_AS limits.
    std::ifstream("/proc/self/statm") >> pages;
    // 64 MiB above what is already mapped: enough for small allocations, too little for the 200
    // MiB file of the test.
    const rlim_t room =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::getpagesize()) + (rlim_t{64} << 20);
    const rlimit limit{room, room};
    // Exit codes tell the failures apart: 3 when the limit could not be set, 2 for another message
    // or none, 1 for a descriptor left open.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    const OpenResult r = openDocumentFile(path, OpenLimits{});
    if (r.errorMessage != "Tarnleaf ran out of memory while reading this file.") std::_Exit(2);
    std::_Exit(holdsOpen(path) ? 1 : 0);
}

// A buffer that cannot be allocated ends the open with the memory message, and the file it was
// meant for is closed again.
TEST(OpenDocumentFile, RunningOutOfMemoryClosesTheFile) {
#if defined(__SANITIZE_ADDRESS__) || TARNLEAF_HAS_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    TempDir dir;
    const fs::path p = dir.path() / "big.doc";
    { std::ofstream(p, std::ios::binary) << "x"; }
    // 200 MiB is below the default 256 MiB limit, so the open gets past the size check and reaches
    // the allocation. The file is sparse and takes hardly any disk space.
    fs::resize_file(p, std::uintmax_t{200} << 20);
    EXPECT_EXIT(openWithoutMemoryForTheBuffer(p), ::testing::ExitedWithCode(0), "");
#endif
}

// The real limit, on sparse files: exactly 256 MiB is read, one byte more is refused unread.
TEST(OpenDocumentFile, SizeLimitBoundary) {
    TempDir dir;
    for (const std::uint64_t size : {std::uint64_t{268435456}, std::uint64_t{268435457}}) {
        SCOPED_TRACE(size);
        const fs::path p = dir.path() / "big.doc";
        { std::ofstream(p, std::ios::binary) << "x"; }
        fs::resize_file(p, size);
        const OpenResult r = openDocumentFile(p, OpenLimits{});
        // Holds on both sides of the limit: the refused file still reports its full size.
        EXPECT_EQ(r.sourceBytes, size);
        if (size == 268435456) {
            // An x followed by zero bytes matches no signature, so this code shows that the
            // content was looked at.
            EXPECT_EQ(r.errorCode, "not-a-zip");
        } else {
            EXPECT_EQ(r.errorCode, "too-large");
            EXPECT_EQ(r.errorMessage, "This file is larger than Tarnleaf's 256 MB limit.");
        }
        fs::remove(p);
    }
}

}  // namespace
}  // namespace tarnleaf::core
