/*
 * Asks the desktop portal over D-Bus to open a file picker, waits for the user's choice and turns
 * it into local paths. AskPortal opens its own bus connection, subscribes to the answer, sends the
 * call and then drives the bus in a loop. The callbacks run inside that loop on the same thread
 * and leave what they learn in one PortalExchange, whose flags decide when the loop ends. An empty
 * optional means that the portal could not be asked, while a Cancelled answer means that the
 * request ended without a usable choice.
 */
#include "platform/linux/portal_file_chooser.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/file_uri.h"

namespace tarnleaf::viewer {

namespace {

// Limits on what is kept from one answer: entries after the 4096th and URIs longer than 65536
// bytes are read but dropped, and the rest of the answer still counts.
constexpr std::size_t kMaxPortalUris = 4096;
constexpr std::size_t kMaxPortalUriBytes = 64 * 1024;
// How often a wait for the portal looks whether the viewer is ending.
constexpr std::uint64_t kPortalWaitSliceUsec = 200'000;
// The portal answers the call itself at once; only its Response waits for the user.
constexpr std::uint64_t kPortalCallTimeoutUsec = 10'000'000;
constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalObject = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalRequest = "org.freedesktop.portal.Request";

// Closing does not flush the send queue, so a message that must still go out needs sd_bus_flush
// first.
struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
// Releasing a slot removes its match or pending call, so its callback can no longer run with the
// exchange pointer it was given.
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// What the worker learns from the bus while it waits; touched only on that worker.
struct PortalExchange {
    std::string expectedPath;  // where the request object lives if the portal follows the token
    // Set by an error reply as well as a good one; callFailed tells them apart.
    bool replied = false;
    bool callFailed = false;
    bool portalMissing = false;
    std::string handlePath;    // where the portal says the request object lives
    std::string portalSender;  // the portal's unique name: only it may answer
    // Set by the first Response accepted, even a malformed one.
    bool answered = false;
    bool portalGone = false;  // the portal left the bus before answering
    // Stays 2 unless a Response is read in full, so an unreadable answer ends as a cancel.
    std::uint32_t code = 2;
    std::vector<std::filesystem::path> files;
};

// Tells an absent portal or file chooser interface from a call that failed in some other way. The
// listed errors make AskPortal return nothing; any other, such as a timeout, becomes a Cancelled
// answer.
bool MeansNoPortal(const sd_bus_error* error) {
    for (const char* name : {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                             SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_UNKNOWN_METHOD,
                             SD_BUS_ERROR_UNKNOWN_OBJECT}) {
        if (sd_bus_error_has_name(error, name)) return true;
    }
    return false;
}

// Takes the reply to OpenFile, which carries the request's object path and not yet the chosen
// files. On success it fills both handlePath and portalSender, and the loop in AskPortal takes a
// non-empty handlePath as the sign that the portal accepted the request.
int OnPortalReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& exchange = *static_cast<PortalExchange*>(userdata);
    exchange.replied = true;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        exchange.callFailed = true;
        exchange.portalMissing = MeansNoPortal(sd_bus_message_get_error(reply));
        return 0;
    }
    const char* handle = nullptr;
    const char* sender = sd_bus_message_get_sender(reply);
    if (sd_bus_message_read(reply, "o", &handle) < 0 || handle == nullptr || sender == nullptr) {
        exchange.callFailed = true;
        return 0;
    }
    // Both strings point into the message, so they are copied before the callback returns.
    exchange.handlePath = handle;
    exchange.portalSender = sender;
    return 0;
}

