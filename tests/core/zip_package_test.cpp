/*
 * Builds archives in memory with ZipBuilder and checks the three stages of ZipPackage: open()
 * reads the directory, validateEntries() judges names, duplicates, encryption and methods, and
 * readPart() unpacks a single entry. The stages are kept apart on purpose in the tables, so an
 * archive may open cleanly and be refused only by a later stage. openArchive() ties the bytes,
 * limits, package and error together in one heap object. Most damage is done by changing fields of
 * a builder entry before build(), the rest by editing the finished bytes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tarnleaf/core/zip_package.h"
#include "zip_builder.h"

namespace tarnleaf::core {
namespace {

using testing::ZipBuilder;

// Members are destroyed in reverse order, so the package goes before the bytes and limits it was
// built from. The object lives on the heap, which keeps their addresses fixed.
struct Opened {
    std::string bytes;
    OpenLimits limits;
    std::unique_ptr<ZipPackage> package;
    OpenError error;
    bool ok = false;
};

// The bytes and limits are stored first, and the package is then constructed from the stored
// copies, not from the parameters, which end with this call. The error is kept as well, so later
// readPart calls can report into the same object.
std::unique_ptr<Opened> openArchive(std::string bytes, OpenLimits limits = {}) {
    auto o = std::make_unique<Opened>();
    o->bytes = std::move(bytes);
    o->limits = limits;
    o->package = std::make_unique<ZipPackage>(o->bytes, o->limits);
    o->ok = o->package->open(o->error);
    return o;
}

// A xorshift generator with a fixed start value, so each run gets the same bytes. The start must
// not be zero, or x would stay zero and the output would be a run of 'a'. With 26 letters a byte
// carries about 4.7 bits, so deflate can't shrink the data much below 60 percent, far from the
// ratio limit.
std::string pseudoRandom(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>('a' + x % 26);
    }
    return out;
}

TEST(ZipOpen, EntriesKeepFileOrderAndFirstNameWinsInIndex) {
    ZipBuilder zip;
    zip.add("b.xml", "first");
    zip.addStored("A.xml", "second");
    zip.add("word/", "");
    zip.add("a.XML", "third");
    // Opening accepts the two names that differ only in case; refusing them is left to
    // validateEntries().
    auto o = openArchive(zip.build());
    ASSERT_TRUE(o->ok) << o->error.code();
    const auto& entries = o->package->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "b.xml");
    // The key is the lower-cased name, while the name itself keeps its spelling.
    EXPECT_EQ(entries[1].key, "a.xml");
    EXPECT_TRUE(entries[2].directory);
    EXPECT_EQ(entries[3].index, 3u);
    // Both A.xml and a.XML fold to this key. The lookup gives the earlier one, at position 1,
    // although the entry at position 3 stays in the list.
    const ZipEntry* found = o->package->findEntry("a.xml");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "A.xml");
    // The lookup folds its argument too, and the pointer it returns refers to the element in
    // entries(), not to a copy.
    EXPECT_EQ(o->package->findEntry("B.XML"), &entries[0]);
    EXPECT_EQ(o->package->findEntry("missing.xml"), nullptr);
}

TEST(ZipOpen, EmptyArchiveAndCommentAndDataBeforeArchive) {
    auto empty = openArchive(ZipBuilder{}.build());
    EXPECT_TRUE(empty->ok);
    EXPECT_TRUE(empty->package->entries().empty());

    ZipBuilder commented;
    commented.add("x.xml", "<x/>");
    // The end record is followed by the archive comment, so here it begins 1000 bytes earlier than
    // in a plain archive, and the reader has to search backwards for it.
    commented.comment = std::string(1000, 'c');
    EXPECT_TRUE(openArchive(commented.build())->ok);
}

TEST(ZipOpen, EntryCountLimit) {
    // Tests both sides of the limit: 4096 entries open and 4097 don't. The parts are empty and
    // stored, which keeps the archives small.
    for (const std::uint32_t count : {4096u, 4097u}) {
        ZipBuilder zip;
        for (std::uint32_t i = 0; i < count; ++i)
            zip.addStored("p" + std::to_string(i), "");
        auto o = openArchive(zip.build());
        SCOPED_TRACE(count);
        EXPECT_EQ(o->ok, count == 4096u);
        if (count == 4097u) {
            EXPECT_EQ(o->error.code(), "too-many-entries");
            EXPECT_EQ(o->error.message(),
                      "This document has more than 4096 parts, which is over Tarnleaf's limit.");
        }
    }
}

TEST(ZipOpen, Zip64RecordsAreFollowed) {
    ZipBuilder zip;
    // Sets the ZIP64 form for the entry, and the next line does so for the end record. Reading the
    // part afterwards shows that the sizes and offset taken from those records lead to the right
    // bytes.
    zip.add("word/document.xml", "<w:document/>").zip64 = true;
    zip.zip64EndRecord = true;
    auto o = openArchive(zip.build());
    ASSERT_TRUE(o->ok) << o->error.code();
    std::string out;
    EXPECT_TRUE(o->package->readPart(o->package->entries()[0], out, o->error));
    EXPECT_EQ(out, "<w:document/>");
}

// Archives whose directory lies about where things are.
TEST(ZipOpen, DamagedDirectoriesAreCorrupt) {
    struct Case {
        const char* attack;
        std::function<std::string()> build;
    };
    // Gives every case its own fresh builder with one valid part, so damage done in one case can't
    // reach another.
    const auto base = [] {
        ZipBuilder zip;
        zip.add("a.xml", "<a/>");
        return zip;
    };
    const Case cases[] = {
        {"no end record", [] { return std::string("PK\x03\x04", 4) + " not really a zip"; }},
        {"truncated end record",
         [&] {
             std::string s = base().build();
             // A ZIP end record is 22 bytes when it has no comment. Cutting 3 leaves an incomplete
             // one.
             return s.substr(0, s.size() - 3);
         }},
        {"central directory past the end",
         [&] {
             std::string s = base().build();
             s[s.size() - 6] = '\x7F';  // central directory offset, high byte region
             return s;
         }},
        {"entry count larger than the directory",
         [&] {
             ZipBuilder zip = base();
             // The end record claims three entries, but the directory holds one, so reading must
             // stop with an error when the records run out.
             zip.entryCountOverride = 3;
             return zip.build();
         }},
        {"local header offset outside the file",
         [&] {
             ZipBuilder zip = base();
             // The offset points 1 GiB into a tiny file. It is refused while opening, before
             // anyone tries to read the part.
             zip.add("b.xml", "<b/>").localHeaderOffset = 1u << 30;
             return zip.build();
         }},
        {"ZIP64 record pointing outside the file",
         [&] {
             ZipBuilder zip = base();
             zip.zip64EndRecord = true;
             zip.zip64CentralOffset = 1ull << 40;
             return zip.build();
         }},
        {"ZIP64 sizes announced but no extra field",
         [&] {
             ZipBuilder zip = base();
             auto& e = zip.add("b.xml", "<b/>");
             // In ZIP, a size of 0xFFFFFFFF says that the real value is in the ZIP64 extra field.
             // The entry's zip64 flag stays unset, so there is no such field to take it from.
             e.compressedSize = 0xFFFFFFFFu;
             return zip.build();
         }},
        {"empty name",
         [&] {
             ZipBuilder zip = base();
             zip.add("", "x");
             return zip.build();
         }},
        {"name longer than the central directory",
         [&] {
             std::string s = base().build();
             // The central record's name length (offset 28 of the record) claims 0x7F7F bytes.
             const std::size_t central = s.find("PK\x01\x02");
             s[central + 28] = '\x7F';
             s[central + 29] = '\x7F';
             return s;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attack);
        // Each of these cases has to fail in open() itself, with one shared code and message
        // whatever the damage.
        auto o = openArchive(c.build());
        EXPECT_FALSE(o->ok);
        EXPECT_EQ(o->error.code(), "corrupt-zip");
        EXPECT_EQ(o->error.message(), "This document's ZIP structure is damaged.");
    }
}

TEST(ValidateEntries, UnsafeNames) {
    struct NameCase {
        std::string name;
        bool safe;
    };
    // A ".." counts only as a whole path segment, so "word/..x/y" passes. A letter followed by a
    // colon is refused at the start of any segment, but "1:x.xml" passes because a digit is no
    // drive letter. Names may have up to 512 bytes. The row with a NUL gives its length so that
    // the string doesn't end at the NUL.
    const NameCase names[] = {
        {"word/../x.xml", false},
        {"/word/document.xml", false},
        {"word\\document.xml", false},
        {"C:x.xml", false},
        {"dir/c:/x", false},
        {"..", false},
        {std::string("a\0b", 3), false},
        {std::string(513, 'n'), false},
        {"word//document.xml", true},
        {"./word/document.xml", true},
        {"word/..x/y", true},
        {"1:x.xml", true},
        {std::string(512, 'n'), true},
        {"word/document.xml", true},
    };
    for (const NameCase& c : names) {
        // Shortens the trace text, since two of the names run to more than 500 characters.
        SCOPED_TRACE(c.name.substr(0, 40));
        ZipBuilder zip;
        zip.add(c.name, "x");
        auto o = openArchive(zip.build());
        ASSERT_TRUE(o->ok);
        // Uses a new error instead of the one from opening, so an accepted name must leave its
        // code empty.
        OpenError error;
        EXPECT_EQ(o->package->validateEntries(error), c.safe);
        EXPECT_EQ(error.code(), c.safe ? "" : "unsafe-entry-name");
        if (!c.safe) {
            EXPECT_EQ(error.message(), "This document contains a part with an unsafe name.");
        }
    }
}

TEST(ValidateEntries, DuplicatesEncryptionAndMethods) {
    struct Case {
        const char* attack;
        std::function<void(ZipBuilder&)> add;
        std::string_view code;
        std::string_view message;
    };
    // Entries are checked in file order and the first failure decides: "../evil" is reported
    // before the later pair a and A. Within one entry the name comes before the encryption flag.
    // An unsupported method matters for files only, so the directory row expects no error.
    const Case cases[] = {
        {"case-folded duplicate",
         [](ZipBuilder& z) {
             z.add("word/document.xml", "a");
             z.add("WORD/Document.xml", "b");
         },
         "duplicate-entry", "This document contains two parts with the same name."},
        {"encrypted by bit 0", [](ZipBuilder& z) { z.add("a", "x").flags = 0x01; },
         "encrypted-entry", "This document contains an encrypted part."},
        {"encrypted by bit 6", [](ZipBuilder& z) { z.add("a", "x").flags = 0x40; },
         "encrypted-entry", "This document contains an encrypted part."},
        {"method 12 on a file", [](ZipBuilder& z) { z.add("a", "x").method = 12; }, "corrupt-zip",
         "This document uses a compression method Tarnleaf does not support."},
        {"method 12 on a directory", [](ZipBuilder& z) { z.add("dir/", "").method = 12; }, "", ""},
        {"first failing entry decides",
         [](ZipBuilder& z) {
             z.add("../evil", "x");
             z.add("a", "1");
             z.add("A", "2");
         },
         "unsafe-entry-name", "This document contains a part with an unsafe name."},
        {"unsafe name checked before encryption",
         [](ZipBuilder& z) { z.add("/abs", "x").flags = 1; }, "unsafe-entry-name",
         "This document contains a part with an unsafe name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attack);
        ZipBuilder zip;
        c.add(zip);
        auto o = openArchive(zip.build());
        ASSERT_TRUE(o->ok);
        OpenError error;
        EXPECT_EQ(o->package->validateEntries(error), c.code.empty());
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
    }
}

// The tamper function changes the entry before the archive is built, so the written records
// disagree with the data. Rows without limits run with the defaults.
struct ReadCase {
    const char* attack;
    std::function<void(ZipBuilder::Entry&)> tamper;
    std::string_view code;
    std::string_view message;
    OpenLimits limits = {};
};

TEST(ReadPart, RefusesLyingAndOversizedEntries) {
    OpenLimits tinyPart;
    // The limit is 3145728 bytes, and the row that uses it declares one byte more.
    tinyPart.maxPartBytes = 3u << 20;
    OpenLimits tinyTotal;
    // The part is 2013 bytes long, over this total of 100. The expected message says 0 MB because
    // 100 bytes round down to zero whole megabytes.
    tinyTotal.maxTotalBytes = 100;
    const std::string kCorrupt = "This document's ZIP structure is damaged.";
    const ReadCase cases[] = {
        {"encrypted", [](auto& e) { e.flags = 1; }, "encrypted-entry",
         "This document contains an encrypted part."},
        {"method 12", [](auto& e) { e.method = 12; }, "corrupt-zip",
         "This document uses a compression method Tarnleaf does not support."},
        {"declared size over the part limit", [](auto& e) { e.uncompressedSize = (3u << 20) + 1; },
         "part-too-large", "A part of this document expands past Tarnleaf's 3 MB limit.", tinyPart},
        {"stored with differing sizes",
         [](auto& e) {
             // A stored part is copied without compression, so its two sizes must be equal; here
             // they are 2014 and 2013.
             e.method = 0;
             e.compressedSize = e.data.size() + 1;
         },
         "corrupt-zip", kCorrupt},
        {"no compressed bytes for a non-empty part", [](auto& e) { e.compressedSize = 0; },
         "corrupt-zip", kCorrupt},
        {"total limit", [](auto&) {}, "part-too-large",
         "This document expands past Tarnleaf's 0 MB limit.", tinyTotal},
        {"broken local header", [](auto& e) { e.brokenLocalSignature = true; }, "corrupt-zip",
         kCorrupt},
        {"compressed size past the end of the file", [](auto& e) { e.compressedSize = 1u << 20; },
         "corrupt-zip", kCorrupt},
        {"stream inflates past its declared size",
         [](auto& e) { e.uncompressedSize = e.data.size() - 1; }, "part-too-large",
         "A part of this document expands past Tarnleaf's 64 MB limit."},
        {"stream shorter than its declared size",
         [](auto& e) { e.uncompressedSize = e.data.size() + 1; }, "corrupt-zip", kCorrupt},
        {"wrong CRC-32", [](auto& e) { e.crc = 0x12345678u; }, "corrupt-zip", kCorrupt},
        {"garbage deflate stream", [](auto& e) { e.payload = std::string(40, '\xFF'); },
         "corrupt-zip", kCorrupt},
        {"empty deflate stream",
         [](auto& e) {
             // Deflate needs a final block even for empty data, so a stream of no bytes is refused
             // although the part has no content.
             e.data.clear();
             e.payload = std::string();
         },
         "corrupt-zip", kCorrupt},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.attack);
        ZipBuilder zip;
        // An untouched part comes first, which puts the tampered one at position 1.
        zip.add("ok.xml", "<ok/>");
        auto& entry = zip.add("word/document.xml", std::string(2000, 'x') + "<w:document/>");
        c.tamper(entry);
        auto o = openArchive(zip.build(), c.limits);
        // The directory itself is readable in each case, so the mismatch shows up only when the
        // part is read.
        ASSERT_TRUE(o->ok) << o->error.code();
        // Starts with old content to prove that a failed read clears the output and hands over no
        // partial data.
        std::string out = "leftover";
        EXPECT_FALSE(o->package->readPart(o->package->entries()[1], out, o->error));
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(o->error.code(), c.code);
        EXPECT_EQ(o->error.message(), c.message);
        // A failed read must leave no trace in the accounting: the entry isn't marked as read and
        // the total stays at zero.
        EXPECT_FALSE(o->package->wasRead(o->package->entries()[1]));
        EXPECT_EQ(o->package->totalRead(), 0u);
    }
}

TEST(ReadPart, CompressionRatioBoundary) {
    // 2000001 bytes against 20000 compressed bytes is over a ratio of 100; 20001 is not. The
    // stream is padded to the claimed size: bytes after the final block are never read.
    const std::string data(2000001, 'z');
    const std::string stream = testing::deflateRaw(data, 9);
    // Guards the padding below: if the stream were longer than the claimed size, the unsigned
    // subtraction would wrap around to a huge length.
    ASSERT_LT(stream.size(), 20000u);
    for (const std::size_t compressed : {std::size_t{20000}, std::size_t{20001}}) {
        SCOPED_TRACE(compressed);
        ZipBuilder zip;
        auto& e = zip.add("big.bin", data);
        // Zero bytes fill the payload up to the exact compressed size. 2000001 / 20000 is just
        // over 100 and refused, while 2000001 / 20001 is about 99.995 and accepted.
        e.payload = stream + std::string(compressed - stream.size(), '\0');
        auto o = openArchive(zip.build());
        ASSERT_TRUE(o->ok);
        std::string out;
        const bool read = o->package->readPart(o->package->entries()[0], out, o->error);
        EXPECT_EQ(read, compressed == 20001u) << o->error.code();
        if (!read) {
            EXPECT_EQ(o->error.code(), "compression-ratio");
            EXPECT_EQ(o->error.message(),
                      "A part of this document is compressed more than Tarnleaf allows.");
        } else {
            EXPECT_EQ(out, data);
        }
    }
}

TEST(ReadPart, ExactlyOneMebibyteIsNeverRatioTested) {
    ZipBuilder zip;
    // A mebibyte of zeros deflates to roughly a kilobyte, a ratio far above 100, and still has to
    // be accepted at exactly this size.
    zip.add("flat.bin", std::string(1048576, '\0'));
    auto o = openArchive(zip.build());
    std::string out;
    EXPECT_TRUE(o->package->readPart(o->package->entries()[0], out, o->error));
    EXPECT_EQ(out.size(), 1048576u);
}

TEST(ReadPart, StoredEmptyAndRereadCountsOnce) {
    // The content must compress badly: at 2 MiB the part is large enough for the ratio test, which
    // a run of equal bytes would fail.
    const std::string big = pseudoRandom(2u << 20);
    ZipBuilder zip;
    zip.addStored("empty.xml", "");
    zip.add("big.bin", big);
    OpenLimits limits;
    limits.maxTotalBytes = 3u << 20;  // room for big.bin once, not twice
    auto o = openArchive(zip.build(), limits);
    ASSERT_TRUE(o->ok);
    const auto& entries = o->package->entries();
    // Reading an empty part must replace the old content with nothing, not leave it in place.
    std::string out = "x";
    EXPECT_TRUE(o->package->readPart(entries[0], out, o->error));
    EXPECT_TRUE(out.empty());
    // Counting both reads would come to 4 MiB and break the 3 MiB limit, so the second succeeds
    // only if the entry is charged once.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(o->package->readPart(entries[1], out, o->error)) << o->error.code();
        EXPECT_EQ(out, big);
    }
    EXPECT_TRUE(o->package->wasRead(entries[1]));
    EXPECT_EQ(o->package->totalRead(), big.size());
}

TEST(ReadPart, LaterWrongCrcDoesNotDisturbEarlierReads) {
    ZipBuilder zip;
    zip.add("a.xml", "<a/>");
    // Only the checksum is wrong, so the fault is found when this part is unpacked, after the
    // first was read.
    zip.add("b.png", "png bytes").crc = 1;
    auto o = openArchive(zip.build());
    std::string out;
    EXPECT_TRUE(o->package->readPart(o->package->entries()[0], out, o->error));
    EXPECT_FALSE(o->package->readPart(o->package->entries()[1], out, o->error));
    EXPECT_EQ(o->error.code(), "corrupt-zip");
    // The total is the 4 bytes of "<a/>": the failed read adds nothing and takes nothing away.
    EXPECT_EQ(o->package->totalRead(), 4u);
}

}  // namespace
}  // namespace tarnleaf::core
