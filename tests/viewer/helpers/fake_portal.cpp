// A stand-in for the desktop portal's file chooser on a private session bus.
//   fake_portal <bus address> <record file> chosen [uris...]   answer with these URIs
//   fake_portal <bus address> <record file> cancel             answer as a user's cancel
//   fake_portal <bus address> <record file> silent             never answer
// The record file gets one line per thing the picker was asked ("title=", "token=",
// "multiple=", "modal=", "filter=", "pattern=<type>:<glob>") and "closed" when the request is
// closed. "ready" on standard output once the portal's name is owned.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One instance, made in main, is the userdata of both objects on the bus, so all handlers share
// its record file and answer mode.
struct Portal {
    sd_bus* bus = nullptr;
    FILE* record = nullptr;
    std::string mode;
    std::vector<std::string> uris;
};

void Record(Portal& portal, const std::string& line) {
    std::fprintf(portal.record, "%s\n", line.c_str());
    // Flushed line by line, so a test can read the record while this process is still running.
    std::fflush(portal.record);
}

int OnClose(sd_bus_message* message, void* userdata, sd_bus_error*) {
    Record(*static_cast<Portal*>(userdata), "closed");
    return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable kRequestVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", OnClose, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Reads the variant from the outside in: an array of filters, each a label with an array of type
// and glob pairs. Every container entered must be left again in reverse order, or the caller's
// next read starts in the wrong place. Returns a negative value when the message does not fit.
int ReadFilters(Portal& portal, sd_bus_message* message) {
    int r = sd_bus_message_enter_container(message, 'v', "a(sa(us))");
    if (r <= 0) return -1;
    if (sd_bus_message_enter_container(message, 'a', "(sa(us))") <= 0) return -1;
    while ((r = sd_bus_message_enter_container(message, 'r', "sa(us)")) > 0) {
        const char* label = nullptr;
        if (sd_bus_message_read(message, "s", &label) < 0) return -1;
        Record(portal, std::string("filter=") + label);
        if (sd_bus_message_enter_container(message, 'a', "(us)") <= 0) return -1;
        std::uint32_t type = 0;
        const char* glob = nullptr;
        while ((r = sd_bus_message_read(message, "(us)", &type, &glob)) > 0) {
            Record(portal, "pattern=" + std::to_string(type) + ":" + glob);
        }
        // The loop ends with 0 at the end of the patterns and below 0 on an error. The two exits
        // leave the pattern array and then the filter's struct, so the next round starts at the
        // next filter.
        if (r < 0 || sd_bus_message_exit_container(message) < 0 ||
            sd_bus_message_exit_container(message) < 0) {
            return -1;
        }
    }
    if (r < 0) return -1;
    if (sd_bus_message_exit_container(message) < 0) return -1;
    return sd_bus_message_exit_container(message);
}

// Records the options, registers the request object, replies with its path and, unless silent,
// sends the Response signal. The object is there before the reply goes out, so a caller that
// closes the request at once finds it.
int OnOpenFile(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& portal = *static_cast<Portal*>(userdata);
    const char* parent = nullptr;
    const char* title = nullptr;
    if (sd_bus_message_read(message, "ss", &parent, &title) < 0) return -EINVAL;
    Record(portal, std::string("title=") + title);
    std::string token;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") <= 0) return -EINVAL;
    int r = 0;
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(message, "s", &key) < 0) return -EINVAL;
        const std::string name(key);
        if (name == "handle_token") {
            const char* value = nullptr;
            if (sd_bus_message_read(message, "v", "s", &value) < 0) return -EINVAL;
            token = value;
            Record(portal, "token=" + token);
        } else if (name == "multiple" || name == "modal") {
            int value = 0;
            if (sd_bus_message_read(message, "v", "b", &value) < 0) return -EINVAL;
            Record(portal, name + "=" + (value ? "true" : "false"));
        } else if (name == "filters") {
            if (ReadFilters(portal, message) < 0) return -EINVAL;
        } else {
            Record(portal, "other=" + name);
            // The value must still be consumed, or leaving the entry below would fail with unread
            // data.
            if (sd_bus_message_skip(message, "v") < 0) return -EINVAL;
        }
        if (sd_bus_message_exit_container(message) < 0) return -EINVAL;
    }
    if (r < 0 || sd_bus_message_exit_container(message) < 0) return -EINVAL;

    // The request object lives where the caller can work out in advance.
    std::string sender(sd_bus_message_get_sender(message) + 1);
    // The leading colon is already cut off, so a sender ":1.42" becomes "1_42" and, with the token
    // "t", the path ends in request/1_42/t.
    std::replace(sender.begin(), sender.end(), '.', '_');
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    if (sd_bus_add_object_vtable(portal.bus, nullptr, path.c_str(),
                                 "org.freedesktop.portal.Request", kRequestVtable, &portal) < 0) {
        return -EINVAL;
    }
    r = sd_bus_reply_method_return(message, "o", path.c_str());
    if (r < 0 || portal.mode == "silent") return r;

    sd_bus_message* signal = nullptr;
    if (sd_bus_message_new_signal(portal.bus, &signal, path.c_str(),
                                  "org.freedesktop.portal.Request", "Response") < 0) {
        return -EINVAL;
    }
    const bool chosen = portal.mode == "chosen";
    // Addressed to the caller alone instead of being broadcast on the bus.
    r = sd_bus_message_set_destination(signal, sd_bus_message_get_sender(message));
    // Response code 0 goes with the chosen files and 1 with a cancel. Any mode other than "chosen"
    // and "silent" ends up here as a cancel, with an empty result dictionary.
    if (r >= 0) r = sd_bus_message_append(signal, "u", chosen ? 0u : 1u);
    if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "{sv}");
    if (r >= 0 && chosen) {
        r = sd_bus_message_open_container(signal, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(signal, "s", "uris");
        if (r >= 0) r = sd_bus_message_open_container(signal, 'v', "as");
        if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "s");
        // After the first failure r stays negative and the remaining steps are passed over, so one
        // check at the end covers them all.
        for (const auto& uri : portal.uris) {
            if (r >= 0) r = sd_bus_message_append(signal, "s", uri.c_str());
        }
        // Closes the string array, the variant and the dictionary entry, in that order; the
        // dictionary itself is closed below for both answers.
        for (int i = 0; i < 3 && r >= 0; ++i)
            r = sd_bus_message_close_container(signal);
    }
    if (r >= 0) r = sd_bus_message_close_container(signal);
    if (r >= 0) r = sd_bus_send(portal.bus, signal, nullptr);
    sd_bus_message_unref(signal);
    // A positive result tells sd-bus that the call has been handled.
    return r < 0 ? r : 1;
}