// Reads the "uris" entry of a Response's results; false on a malformed message.
bool ReadPortalUris(sd_bus_message* message, std::vector<std::filesystem::path>& files) {
    // Entering a container gives a positive number on success, 0 when nothing is left at this
    // level and a negative number on error. Each one entered must be read to its end and left
    // again before the next entry can be reached.
    if (sd_bus_message_enter_container(message, 'a', "{sv}") <= 0) return false;
    while (true) {
        const int entered = sd_bus_message_enter_container(message, 'e', "sv");
        if (entered < 0) return false;
        if (entered == 0) break;
        const char* key = nullptr;
        if (sd_bus_message_read(message, "s", &key) < 0) return false;
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) < 0) return false;
        // An entry with another key, or a "uris" value that is not an array of strings, is skipped
        // whole and does not fail the message.
        if (std::strcmp(key, "uris") != 0 || contents == nullptr ||
            std::strcmp(contents, "as") != 0) {
            if (sd_bus_message_skip(message, "v") < 0) return false;
        } else {
            if (sd_bus_message_enter_container(message, 'v', "as") <= 0 ||
                sd_bus_message_enter_container(message, 'a', "s") <= 0) {
                return false;
            }
            std::size_t seen = 0;
            const char* uri = nullptr;
            int got = 0;
            while ((got = sd_bus_message_read(message, "s", &uri)) > 0) {
                // Goes on reading instead of breaking out, because sd-bus refuses to leave an
                // array that still has unread elements.
                if (++seen > kMaxPortalUris) continue;
                const std::string_view text(uri);
                if (text.size() > kMaxPortalUriBytes) continue;
                // A URI that yields no path is left out and the others are kept.
                if (auto path = FileUrlToPath(text)) files.push_back(std::move(*path));
            }
            // Leaves the string array, then the variant around it; the dictionary entry itself is
            // left below for both branches.
            if (got < 0 || sd_bus_message_exit_container(message) < 0 ||
                sd_bus_message_exit_container(message) < 0) {
                return false;
            }
        }
        if (sd_bus_message_exit_container(message) < 0) return false;
    }
    return sd_bus_message_exit_container(message) >= 0;
}

// Takes the Response signal holding the user's choice. The match rules name no sender, so the
// check against portalSender here is what ties the signal to the portal. Either path is accepted
// because matches on the expected and the returned path may both be active.
int OnPortalResponse(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& exchange = *static_cast<PortalExchange*>(userdata);
    // The reply to the call comes first; a Response from anyone but the portal is not its.
    if (exchange.answered || !exchange.replied || exchange.callFailed) return 0;
    const char* path = sd_bus_message_get_path(message);
    const char* sender = sd_bus_message_get_sender(message);
    if (path == nullptr || sender == nullptr || exchange.portalSender != sender ||
        (exchange.handlePath != path && exchange.expectedPath != path)) {
        return 0;
    }
    // Set before the body is read, so a malformed answer also ends the wait. Reading goes into
    // locals, so files read before an error do not reach the exchange.
    exchange.answered = true;
    std::uint32_t code = 2;
    std::vector<std::filesystem::path> files;
    if (sd_bus_message_read(message, "u", &code) < 0 || !ReadPortalUris(message, files)) {
        return 0;  // a malformed answer counts as a cancel
    }
    exchange.code = code;
    exchange.files = std::move(files);
    return 0;
}

// Notices the portal leaving the bus: for a portal at ":1.42" the signal carries ":1.42" as the
// name and an empty new owner.
int OnNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& exchange = *static_cast<PortalExchange*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    if (exchange.portalSender == name && (newOwner == nullptr || *newOwner == '\0')) {
        exchange.portalGone = true;
    }
    return 0;
}

