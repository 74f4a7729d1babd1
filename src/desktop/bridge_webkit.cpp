#include "bridge_webkit.h"

#include "actions.h"
#include "bridge_protocol.h"
#include "config.h"
#include "glib_ptr.h"
#include "launcher_badge_dbus.h"
#include "main_thread.h"
#include "notifications_dbus.h"
#include "page_calls.h"
#include "program_files.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

namespace tavori {

namespace {

void answer(WebKitUserMessage* call, GVariant* parameters) {
    webkit_user_message_send_reply(call, webkit_user_message_new(bridge::kReplyMessage, parameters));
}
void answer_json(WebKitUserMessage* call, std::string_view json) { answer(call, bridge_result(json)); }
void answer_error(WebKitUserMessage* call, std::string_view text) { answer(call, bridge_error(text)); }

std::string status_json(const UpdateStatus& status) { return update_status_json(status, config::version); }

// Where a click on a page's notification leads: the window, and the Notification object of the top
// document that made it (by its number there). A frame's numbers name nothing in the top document,
// so its notifications only bring the window forward.
NotificationClick page_click(const BridgeCall& call, const NotificationRequest& request) {
    NotificationClick click;
    click.kind = NotificationClick::Kind::page;
    click.document = call.document;
    if (call.report.top && !click.document.empty()) click.object = request.id;
    return click;
}

}  // namespace

void load_bridge_into_page_process(WebKitWebContext* context) {
    auto directory = program_files_directory(running_program(), kWebExtensionsDirectory,
                                             config::build_extension_directory);
    if (!directory) {
        std::fprintf(stderr, "The page bridge's library is missing: pages cannot reach the program\n");
        return;
    }
    webkit_web_context_set_web_extensions_directory(context, directory->c_str());
    // Outside /usr (the build tree, a mounted AppImage) the sandbox would hide it from the page process.
    webkit_web_context_add_path_to_sandbox(context, directory->c_str(), TRUE);
}

Bridge::Bridge(ProgramActions& program, LauncherBadge& badge, Notifier& notifier)
    : program_(program), badge_(badge), notifier_(notifier) {
    (void)access_.add(builtin_grant());
}

Bridge::~Bridge() {
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
}

void Bridge::install(WebKitWebView* view) {
    view_ = view;
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
}

std::string Bridge::current_status() const {
    return status_json(update_handlers_ && update_handlers_->status ? update_handlers_->status() : UpdateStatus{});
}

// An update check waits for the network on the main loop, one at a time: a call that comes while one
// runs waits for its answer. The answer comes on the GUI thread, which owns the page; the call is
// held until then.
void Bridge::check_for_updates(WebKitUserMessage* call) {
    auto held = std::shared_ptr<WebKitUserMessage>(WEBKIT_USER_MESSAGE(g_object_ref(call)),
                                                   GDeleter<WebKitUserMessage>());
    update_handlers_->check([held](const Result<UpdateStatus>& outcome) {
        expect_main_thread("an update check's answer to the page");
        if (outcome)
            answer_json(held.get(), status_json(*outcome));
        else
            answer_error(held.get(), outcome.error().text);
    });
}

void Bridge::handle_call(WebKitWebView* view, WebKitUserMessage* message) {
    auto call = read_bridge_call(webkit_user_message_get_parameters(message));
    if (!call) {
        answer_error(message, "invalid call");
        return;
    }
    // The name and the caller come first, for the access check; the arguments, only measured so far,
    // are neither copied nor decoded before the caller is admitted.
    if (call->command_length > kMaxCallText) {
        answer_error(message, "Command of " + std::to_string(call->command_length) + " characters not allowed by ACL");
        return;
    }
    // What the page process says of a top document must be what the view shows.
    const char* shown = webkit_web_view_get_uri(view);
    if (!top_call_matches_view(call->report, shown ? shown : "")) {
        answer_error(message, not_allowed_text(call->command));
        return;
    }
    if (Status allowed = access_.check(call->command, caller_from_report(call->report)); !allowed) {
        answer_error(message, allowed.error().text);
        return;
    }
    if (Status bounded = check_arguments_length(call->command, call->arguments_length); !bounded) {
        answer_error(message, bounded.error().text);
        return;
    }
    auto decoded = decode_command(call->command, call->arguments);
    if (!decoded) {
        answer_error(message, decoded.error().text);
        return;
    }
    switch (decoded->kind) {
        case CommandKind::quit:
            answer_json(message, "null");
            program_.quit();
            break;
        case CommandKind::notify:
            // Sent from the main loop; the page hears back before the desktop shows anything.
            notifier_.show(decoded->notification, page_click(*call, decoded->notification));
            answer_json(message, "null");
            break;
        case CommandKind::is_permission_granted: answer_json(message, "true"); break;
        case CommandKind::request_permission: answer_json(message, "\"granted\""); break;
        case CommandKind::update_status: answer_json(message, current_status()); break;
        case CommandKind::check_for_updates:
            if (update_handlers_ && update_handlers_->check)
                check_for_updates(message);
            else
                answer_json(message, current_status());
            break;
        case CommandKind::set_badge:
            badge_.show(decoded->badge);
            answer_json(message, "null");
            break;
        case CommandKind::finish_update:
            if (update_handlers_ && update_handlers_->finish) update_handlers_->finish();
            answer_json(message, "null");
            break;
    }
}

gboolean Bridge::on_user_message(WebKitWebView* view, WebKitUserMessage* message, Bridge* self) {
    if (g_strcmp0(webkit_user_message_get_name(message), bridge::kCallMessage) != 0) return FALSE;
    self->handle_call(view, message);
    return TRUE;
}



}  // namespace tavori
