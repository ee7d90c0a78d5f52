/*
 * Lets a second start of the viewer hand its files to the one already running.
 * RunSingleInstanceGate tries to own the gate and otherwise sends frames to the owner's process,
 * where ReceiveForwardFrame turns them back into paths. Both ends must agree on the frame: UTF-16
 * paths, low byte first, each ended by a NUL, at most kPathsPerFrame of them.
 */
#include "single_instance.h"

#include <system_error>

#include "common/text.h"

namespace tarnleaf::viewer {

// Follows FNV-1a, but over whole UTF-16 units, not bytes. Units are upper-cased first, so two
// spellings of a path that differ only in case hash alike.
std::uint64_t InstanceHash(std::u16string_view modulePath) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (char16_t unit : modulePath) {
        hash ^= static_cast<std::uint64_t>(OrdinalUpper(unit));
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

std::string InstanceBaseName(const std::filesystem::path& modulePath) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::uint64_t hash = InstanceHash(Utf8ToWide(modulePath.string()));
    std::string name = "Tarnleaf.Reader.";
    // Goes from the highest four bits down and keeps leading zeros, so the name ends in exactly 16
    // digits.
    for (int shift = 60; shift >= 0; shift -= 4)
        name.push_back(kHex[(hash >> shift) & 0xF]);
    return name;
}

namespace {

void AppendUtf16Le(std::string& out, std::u16string_view text) {
    for (char16_t unit : text) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
}

// Relative paths are resolved on the sending side, because the receiving process may have another
// current directory. An empty path or a failure gives the path back unchanged.
std::filesystem::path AbsolutePath(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error || path.empty()) return path;
    return absolute.lexically_normal();
}

}  // namespace

std::vector<std::string> BuildForwardFrames(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> frames;
    if (files.empty()) {
        // One empty frame, so that a start without files still sends something to the running
        // viewer.
        frames.emplace_back();
        return frames;
    }
    std::string payload;
    std::size_t inFrame = 0;
    for (const auto& file : files) {
        AppendUtf16Le(payload, Utf8ToWide(AbsolutePath(file).string()));
        AppendUtf16Le(payload, std::u16string_view(u"\0", 1));
        if (++inFrame == kPathsPerFrame) {
            frames.push_back(std::move(payload));
            // A moved-from string has no specified content, so it is cleared before reuse.
            payload.clear();
            inFrame = 0;
        }
    }
    if (inFrame > 0) frames.push_back(std::move(payload));
    return frames;
}

bool ForwardToRunningInstance(InstancePeer& peer, const LaunchOptions& options) {
    for (const std::string& frame : BuildForwardFrames(options.files)) {
        std::uint32_t result = 0;
        // ReceiveForwardFrame answers 1 for a frame it accepts; any other result counts as a
        // failure.
        if (!peer.Send(kCopyDataSignature, frame, result) || result != 1) return false;
    }
    return true;
}

ReceivedFrame ReceiveForwardFrame(std::uint32_t dwData, std::string_view payload) {
    ReceivedFrame frame;
    if (dwData != kCopyDataSignature || payload.size() % 2 != 0 ||
        payload.size() > kMaxCopyDataBytes) {
        return frame;
    }
    frame.result = 1;
    std::u16string piece;
    auto finishPiece = [&] {
        // A piece that is empty, too long or over the count is skipped, yet the frame stays
        // accepted.
        if (!piece.empty() && piece.size() <= kMaxForwardedPathUnits &&
            frame.files.size() < kPathsPerFrame) {
            frame.files.emplace_back(WideToUtf8(piece));
        }
        piece.clear();
    };
    for (std::size_t i = 0; i < payload.size(); i += 2) {
        // The casts stop bytes from 0x80 up being sign-extended into the other half. The bytes 42
        // 30 give 0x3042.
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(payload[i]) |
                                                (static_cast<unsigned char>(payload[i + 1]) << 8));
        if (unit == 0) {
            finishPiece();
        } else {
            piece.push_back(unit);
        }
    }
    // Takes a last path that lacks its NUL; after a proper one the piece is empty and nothing is
    // added.
    finishPiece();
    return frame;
}

GateOutcome RunSingleInstanceGate(InstanceChannel& channel, Clock& clock,
                                  const LaunchOptions& options) {
    if (!channel.CreateGate()) return GateOutcome::NoGate;
    const std::uint64_t start = clock.TickMs();
    for (;;) {
        // Tried again each round, since the owner may have exited meanwhile.
        if (channel.TryOwn()) return GateOutcome::Owner;
        if (auto peer = channel.FindRunningInstance()) {
            if (ForwardToRunningInstance(*peer, options)) return GateOutcome::Forwarded;
        }
        // Checked after the attempts, so at least one round runs.
        if (clock.TickMs() >= start + kGateTimeoutMs) return GateOutcome::TimedOut;
        clock.SleepMs(kGateRetryMs);
    }
}

bool TakesPartInGate(const LaunchOptions& options, const std::filesystem::path& modulePath) {
    return !options.smokeTest && !options.exitAfterRenderMs.has_value() && !modulePath.empty();
}

}  // namespace tarnleaf::viewer