const sd_bus_vtable kChooserVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", OnOpenFile, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: fake_portal <address> <record> <mode> [uris...]\n");
        return 2;
    }
    Portal portal;
    portal.mode = argv[3];
    // With exactly four arguments this range is empty and the list has no URIs.
    portal.uris.assign(argv + 4, argv + argc);
    portal.record = std::fopen(argv[2], "w");
    if (portal.record == nullptr) return 1;
    // Marking the connection as a bus client makes sd-bus introduce itself to the bus daemon,
    // which gives it the unique name it needs before it can request another.
    if (sd_bus_new(&portal.bus) < 0 || sd_bus_set_address(portal.bus, argv[1]) < 0 ||
        sd_bus_set_bus_client(portal.bus, 1) < 0 || sd_bus_start(portal.bus) < 0) {
        return 1;
    }
    // The object is registered before the name is requested, so a client that sees the name can
    // call OpenFile right away.
    if (sd_bus_add_object_vtable(portal.bus, nullptr, "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.portal.FileChooser", kChooserVtable,
                                 &portal) < 0 ||
        sd_bus_request_name(portal.bus, "org.freedesktop.portal.Desktop", 0) < 0) {
        return 1;
    }
    std::printf("ready\n");
    // Standard output to a pipe is buffered in full; without the flush a test waiting for this
    // line would not see it.
    std::fflush(stdout);
    // Runs until the test ends it.
    while (true) {
        const int r = sd_bus_process(portal.bus, nullptr);
        if (r < 0) break;
        // More messages may already be queued, so waiting starts only once there is nothing left
        // to process.
        if (r > 0) continue;
        if (sd_bus_wait(portal.bus, UINT64_MAX) < 0) break;
    }
    sd_bus_flush_close_unref(portal.bus);
    std::fclose(portal.record);
    return 0;
}