// Appends the OpenFile options: the token naming the request, several files, modal, filters.
bool AppendPortalOptions(sd_bus_message* call, const std::string& token,
                         const FileChooserRequest& request) {
    // Containers must be closed in the reverse order of opening. On false the message is left half
    // built, and the caller drops it without sending.
    if (sd_bus_message_open_container(call, 'a', "{sv}") < 0 ||
        sd_bus_message_append(call, "{sv}", "handle_token", "s", token.c_str()) < 0 ||
        sd_bus_message_append(call, "{sv}", "multiple", "b", 1) < 0 ||
        sd_bus_message_append(call, "{sv}", "modal", "b", 1) < 0) {
        return false;
    }
    // Without filters the key is left out altogether. A filter labelled "Images" with the pattern
    // "*.png" is written as ("Images", [(0, "*.png")]).
    if (!request.filters.empty()) {
        if (sd_bus_message_open_container(call, 'e', "sv") < 0 ||
            sd_bus_message_append(call, "s", "filters") < 0 ||
            sd_bus_message_open_container(call, 'v', "a(sa(us))") < 0 ||
            sd_bus_message_open_container(call, 'a', "(sa(us))") < 0) {
            return false;
        }
        for (const auto& filter : request.filters) {
            if (sd_bus_message_open_container(call, 'r', "sa(us)") < 0 ||
                sd_bus_message_append(call, "s", filter.label.c_str()) < 0 ||
                sd_bus_message_open_container(call, 'a', "(us)") < 0) {
                return false;
            }
            for (const auto& pattern : filter.patterns) {
                // 0: a glob, as opposed to a MIME type
                if (sd_bus_message_append(call, "(us)", 0u, pattern.c_str()) < 0) return false;
            }
            // Closes the pattern array, then the structure of this filter.
            if (sd_bus_message_close_container(call) < 0 ||
                sd_bus_message_close_container(call) < 0) {
                return false;
            }
        }
        // Closes the filter list, the variant and the dictionary entry.
        if (sd_bus_message_close_container(call) < 0 || sd_bus_message_close_container(call) < 0 ||
            sd_bus_message_close_container(call) < 0) {
            return false;
        }
    }
    return sd_bus_message_close_container(call) >= 0;
}

}  // namespace

// For ":1.42" and "tarnleaf77_1" this gives
// "/org/freedesktop/portal/desktop/request/1_42/tarnleaf77_1". Dots are replaced because D-Bus
// object paths allow only letters, digits and underscores between slashes; the token is inserted
// unchanged and must already keep to that.
std::string PortalRequestPath(std::string_view uniqueName, std::string_view token) {
    std::string sender(uniqueName.starts_with(':') ? uniqueName.substr(1) : uniqueName);
    std::replace(sender.begin(), sender.end(), '.', '_');
    return "/org/freedesktop/portal/desktop/request/" + sender + "/" + std::string(token);
}

