// One viewer per executable and user: the instance name, the gate, and both sides of the
// file-forwarding frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launch_options.h"
#include "platform/clock.h"
#include "platform/instance_channel.h"

namespace tarnleaf::viewer {

// "TLC1" read as a big-endian number.
inline constexpr std::uint32_t kCopyDataSignature = 0x544C4331;
inline constexpr std::size_t kMaxCopyDataBytes = 0x400000;
inline constexpr std::size_t kPathsPerFrame = 64;
inline constexpr std::size_t kMaxForwardedPathUnits = 32767;
inline constexpr std::uint32_t kGateTimeoutMs = 5000;
inline constexpr std::uint32_t kGateRetryMs = 50;

// 64-bit FNV-1a over the UTF-16 code units of the upper-cased executable path.
std::uint64_t InstanceHash(std::u16string_view modulePath);

// "Tarnleaf.Reader." + the hash as 16 lower-case hexadecimal digits.
std::string InstanceBaseName(const std::filesystem::path& modulePath);

// The UTF-16LE frames a sender writes: absolute paths, each NUL-terminated, 64 per frame;
// one empty frame when there are no files.
std::vector<std::string> BuildForwardFrames(const std::vector<std::filesystem::path>& files);

// Sends every frame; true only when each was answered with exactly 1.
bool ForwardToRunningInstance(InstancePeer& peer, const LaunchOptions& options);

struct ReceivedFrame {
    std::uint32_t result = 0;  // 1 accepted, 0 refused
    std::vector<std::filesystem::path> files;
};

// The receiving rules: refuse a foreign signature, an odd or oversized payload; split at NUL
// and keep at most 64 pieces of 1 to 32767 code units.
ReceivedFrame ReceiveForwardFrame(std::uint32_t dwData, std::string_view payload);

enum class GateOutcome {
    NoGate,     // the gate could not be created; run without it
    Owner,      // this process owns the gate
    Forwarded,  // a running instance accepted the files; exit with 0
    TimedOut,   // nobody answered for 5000 ms; run a viewer of our own without owning the gate
};

GateOutcome RunSingleInstanceGate(InstanceChannel& channel, Clock& clock,
                                  const LaunchOptions& options);

// Smoke and exit-after-render runs never take part in the gate.
bool TakesPartInGate(const LaunchOptions& options, const std::filesystem::path& modulePath);

}  // namespace tarnleaf::viewer
