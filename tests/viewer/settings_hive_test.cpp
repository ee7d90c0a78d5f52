#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/fake/fake_platform.h"
#include "platform/linux/file_settings_hive.h"
#include "platform/linux/private_folders.h"
#include "settings.h"
#include "subprocess.h"

namespace tarnleaf::windows_host {
namespace {

using testing::Subprocess;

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

TEST_F(FileHiveTest, ValuesKeepTheirTypeAndBytes) {
    FileSettingsHive hive(folder);
    const HiveValue values[] = {StringValue("dark"),
                                DWordValue(1),
                                QWordValue(-2),
                                RecentValue({"/a", "/é"}),
                                {HiveType::Binary, std::string("\0\xff\x01", 3)},
                                {static_cast<HiveType>(99), "odd"}};
    int index = 0;
    for (const auto& value : values) {
        const std::string name = "V" + std::to_string(index++);
        ASSERT_TRUE(hive.WriteValues("Software\\Tarnleaf", {{name, value}}));
    }
    FileSettingsHive reopened(folder);
    index = 0;
    for (const auto& value : values) {
        EXPECT_EQ(reopened.ReadValue("Software\\Tarnleaf", "V" + std::to_string(index++)), value);
    }
    EXPECT_FALSE(reopened.ReadValue("Software\\Tarnleaf", "Missing"));
    EXPECT_FALSE(reopened.ReadValue("Software\\Other", "V0"));
}

TEST_F(FileHiveTest, KeysAreSeparateFilesOfMode0600) {
    FileSettingsHive hive(folder);
    ASSERT_TRUE(hive.WriteValues("Software\\Tarnleaf", {{"Theme", StringValue("dim")}}));
    ASSERT_TRUE(hive.WriteValues("Software\\Tarnleaf-tests\\..", {{"Theme", StringValue("dusk")}}));
    EXPECT_EQ(hive.ReadValue("Software\\Tarnleaf", "Theme"), StringValue("dim"));
    EXPECT_EQ(hive.ReadValue("Software\\Tarnleaf-tests\\..", "Theme"), StringValue("dusk"));
    const auto file = hive.KeyFile("Software\\Tarnleaf-tests\\..");
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_EQ(file.filename(), "Software%5CTarnleaf-tests%5C%2E%2E.json");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Nothing is left behind by the writes.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.path().filename().string().starts_with(".lock")) ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

TEST_F(FileHiveTest, DamagedFilesReadAsAbsentWithoutThrowing) {
    FileSettingsHive hive(folder);
    const std::string damaged[] = {"",
                                   "{",
                                   "[]",
                                   R"({"values":[]})",
                                   R"({"values":{"Theme":{"type":1,"data":"zz"}}})",
                                   R"({"values":{"Theme":{"type":-1,"data":"00"}}})",
                                   R"({"values":{"Theme":"dark"}})"};
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        std::ofstream(hive.KeyFile("K")) << text;
        EXPECT_FALSE(hive.ReadValue("K", "Theme"));
    }
    // A damaged key is replaced by the next write.
    EXPECT_TRUE(hive.WriteValues("K", {{"Theme", StringValue("dark")}}));
    EXPECT_EQ(hive.ReadValue("K", "Theme"), StringValue("dark"));
}

TEST_F(FileHiveTest, ALinkInPlaceOfTheFileIsNotFollowed) {
    FileSettingsHive hive(folder);
    const auto outside = root / "outside.json";
    std::ofstream(outside) << R"({"values":{"Theme":{"type":1,"data":"6400"}}})";
    std::filesystem::create_symlink(outside, hive.KeyFile("K"));
    EXPECT_FALSE(hive.ReadValue("K", "Theme"));
}

TEST(PrivateFolders, RefusesFoldersOthersCanReachOrThatAreLinks) {
    char pattern[] = "/tmp/tarnleaf-folders-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    const auto open = root / "open";
    std::filesystem::create_directory(open);
    std::filesystem::permissions(open, std::filesystem::perms::all);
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

const std::string kWriter = TARNLEAF_HIVE_WRITER_PATH;

// Every acknowledged value must be readable in full after the writer is killed at a random
// moment, and the key must still parse.
TEST_F(FileHiveTest, SurvivesAWriterKilledMidWrite) {
    const std::string key = "Software\\Tarnleaf-tests\\kill";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string prefix = "R" + std::to_string(round) + "V";
        Subprocess writer({kWriter, folder.string(), key, prefix, "100000", "16384"});
        ASSERT_TRUE(writer.Started());
        int acknowledged = -1;
        for (int i = 0; i < 2 + round * 2; ++i) {
            auto line = writer.ReadLine();
            ASSERT_TRUE(line && line->starts_with("wrote "));
            acknowledged = std::stoi(line->substr(6));
        }
        writer.Signal(SIGKILL);
        writer.Wait();
        FileSettingsHive hive(folder);
        for (int i = 0; i <= acknowledged; ++i) {
            const auto value = hive.ReadValue(key, prefix + std::to_string(i));
            ASSERT_TRUE(value) << i;
            EXPECT_EQ(value->data, std::string(16384, static_cast<char>('a' + i % 26)));
        }
        for (int earlier = 0; earlier < round; ++earlier) {
            EXPECT_TRUE(hive.ReadValue(key, "R" + std::to_string(earlier) + "V0"));
        }
    }
    // The next write clears whatever the killed writers left behind.
    FileSettingsHive hive(folder);
    ASSERT_TRUE(hive.WriteValues(key, {{"After", DWordValue(1)}}));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".write-")) << entry.path();
    }
}

TEST_F(FileHiveTest, TwoWritersLoseNothing) {
    const std::string key = "Software\\Tarnleaf";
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
}  // namespace tarnleaf::windows_host