// Blocks the calling thread until the picker ends or `stopping` is seen, so it belongs on a
// worker. Setup failures before the wait return nothing, as does a missing portal; later failures
// return Cancelled.
std::optional<PickerAnswer> AskPortal(const std::string& address, const FileChooserRequest& request,
                                      const std::atomic<bool>& stopping) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return std::nullopt;
    const BusPtr bus(raw);
    const char* unique = nullptr;
    // Being a bus client makes the connection register with the bus, which assigns the unique name
    // that the expected request path is built from.
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0 || sd_bus_get_unique_name(raw, &unique) < 0 || unique == nullptr) {
        return std::nullopt;
    }

    // The counter is shared by all calls in the process, so two requests get different tokens:
    // with process id 77 the first is "tarnleaf77_1", the next "tarnleaf77_2".
    static std::atomic<unsigned> requests{0};
    const std::string token =
        "tarnleaf" + std::to_string(::getpid()) + "_" + std::to_string(++requests);
    // Declared before the slots, so it outlives them: their callbacks hold a pointer to it.
    PortalExchange exchange;
    exchange.expectedPath = PortalRequestPath(unique, token);

    // Listening starts before the call so that a quick answer is not missed.
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(raw, &slot, nullptr, exchange.expectedPath.c_str(), kPortalRequest,
                            "Response", OnPortalResponse, &exchange) < 0) {
        return std::nullopt;
    }
    const SlotPtr expectedMatch(slot);

    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(raw, &rawCall, kPortalService, kPortalObject,
                                       "org.freedesktop.portal.FileChooser", "OpenFile") < 0) {
        return std::nullopt;
    }
    const MessagePtr call(rawCall);
    if (sd_bus_message_append(rawCall, "ss", "", request.title.c_str()) < 0 ||
        !AppendPortalOptions(rawCall, token, request)) {
        return std::nullopt;
    }
    slot = nullptr;
    // Sent without blocking so that the loop below can also watch `stopping`. The timeout covers
    // just this reply, not the time the user takes to choose.
    if (sd_bus_call_async(raw, &slot, rawCall, OnPortalReply, &exchange, kPortalCallTimeoutUsec) <
        0) {
        return std::nullopt;
    }
    const SlotPtr pendingCall(slot);

    SlotPtr handleMatch;
    SlotPtr ownerMatch;
    while (!exchange.answered && !exchange.portalGone &&
           !(exchange.replied && exchange.callFailed) && !stopping.load()) {
        // Remembered before processing so that the two set-up steps below run once, in the pass
        // that brought the reply.
        const bool hadHandle = !exchange.handlePath.empty();
        const int processed = sd_bus_process(raw, nullptr);
        if (processed < 0) break;  // the bus went away
        // A portal that ignores the token answers on the path it returned instead.
        if (!hadHandle && !exchange.handlePath.empty() &&
            exchange.handlePath != exchange.expectedPath) {
            slot = nullptr;
            if (sd_bus_match_signal(raw, &slot, nullptr, exchange.handlePath.c_str(),
                                    kPortalRequest, "Response", OnPortalResponse, &exchange) < 0) {
                break;
            }
            handleMatch.reset(slot);
        }
        // A portal that crashes never answers; its leaving the bus ends the wait instead.
        if (!hadHandle && !exchange.handlePath.empty()) {
            const std::string rule =
                "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                "member='NameOwnerChanged',arg0='" +
                exchange.portalSender + "'";
            slot = nullptr;
            if (sd_bus_add_match(raw, &slot, rule.c_str(), OnNameOwnerChanged, &exchange) < 0) {
                break;
            }
            ownerMatch.reset(slot);
            sd_bus_message* rawOwned = nullptr;
            // Asked after the match is in place: a portal that left between its reply and the
            // match sends no further signal, and this question finds that out. A failed question
            // counts as gone too.
            const int asked = sd_bus_call_method(
                raw, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", nullptr, &rawOwned, "s", exchange.portalSender.c_str());
            const MessagePtr owned(rawOwned);
            int hasOwner = 0;
            if (asked < 0 || sd_bus_message_read(rawOwned, "b", &hasOwner) < 0 || !hasOwner) {
                exchange.portalGone = true;
            }
        }
        // More messages may already be queued, so they are handled before sleeping.
        if (processed > 0) continue;
        // Returns after 200 ms at the latest, which bounds how long a set `stopping` goes
        // unnoticed here. An interrupting signal just starts another round.
        const int waited = sd_bus_wait(raw, kPortalWaitSliceUsec);
        if (waited < 0 && waited != -EINTR) break;
    }

    if (exchange.replied && exchange.portalMissing) return std::nullopt;
    if (!exchange.answered) {
        // The viewer is ending: the portal's dialog goes with it.
        if (stopping.load() && exchange.replied && !exchange.callFailed) {
            // A good reply has filled portalSender and handlePath, which address the open dialog.
            sd_bus_message* rawClose = nullptr;
            if (sd_bus_message_new_method_call(raw, &rawClose, exchange.portalSender.c_str(),
                                               exchange.handlePath.c_str(), kPortalRequest,
                                               "Close") >= 0) {
                const MessagePtr close(rawClose);
                sd_bus_message_set_expect_reply(rawClose, 0);
                // Flushed because the bus is closed on return, and a message still queued would be
                // lost.
                if (sd_bus_send(raw, rawClose, nullptr) >= 0) sd_bus_flush(raw);
            }
        }
        return PickerAnswer{};
    }
    // 1 is the user's cancel, 2 any other end without a choice.
    if (exchange.code != 0 || exchange.files.empty()) return PickerAnswer{};
    // Reached with code 0 and at least one usable path; a choice whose URIs were all dropped has
    // already become a cancel.
    return PickerAnswer{FileChooserResult::Chosen, std::move(exchange.files)};
}

}  // namespace tarnleaf::viewer
