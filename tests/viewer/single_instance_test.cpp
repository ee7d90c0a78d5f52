/*
 * Checks how a second launch finds the running reader and hands its files over. The executable
 * path gives the instance name, the files are packed into frames of UTF-16 little-endian paths
 * with a NUL after each one, and the receiving side checks and splits such a frame. The gate tests
 * then run the whole exchange against a fake channel, with a manual clock in place of real
 * waiting. The frame tests build their bytes with a separate helper, so both directions are
 * checked against the format itself.
 */
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "single_instance.h"
#include "text.h"

namespace tarnleaf::viewer {
namespace {

// Writes the low byte first whatever the byte order of the host. No terminator is added, so
// callers append u'\0' themselves; NULs inside the view are kept because its length is used.
std::string Utf16Le(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

TEST(InstanceName, KnownFnv1aValuesOfUpperCasedPaths) {
    // Reference values computed independently over the upper-cased UTF-16 code units.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Tarnleaf.Reader.cbf29ce484222325"},
        {"/usr/bin/tarnleaf", "Tarnleaf.Reader.e9d30601c3a31240"},
        {"/USR/BIN/TARNLEAF", "Tarnleaf.Reader.e9d30601c3a31240"},
        {"/opt/é/tarnleaf", "Tarnleaf.Reader.2df4f2ef0eeb5a63"},
        {"/tmp/日本/x", "Tarnleaf.Reader.627ae4a204c11522"},
        // A character outside the basic plane is hashed as its two surrogate units, unchanged.
        {"/opt/𝐀", "Tarnleaf.Reader.b64e7ec7d18beb15"},
    };
    for (const auto& [path, name] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(InstanceBaseName(path), name);
    }
}

TEST(InstanceName, DifferentExecutablesGetDifferentNames) {
    // Copies in different folders get names of their own and so do not take each other for the
    // running instance.
    EXPECT_NE(InstanceBaseName("/opt/a/tarnleaf"), InstanceBaseName("/opt/b/tarnleaf"));
    EXPECT_EQ(InstanceBaseName("/Opt/A/Tarnleaf"), InstanceBaseName("/opt/a/TARNLEAF"));
}

// Counts terminators, which equals the number of paths only in a frame where each path ends with a
// NUL.
std::size_t CountPaths(const std::string& frame) {
    std::size_t count = 0;
    // Stepping by two stays on unit borders. In the bytes 61 00 00 00 the letter's high byte and
    // the terminator would look like a further zero pair at offset 1. The i + 1 test also copes
    // with an empty frame.
    for (std::size_t i = 0; i + 1 < frame.size(); i += 2) {
        if (frame[i] == 0 && frame[i + 1] == 0) ++count;
    }
    return count;
}

TEST(ForwardFrames, SplitsIntoFramesOfSixtyFour) {
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 130; ++i)
        files.emplace_back("/docs/file" + std::to_string(i) + ".docx");
    const auto frames = BuildForwardFrames(files);
    // 130 files make 64 + 64 + 2, so the last frame starts at file128 and order is kept across
    // frames.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(CountPaths(frames[0]), 64u);
    EXPECT_EQ(CountPaths(frames[1]), 64u);
    EXPECT_EQ(CountPaths(frames[2]), 2u);
    EXPECT_EQ(frames[2], Utf16Le(std::u16string(u"/docs/file128.docx") + u'\0' +
                                 u"/docs/file129.docx" + u'\0'));
    // Exactly 64 files fill one frame, with no empty frame behind it.
    EXPECT_EQ(BuildForwardFrames(std::vector<std::filesystem::path>(64, "/a")).size(), 1u);
}

TEST(ForwardFrames, NoFilesSendsOneEmptyFrame) {
    const auto frames = BuildForwardFrames({});
    // An empty frame still has to be sent: the receiver accepts it with no files, which is how a
    // launch without files reaches the running reader.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].empty());
}

TEST(ForwardFrames, PathsAreMadeAbsolute) {
    const auto frames = BuildForwardFrames({"sub/../doc.docx"});
    ASSERT_EQ(frames.size(), 1u);
    // The sender resolves the path against its own working directory; the receiving process may
    // have another one. The ".." is folded away as well, so sub need not exist.
    const std::string expected =
        (std::filesystem::current_path() / "doc.docx").lexically_normal().string();
    EXPECT_EQ(frames[0], Utf16Le(Utf8ToWide(expected) + u'\0'));
}

// A result of 1 means that the frame was accepted and 0 that it was refused; a refused frame gives
// no files.
struct ReceiveCase {
    const char* what;
    std::uint32_t dwData;
    std::string payload;
    std::uint32_t result;
    std::vector<std::filesystem::path> files;
};

TEST(ReceiveForwardFrame, RefusalsAndSplitting) {
    const std::string ab = Utf16Le(std::u16string(u"/a") + u'\0' + u"/b" + u'\0');
    // Only a wrong signature or half a unit at the end refuses the whole frame. Missing
    // terminators, empty pieces and broken surrogates are tolerated and affect just the piece
    // concerned.
    const ReceiveCase cases[] = {
        {"two paths", kCopyDataSignature, ab, 1, {"/a", "/b"}},
        {"empty payload only comes to the front", kCopyDataSignature, "", 1, {}},
        {"wrong signature", 0x544C4332, ab, 0, {}},
        {"odd size", kCopyDataSignature, ab + "x", 0, {}},
        {"last path without terminator", kCopyDataSignature, Utf16Le(u"/a"), 1, {"/a"}},
        {"empty pieces skipped",
         kCopyDataSignature,
         Utf16Le(std::u16string(u"\0\0/a\0\0", 6)),
         1,
         {"/a"}},
        {"non-ASCII path",
         kCopyDataSignature,
         Utf16Le(std::u16string(u"/é/日") + u'\0'),
         1,
         {"/é/日"}},
        {"unpaired surrogate becomes U+FFFD",
         kCopyDataSignature,
         Utf16Le(std::u16string(u"/x") + char16_t(0xD800) + u'\0'),
         1,
         {"/x\uFFFD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ReceivedFrame frame = ReceiveForwardFrame(c.dwData, c.payload);
        EXPECT_EQ(frame.result, c.result);
        EXPECT_EQ(frame.files, c.files);
    }
}

TEST(ReceiveForwardFrame, Limits) {
    // 4 MiB is the largest frame; one unit more is refused.
    std::string atLimit(kMaxCopyDataBytes, '\0');
    // Gives the frame one real piece; the remaining zero units are empty pieces and are skipped.
    atLimit[0] = 'a';
    EXPECT_EQ(ReceiveForwardFrame(kCopyDataSignature, atLimit).result, 1u);
    // Two more bytes keep the size even, so the refusal comes from the limit and not from the
    // odd-size rule.
    EXPECT_EQ(ReceiveForwardFrame(kCopyDataSignature, atLimit + std::string(2, '\0')).result, 0u);

    // A piece of 32767 units is kept, one of 32768 is dropped; the rest of the frame counts.
    const std::u16string longest(32767, u'x');
    const std::u16string tooLong(32768, u'y');
    // The piece that is too long comes first, which shows that dropping it does not end the
    // splitting.
    const auto pieces = ReceiveForwardFrame(
        kCopyDataSignature, Utf16Le(tooLong + u'\0' + longest + u'\0' + u"/z" + u'\0'));
    EXPECT_EQ(pieces.result, 1u);
    ASSERT_EQ(pieces.files.size(), 2u);
    EXPECT_EQ(pieces.files[0].string().size(), 32767u);
    EXPECT_EQ(pieces.files[1], "/z");

    // At most 64 pieces of one frame are accepted.
    std::u16string many;
    // The names repeat after 26 letters, so a result of 64 also shows that duplicates are counted
    // and not merged.
    for (int i = 0; i < 70; ++i)
        many += u"/p" + std::u16string(1, char16_t(u'A' + i % 26)) + u'\0';
    EXPECT_EQ(ReceiveForwardFrame(kCopyDataSignature, Utf16Le(many)).files.size(), 64u);
}

// With the fakes left at their defaults the channel grants ownership at once; the tests change
// only what they need.
class GateTest : public ::testing::Test {
protected:
    fake::ManualClock clock;
    fake::FakeInstanceChannel channel;
    LaunchOptions options;
};

TEST_F(GateTest, FirstProcessOwnsTheGate) {
    EXPECT_EQ(RunSingleInstanceGate(channel, clock, options), GateOutcome::Owner);
    // The owner has nobody to forward to and sends nothing.
    EXPECT_TRUE(channel.frames.empty());
}

TEST_F(GateTest, NoGateWhenItCannotBeCreated) {
    channel.gateCreatable = false;
    // Failing to create the gate has an outcome of its own, so a caller can tell it from owning
    // the gate.
    EXPECT_EQ(RunSingleInstanceGate(channel, clock, options), GateOutcome::NoGate);
}

TEST_F(GateTest, SecondProcessForwardsItsFiles) {
    // With 0 the fake channel never grants ownership, as the 101 failed attempts in the timeout
    // test show.
    channel.ownsFromAttempt = 0;
    options.files = {"/d/a.docx", "/d/b.docx"};
    EXPECT_EQ(RunSingleInstanceGate(channel, clock, options), GateOutcome::Forwarded);
    ASSERT_EQ(channel.frames.size(), 1u);
    EXPECT_EQ(channel.frames[0].first, kCopyDataSignature);
    EXPECT_EQ(CountPaths(channel.frames[0].second), 2u);
}

TEST_F(GateTest, RefusedForwardRetriesEveryFiftyMillisecondsForFiveSeconds) {
    channel.ownsFromAttempt = 0;
    channel.peerAnswer = 0;
    const std::uint64_t start = clock.tick;
    EXPECT_EQ(RunSingleInstanceGate(channel, clock, options), GateOutcome::TimedOut);
    EXPECT_EQ(clock.tick - start, 5000u);
    // 5000 ms in steps of 50 are 100 waits, and the attempt before the first wait makes 101.
    EXPECT_EQ(channel.ownAttempts, 101);
    EXPECT_FALSE(channel.owns);
}

TEST_F(GateTest, OwnerThatQuitsWhileWaitingHandsOverTheGate) {
    // Ownership comes on the fourth attempt, after three waits of 50 ms, hence 150. No peer is
    // found meanwhile, so the loop has to keep trying for the gate instead of giving up.
    channel.ownsFromAttempt = 4;
    channel.peerFound = false;
    const std::uint64_t start = clock.tick;
    EXPECT_EQ(RunSingleInstanceGate(channel, clock, options), GateOutcome::Owner);
    EXPECT_EQ(clock.tick - start, 150u);
}

TEST_F(GateTest, ForwardingStopsAtTheFirstRefusedFrame) {
    fake::FakePeer peer;
    std::vector<std::pair<std::uint32_t, std::string>> frames;
    peer.frames = &frames;
    peer.answer = 2;  // anything but exactly 1 is a refusal
    LaunchOptions many;
    for (int i = 0; i < 130; ++i)
        many.files.emplace_back("/f" + std::to_string(i));
    EXPECT_FALSE(ForwardToRunningInstance(peer, many));
    // The refused frame was delivered and is recorded; the other two of the three are never sent.
    EXPECT_EQ(frames.size(), 1u);
    peer.answer = 1;
    frames.clear();
    EXPECT_TRUE(ForwardToRunningInstance(peer, many));
    EXPECT_EQ(frames.size(), 3u);
}

TEST(Gate, SmokeAndExitAfterRenderRunsStayOut) {
    LaunchOptions options;
    EXPECT_TRUE(TakesPartInGate(options, "/usr/bin/tarnleaf"));
    // An empty path always hashes to the same name, so unrelated programs without a known path
    // would meet at one gate.
    EXPECT_FALSE(TakesPartInGate(options, ""));
    // A delay of 0 still counts as set, so this must not be treated as the absent option.
    options.exitAfterRenderMs = 0;
    EXPECT_FALSE(TakesPartInGate(options, "/usr/bin/tarnleaf"));
    // Resets the delay, so that the next refusal can only come from the smoke flag.
    options = {};
    options.smokeTest = true;
    EXPECT_FALSE(TakesPartInGate(options, "/usr/bin/tarnleaf"));
}

}  // namespace
}  // namespace tarnleaf::viewer
