#include "downloads_webkit.h"

#include "downloads.h"
#include "glib_ptr.h"
#include "file_writer.h"
#include "notifications_dbus.h"

#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavori {

namespace {

struct Download {
    Notifier* notifier = nullptr;  // the application's, which outlives the web context's signals
    std::string name;         // the file name in the download folder, once chosen
    std::string path;         // the file reserved for it; empty until then
    std::string reason;       // why it failed, when the program itself stopped it: English, for the log
    std::string shown_reason; // the same in the user's language, for the notification
    bool failed = false;
};

void notify(Notifier* notifier, const char* title, std::string body, NotificationClick click = {}) {
    NotificationRequest request;
    request.title = _(title);
    request.body = std::move(body);
    notifier->show(request, std::move(click));
}

// The name a download goes by before it has a file: the server's suggestion, or the address's last
// part, made safe the same way.
std::string provisional_name(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (response)
        if (const char* suggested = webkit_uri_response_get_suggested_filename(response); suggested && *suggested)
            return safe_download_name(suggested);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string_view address = uri ? uri : "";
    address = address.substr(0, address.find_first_of("?#"));
    return safe_download_name(address);
}

// Creates the file under a free name, so that nothing else takes the name between the choice and
// the engine's write; the engine then writes over this empty file of ours and nothing else.
Status reserve(const std::string& folder, const std::string& suggested, Download& state) {
    if (auto made = make_directories(folder); !made) return made;
    const std::string name = safe_download_name(suggested);
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto free = free_download_name(name, [&](const std::string& candidate) {
            std::error_code ignored;
            return std::filesystem::exists(std::filesystem::symlink_status(folder + "/" + candidate, ignored));
        });
        if (!free) return Error{N_("every numbered name is taken")};
        const std::string path = folder + "/" + *free;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            close(fd);
            state.name = *free;
            state.path = path;
            return {};
        }
        if (errno != EEXIST) return Error{std::string(std::strerror(errno))};
    }
    return Error{N_("the download folder keeps changing")};
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, Download* state) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    if (status >= 400) {
        // An error page is not the file the user asked for.
        state->name = provisional_name(download);
        state->reason = fill("the server answered %s", {std::to_string(status)});
        state->shown_reason = fill(_("the server answered %s"), {std::to_string(status)});
        webkit_download_cancel(download);
        return TRUE;
    }
    auto folder = user_download_directory();
    Status reserved = folder ? reserve(*folder, suggested ? suggested : "", *state)
                             : Status(Error{N_("Failed to find home directory")});
    if (!reserved) {
        state->name = safe_download_name(suggested ? suggested : "");
        // The program's own reasons are marked texts; the system's (strerror) come in its language.
        state->reason = reserved.error().text;
        state->shown_reason = _(state->reason.c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    GError* error = nullptr;
    auto uri = adopt(g_filename_to_uri(state->path.c_str(), nullptr, &error));
    if (!uri) {
        state->reason = take_error_text(error);
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_allow_overwrite(download, TRUE);  // over the file reserved above only
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, Download* state) {
    state->failed = true;
    if (state->name.empty()) state->name = provisional_name(download);
    std::string reason = !state->reason.empty() ? state->reason : error ? error->message : "";
    std::string shown_reason = !state->shown_reason.empty() ? state->shown_reason : reason;
    // The empty file reserved for it would look like a finished download.
    if (!state->path.empty()) {
        struct stat info{};
        if (lstat(state->path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
            unlink(state->path.c_str());
    }
    std::cerr << "Couldn't download " << state->name << ": " << reason << '\n';
    notify(state->notifier, kDownloadFailedTitle, download_failed_body(state->name, shown_reason));
}

void on_finished(WebKitDownload*, Download* state) {
    if (state->failed) return;  // the engine also ends a failed download this way
    // A click shows the file where it landed.
    NotificationClick click;
    click.kind = NotificationClick::Kind::show_file;
    click.file = state->path;
    notify(state->notifier, kDownloadCompleteTitle, state->name, std::move(click));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, Notifier* notifier) {
    auto* state = new Download{};
    state->notifier = notifier;
    g_object_set_data_full(G_OBJECT(download), "tavori-download", state,
                           [](gpointer data) { delete static_cast<Download*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

void save_downloads(WebKitWebContext* context, Notifier& notifier) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &notifier);
}

}  // namespace tavori
