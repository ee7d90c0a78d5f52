/*
 * Tests the settings store that keeps its values in a JSON file: the exact text it writes, what it
 * makes of edited or damaged files, and what survives when writer processes are killed or run side
 * by side. Values go in through WriteValues and come back through ReadValue or typed helpers,
 * often from a second FileSettingsHive, so that they must have reached the disk. The store works
 * in a private folder that the fixture prepares first, and the rules for such folders have a test
 * of their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/fake/fake_platform.h"
#include "platform/linux/file_settings_hive.h"
#include "platform/linux/private_folders.h"
#include "settings.h"
#include "subprocess.h"

namespace tarnleaf::viewer {
namespace {

using testing::Subprocess;

// The settings folder lies one level below the scratch folder, which leaves room beside it for
// files that the store must not touch.
class FileHiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnleaf-hive-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        folder = root / "tarnleaf";
        ASSERT_TRUE(EnsurePrivateFolder(folder));
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::filesystem::path root;
    std::filesystem::path folder;
};

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a user sees when they open the file: plain JSON, texts as texts, numbers as numbers,
// the recent list as an array, a test store as an object of its own. A file name that is not
// UTF-8 keeps its bytes, escaped.
TEST_F(FileHiveTest, WritesReadableJsonThatReadsBackExactly) {
    FileSettingsHive hive(folder);
    // The byte E9 on its own is not valid UTF-8, so the second path needs the escaped form. Its
    // literal percent sign becomes %25, or reading it back could not tell it from an escape.
    const std::vector<std::filesystem::path> recent = {"/home/u/é.docx", "/home/u/caf\xe9%.docx"};
    ASSERT_TRUE(hive.WriteValues(kSettingsKey, {{"Theme", StringValue("dark")},
                                                {"Recent", RecentValue(recent)},
                                                {"UpdateCheckLast", NumberValue(1700000000)}}));
    // The last part of a test key names an object inside tests; the dot in s.1 does not split it
    // further.
    ASSERT_TRUE(
        hive.WriteValues("Software\\Tarnleaf-tests\\s.1", {{"UpdateCheck", NumberValue(1)}}));
    // The text must match byte for byte, final newline included. Names come out sorted: Theme was
    // passed first, yet Recent stands before it.
    EXPECT_EQ(ReadText(hive.SettingsFile()), R"({
  "Recent": [
    "/home/u/é.docx",
    {
      "bytes": "/home/u/caf%E9%25.docx"
    }
  ],
  "Theme": "dark",
  "UpdateCheckLast": 1700000000,
  "tests": {
    "s.1": {
      "UpdateCheck": 1
    }
  }
}
)");
    // A second instance has to take the values from the file and cannot rely on what the first one
    // holds.
    FileSettingsHive reopened(folder);
    EXPECT_EQ(ReadRecent(reopened), recent);
    EXPECT_EQ(ReadHiveString(reopened, kSettingsKey, "Theme", kPreferenceBufferBytes), "dark");
    EXPECT_EQ(ReadHiveQWord(reopened, kSettingsKey, "UpdateCheckLast"), 1700000000);
    EXPECT_EQ(ReadHiveDWord(reopened, "Software\\Tarnleaf-tests\\s.1", "UpdateCheck"), 1u);
    // UpdateCheck was written only under the test key, so finding it here would mean that the two
    // stores mix. Likewise tests is a container in the file and not a setting.
    EXPECT_FALSE(reopened.ReadValue(kSettingsKey, "UpdateCheck"));
    EXPECT_FALSE(reopened.ReadValue(kSettingsKey, "tests"));
    EXPECT_FALSE(reopened.ReadValue("Software\\Other", "Theme"));
    EXPECT_FALSE(reopened.WriteValues("Software\\Other", {{"Theme", StringValue("dim")}}));

    struct stat info {};
    ASSERT_EQ(::stat(hive.SettingsFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Nothing but the file and its lock is left behind by the writes.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".lock", "settings.json"}));
}

// A file edited by hand is read by the same rules as one the viewer wrote.
TEST_F(FileHiveTest, HandEditedValuesGoThroughTheReadingRules) {
    FileSettingsHive hive(folder);
    std::string recent;
    // Twelve entries and the closing /z make thirteen. Reading keeps the first ones up to
    // kMaxRecent, /d/0 to /d/9, and drops the rest.
    for (int i = 0; i < 12; ++i)
        recent += "\"/d/" + std::to_string(i) + "\",";
    std::ofstream(hive.SettingsFile()) << R"({"Theme":"DARK","View":"Reading","PageColor":"THEME",
        "Language":"a language name far too long","UpdateDismissed":"0.7.0",
        "Recent":[)" << recent << R"("/z"],
        "UpdateCheck":true,"UpdateCheckLast":1.5,"FirstRunShown":4294967296,
        "tests":{"t":{"UpdateCheck":1,"UpdateCheckLast":-3,"UpdateDismissed":"soon"}}})";
    fake::FakeEnvironment environment;
    EXPECT_EQ(ThemeFromText(*ReadHiveString(hive, kSettingsKey, "Theme", kPreferenceBufferBytes)),
              ThemeChoice::Dark);
    EXPECT_EQ(ViewFromText(*ReadHiveString(hive, kSettingsKey, "View", kPreferenceBufferBytes)),
              "page");
    EXPECT_TRUE(PageColorFromText(
        *ReadHiveString(hive, kSettingsKey, "PageColor", kPreferenceBufferBytes)));
    // A text that is too long for the buffer reads as absent and is not cut short.
    EXPECT_FALSE(ReadHiveString(hive, kSettingsKey, "Language", kPreferenceBufferBytes));
    const auto loaded = ReadRecent(hive);
    ASSERT_EQ(loaded.size(), kMaxRecent);
    EXPECT_EQ(loaded.front(), "/d/0");
    EXPECT_EQ(loaded.back(), "/d/9");
    // 4294967296 is one more than a 32-bit number can hold. It reads as absent instead of wrapping
    // to 0.
    EXPECT_FALSE(ReadHiveDWord(hive, kSettingsKey, "FirstRunShown"));

    UpdateValues values;
    // The starting values differ from what the file could give: a refused number shows as an
    // unchanged 9, and the flag must be actively switched off.
    values.updateCheckEnabled = true;
    values.updateCheckLast = 9;
    ReadUpdateValues(hive, kSettingsKey, values);
    EXPECT_FALSE(values.updateCheckEnabled);  // true is not the number 1
    EXPECT_EQ(values.updateCheckLast, 9);     // 1.5 is not a whole number
    EXPECT_EQ(values.updateDismissed, "0.7.0");
    // The same struct is read into again. Here -3 and soon are refused, so 9 and 0.7.0 remain from
    // before, and only the flag changes.
    ReadUpdateValues(hive, "Software\\Tarnleaf-tests\\t", values);
    EXPECT_TRUE(values.updateCheckEnabled);
    EXPECT_EQ(values.updateCheckLast, 9);
    EXPECT_EQ(values.updateDismissed, "0.7.0");
}

TEST_F(FileHiveTest, DamagedFilesReadAsAbsentWithoutThrowing) {
    FileSettingsHive hive(folder);
    // The list runs from text that is not JSON, through JSON that is not an object, to objects
    // holding a wrong type, the bad escape %G0 or a byte that is not UTF-8.
    const std::string damaged[] = {"",
                                   "{",
                                   "[]",
                                   "\"dark\"",
                                   R"({"Theme":null})",
                                   R"({"Theme":{"text":"dark"}})",
                                   R"({"Recent":[{"bytes":"%G0"}],"Theme":["dark"]})",
                                   "{\"Theme\":\"dark\xff\"}"};
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        std::ofstream(hive.SettingsFile()) << text;
        EXPECT_FALSE(ReadHiveString(hive, kSettingsKey, "Theme", kPreferenceBufferBytes));
        EXPECT_TRUE(ReadRecent(hive).empty());
    }
    // A damaged file is replaced by the next write.
    EXPECT_TRUE(hive.WriteValues(kSettingsKey, {{"Theme", StringValue("dark")}}));
    EXPECT_EQ(hive.ReadValue(kSettingsKey, "Theme"), StringValue("dark"));
}

TEST_F(FileHiveTest, ALinkInPlaceOfTheFileIsNotFollowed) {
    FileSettingsHive hive(folder);
    const auto outside = root / "outside.json";
    // The target holds valid settings, so following the link would show up as a theme that reads
    // as dark.
    std::ofstream(outside) << R"({"Theme":"dark"})";
    std::filesystem::create_symlink(outside, hive.SettingsFile());
    EXPECT_FALSE(hive.ReadValue(kSettingsKey, "Theme"));
    // The write must fail too, and the next check confirms that the target kept its content.
    EXPECT_FALSE(hive.WriteValues(kSettingsKey, {{"Theme", StringValue("dim")}}));
    EXPECT_EQ(ReadText(outside), R"({"Theme":"dark"})");
}

TEST(PrivateFolders, RefusesFoldersOthersCanReachOrThatAreLinks) {
    char pattern[] = "/tmp/tarnleaf-folders-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    const auto open = root / "open";
    std::filesystem::create_directory(open);
    std::filesystem::permissions(open, std::filesystem::perms::all);
    // An existing folder open to others is accepted once its mode is narrowed to 0700. The link
    // below is refused even though it leads to this same folder.
    EXPECT_TRUE(EnsurePrivateFolder(open));
    struct stat info {};
    ASSERT_EQ(::stat(open.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::filesystem::create_directory_symlink(open, root / "link");
    EXPECT_FALSE(EnsurePrivateFolder(root / "link"));
    std::ofstream(root / "file") << "x";
    EXPECT_FALSE(EnsurePrivateFolder(root / "file"));

    fake::FakeEnvironment environment;
    environment.values["XDG_CONFIG_HOME"] = (root / "config").string();
    EXPECT_EQ(SettingsFolder(environment), root / "config" / "tarnleaf");
    environment.values["XDG_RUNTIME_DIR"] = root.string();
    EXPECT_EQ(InstanceChannelFolder(environment), root / "tarnleaf");
    std::filesystem::remove_all(root);
}

// A helper program whose path the build supplies. The tests pass it the folder, the key, a prefix
// for the value names, how many values to write and the length of each text.
const std::string kWriter = TARNLEAF_HIVE_WRITER_PATH;

// Every acknowledged value must be readable in full after the writer is killed at a random
// moment, and the key must still parse.
TEST_F(FileHiveTest, SurvivesAWriterKilledMidWrite) {
    const std::string key = "Software\\Tarnleaf-tests\\kill";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The prefix keeps the rounds apart, as in R0V0 and R1V0, so later rounds can check that
        // earlier values are still there.
        const std::string prefix = "R" + std::to_string(round) + "V";
        Subprocess writer({kWriter, folder.string(), key, prefix, "100000", "16384"});
        ASSERT_TRUE(writer.Started());
        int acknowledged = -1;
        // The rounds wait for 2, 4 and 6 acknowledgements. With 100000 values to write, the writer
        // is still busy when it is killed.
        for (int i = 0; i < 2 + round * 2; ++i) {
            auto line = writer.ReadLine();
            ASSERT_TRUE(line && line->starts_with("wrote "));
            acknowledged = std::stoi(line->substr(6));
        }
        // SIGKILL cannot be caught, so the writer gets no chance to tidy up or finish its file.
        writer.Signal(SIGKILL);
        writer.Wait();
        FileSettingsHive hive(folder);
        // The writer may have stored more than it had acknowledged, so only values up to the last
        // number read are required.
        for (int i = 0; i <= acknowledged; ++i) {
            const auto value = hive.ReadValue(key, prefix + std::to_string(i));
            ASSERT_TRUE(value) << i;
            // Value 0 is a run of a, value 1 a run of b, and value 26 starts again at a, so a
            // shortened or mixed text fails.
            EXPECT_EQ(value->text, std::string(16384, static_cast<char>('a' + i % 26)));
        }
        for (int earlier = 0; earlier < round; ++earlier) {
            EXPECT_TRUE(hive.ReadValue(key, "R" + std::to_string(earlier) + "V0"));
        }
    }
    // The next write clears whatever the killed writers left behind.
    FileSettingsHive hive(folder);
    ASSERT_TRUE(hive.WriteValues(key, {{"After", NumberValue(1)}}));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".write-")) << entry.path();
    }
}

TEST_F(FileHiveTest, TwoWritersLoseNothing) {
    const std::string key = "Software\\Tarnleaf";
    // Both processes write to the same key at once. If one saved a copy it had read before the
    // other's change, that change would vanish and leave a gap among the A or B values.
    Subprocess first({kWriter, folder.string(), key, "A", "20", "16"});
    Subprocess second({kWriter, folder.string(), key, "B", "20", "16"});
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
    FileSettingsHive hive(folder);
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(hive.ReadValue(key, "A" + std::to_string(i))) << i;
        EXPECT_TRUE(hive.ReadValue(key, "B" + std::to_string(i))) << i;
    }
}

}  // namespace
}  // namespace tarnleaf::viewer
