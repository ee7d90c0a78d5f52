// The settings store against an in-memory hive: the store each kind of run uses, the read and
// write rules, and what a smoke run leaves alone.
#include <gtest/gtest.h>

#include <memory>

#include "platform/fake/fake_platform.h"
#include "settings_store.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {
namespace {

using Args = std::vector<std::string>;

// The hive, environment and desktop live for a whole test while Make swaps the store in front of
// them, so a test can save with one run and see what the next run reads from the same hive.
class SettingsStoreTest : public ::testing::Test {
protected:
    // The trace flag is process-wide, so a test whose last run used "--trace-timing" would
    // otherwise leave it on for the tests after it.
    void TearDown() override { SetTimingTrace(false); }

    // "--trace-timing" turns the process-wide trace on while parsing.
    SettingsStore& Make(const Args& args = {}) {
        // Clearing the flag before parsing keeps a trace run made earlier in the same test from
        // turning this one into a trace run too.
        SetTimingTrace(false);
        // Assigning the new store destroys the previous one, so a reference from an earlier Make
        // call dangles from here on. Tests finish with one store before they make the next.
        store = std::make_unique<SettingsStore>(ParseCommandLine(args), hive, environment, desktop);
        return *store;
    }

    fake::MemoryHive hive;
    fake::FakeEnvironment environment;
    fake::FakeDesktop desktop;
    // Declared last and therefore destroyed first, while the fakes handed to its constructor still
    // exist.
    std::unique_ptr<SettingsStore> store;
};

TEST_F(SettingsStoreTest, StoreKindPerRun) {
    struct Case {
        Args args;
        StoreKind kind;
        // An empty key means that the run has no place in the hive for these values; the two keys
        // are chosen independently, so a run can have one without the other.
        std::optional<std::string> updateKey;
        std::optional<std::string> firstRunKey;
        bool allowed;
    };
    // The pairs matter more than the single rows. A test URL alone allows the check with a Memory
    // store, but the same URL in a smoke run does not. The name ".." is refused and leaves the run
    // on Memory, not on the normal key.
    const Case cases[] = {
        {{}, StoreKind::Normal, "Software\\Tarnleaf", "Software\\Tarnleaf", true},
        {{"a.docx", "--unknown"},
         StoreKind::Normal,
         "Software\\Tarnleaf",
         "Software\\Tarnleaf",
         true},
        {{"--trace-timing"}, StoreKind::Memory, std::nullopt, std::nullopt, false},
        {{"--update-check-store=s1"},
         StoreKind::TestKey,
         "Software\\Tarnleaf-tests\\s1",
         std::nullopt,
         false},
        {{"--first-run-store=f.1"},
         StoreKind::Memory,
         std::nullopt,
         "Software\\Tarnleaf-tests\\f.1",
         false},
        {{"--update-check-url=http://127.0.0.1:9/x"},
         StoreKind::Memory,
         std::nullopt,
         std::nullopt,
         true},
        {{"--smoke-test", "f.docx", "--update-check-url=http://127.0.0.1:9/x"},
         StoreKind::Memory,
         std::nullopt,
         std::nullopt,
         false},
        {{"--update-check-store=.."}, StoreKind::Memory, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Only the first argument labels a failure; the run without arguments has none, and
        // front() on an empty vector would be undefined.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        SettingsStore& made = Make(c.args);
        EXPECT_EQ(made.GetStoreKind(), c.kind);
        EXPECT_EQ(made.UpdateStoreKey(), c.updateKey);
        EXPECT_EQ(made.FirstRunStoreKey(), c.firstRunKey);
        EXPECT_EQ(made.AllowedThisRun(), c.allowed);
    }
}

TEST_F(SettingsStoreTest, LoadSettingsAppliesReadRulesAndSaveWritesCanonicalWords) {
    hive.Put(kSettingsKey, "Theme", StringValue("DARK"));
    // The view word is matched with its case, so "Reading" is unknown and falls back to "page",
    // while "DARK", "Theme" and "JA" around it are matched without regard to case.
    hive.Put(kSettingsKey, "View", StringValue("Reading"));
    hive.Put(kSettingsKey, "PageColor", StringValue("Theme"));
    hive.Put(kSettingsKey, "Language", StringValue("JA"));
    hive.Put(kSettingsKey, "Recent", RecentValue({"/d/one.docx", "/d/two.docx"}));
    hive.Put(kSettingsKey, "UpdateCheck", NumberValue(1));
    // The desktop locale lands in systemLanguage and does not replace the stored language choice.
    desktop.locale = "zh-TW";
    SettingsStore& made = Make();
    made.Load();
    EXPECT_EQ(made.Settings().theme, ThemeChoice::Dark);
    EXPECT_EQ(made.Settings().view, "page");
    EXPECT_TRUE(made.Settings().pageColor);
    EXPECT_EQ(made.Settings().language, LanguageChoice::Ja);
    EXPECT_EQ(made.Settings().systemLanguage, "zh-TW");
    EXPECT_EQ(made.Settings().recent.size(), 2u);
    EXPECT_TRUE(made.Updates().updateCheckEnabled);
    // Loading must not write, even though several stored words are not in the form that Save would
    // give them.
    EXPECT_EQ(hive.writes, 0);

    made.Save();
    // One Save raises the counter by one although it rewrites several values, so the counter
    // stands for batches and not for single values.
    EXPECT_EQ(hive.writes, 1);
    EXPECT_EQ(hive.ReadValue(kSettingsKey, "Theme"), StringValue("dark"));
    EXPECT_EQ(hive.ReadValue(kSettingsKey, "View"), StringValue("page"));
    EXPECT_EQ(hive.ReadValue(kSettingsKey, "PageColor"), StringValue("theme"));
    EXPECT_EQ(hive.ReadValue(kSettingsKey, "Language"), StringValue("ja"));
    EXPECT_EQ(hive.ReadValue(kSettingsKey, "Recent"), RecentValue({"/d/one.docx", "/d/two.docx"}));
}

TEST_F(SettingsStoreTest, UpdateValuesComeFromTheRunsStoreOnly) {
    const std::string testKey = "Software\\Tarnleaf-tests\\u";
    // The two keys hold different numbers, so the number that is loaded tells which key was read:
    // 11 for the normal key, 22 for the test key, 0 for neither.
    hive.Put(kSettingsKey, "UpdateCheckLast", NumberValue(11));
    hive.Put(testKey, "UpdateCheckLast", NumberValue(22));

    SettingsStore& normal = Make();
    normal.Load();
    EXPECT_EQ(normal.Updates().updateCheckLast, 11);

    SettingsStore& test = Make({"--update-check-store=u"});
    test.Load();
    EXPECT_EQ(test.Updates().updateCheckLast, 22);

    SettingsStore& memory = Make({"--trace-timing"});
    memory.Load();
    EXPECT_EQ(memory.Updates().updateCheckLast, 0);
}

TEST_F(SettingsStoreTest, SmokeRunReadsPreferencesWritesNothingAndTakesTheSmokeLanguage) {
    hive.Put(kSettingsKey, "Theme", StringValue("dusk"));
    hive.Put(kSettingsKey, "Language", StringValue("en"));
    // The override beats the stored "en" and is matched without regard to case.
    environment.values["TARNLEAF_SMOKE_LANGUAGE"] = "JA";
    SettingsStore& smoke = Make({"--smoke-test", "f.docx"});
    smoke.Load();
    EXPECT_EQ(smoke.Settings().theme, ThemeChoice::Dusk);
    EXPECT_EQ(smoke.Settings().language, LanguageChoice::Ja);
    smoke.Save();
    smoke.AddRecent("/d/x.docx");
    smoke.ClearRecent();
    // Save, AddRecent and ClearRecent each write in a normal run; here the three calls together
    // leave the counter at zero.
    EXPECT_EQ(hive.writes, 0);
    // A run with no hive key for update values reports success without writing, so callers need no
    // special case for it.
    EXPECT_TRUE(smoke.SaveUpdateValue("UpdateCheck"));
    EXPECT_EQ(hive.writes, 0);

    // Outside smoke mode the variable means nothing; an empty value never applies.
    SettingsStore& normal = Make();
    normal.Load();
    EXPECT_EQ(normal.Settings().language, LanguageChoice::En);
    environment.values["TARNLEAF_SMOKE_LANGUAGE"] = "";
    SettingsStore& emptySmoke = Make({"--smoke-test", "f.docx"});
    emptySmoke.Load();
    EXPECT_EQ(emptySmoke.Settings().language, LanguageChoice::En);
}

TEST_F(SettingsStoreTest, AddRecentAndClearRecentSaveEveryTime) {
    SettingsStore& made = Make();
    made.AddRecent("/d/a.docx");
    made.AddRecent("/d/b.docx");
    // Differs from the first path only in case, so it replaces that entry, moves to the front and
    // brings its own spelling along.
    made.AddRecent("/D/A.DOCX");
    EXPECT_EQ(made.Settings().recent,
              (std::vector<std::filesystem::path>{"/D/A.DOCX", "/d/b.docx"}));
    // Three calls give three writes; nothing is held back for a later Save.
    EXPECT_EQ(hive.writes, 3);
    EXPECT_EQ(ReadRecent(hive), made.Settings().recent);
    made.ClearRecent();
    EXPECT_TRUE(made.Settings().recent.empty());
    // Clearing stores an empty list and does not remove the value.
    EXPECT_EQ(hive.ReadValue(kSettingsKey, "Recent"), RecentValue({}));
}

TEST_F(SettingsStoreTest, SaveUpdateValue) {
    const std::string key = "Software\\Tarnleaf-tests\\s";
    SettingsStore& test = Make({"--update-check-store=s"});
    EXPECT_TRUE(test.SaveUpdateValue("UpdateCheck"));
    // Nothing was loaded or set before, so the defaults are what gets written: 0 for both numbers
    // and an empty text for the dismissed version.
    EXPECT_EQ(hive.ReadValue(key, "UpdateCheck"), NumberValue(0));
    EXPECT_TRUE(test.SaveUpdateValue("UpdateCheckLast"));
    EXPECT_EQ(hive.ReadValue(key, "UpdateCheckLast"), NumberValue(0));
    EXPECT_TRUE(test.SaveUpdateValue("UpdateDismissed"));
    EXPECT_EQ(hive.ReadValue(key, "UpdateDismissed"), StringValue(""));
    // A name outside the update values is refused.
    EXPECT_FALSE(test.SaveUpdateValue("Theme"));
    EXPECT_FALSE(hive.ReadValue(kSettingsKey, "UpdateCheck"));
    hive.failWrites = true;
    EXPECT_FALSE(test.SaveUpdateValue("UpdateCheck"));

    // The counter has already moved in this test, so the memory run is compared with this snapshot
    // and not with zero.
    const int writes = hive.writes;
    SettingsStore& memory = Make({"--trace-timing"});
    // The hive still fails its writes at this point, so a true result also shows that the memory
    // run never tried one.
    EXPECT_TRUE(memory.SaveUpdateValue("UpdateCheck"));
    EXPECT_EQ(hive.writes, writes);
}

TEST_F(SettingsStoreTest, ReloadUpdateValuesFollowsTheStore) {
    SettingsStore& made = Make();
    hive.Put(kSettingsKey, "UpdateCheck", NumberValue(1));
    // Works without a Load before it and picks up a value that was put into the hive after the
    // store was made.
    made.ReloadUpdateValues();
    EXPECT_TRUE(made.Updates().updateCheckEnabled);
    hive.Put(kSettingsKey, "UpdateCheck", NumberValue(0));
    made.ReloadUpdateValues();
    EXPECT_FALSE(made.Updates().updateCheckEnabled);

    SettingsStore& memory = Make({"--trace-timing"});
    hive.Put(kSettingsKey, "UpdateCheck", NumberValue(1));
    memory.ReloadUpdateValues();
    // The hive says 1, but a Memory store has no key to reload from and keeps its default.
    EXPECT_FALSE(memory.Updates().updateCheckEnabled);
}

}  // namespace
}  // namespace tarnleaf::viewer
