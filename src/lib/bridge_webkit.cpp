/*
 * Answers the calls that reach the program through WebKit's "tavori" script message handler.
 * on_call reads the command, its arguments and the sender from the message, puts the sender
 * through the access table, decodes the command and settles the reply, with JSON text or an error
 * message. Update commands go to the handlers stored by set_update_handlers and fall back to a
 * default status while there are none. An update check is the one call whose reply outlives
 * on_call: a worker runs it and the reply is settled later on the GUI thread.
 */
#include "bridge.h"

#include "app.h"
#include "commands.h"
#include "config.h"
#include "main_thread.h"
#include "navigation.h"
#include "notifications.h"

#include <webkit2/webkit2.h>

namespace tavori {

// Every caller gets the same table, so a grant added through this reference counts in on_call's
// check. It is built on first use with the built-in grant already in it and is never destroyed, so
// it stays usable while other statics are torn down at exit.
AccessTable& access_table() {
    static AccessTable* table = [] {
        auto* t = new AccessTable;
        (void)t->add(builtin_grant());
        return t;
    }();
    return *table;
}

// An address that does not parse leaves url empty, and such a caller is never local. For example,
// a kAssetScheme address gives local = true with top set, but local = false when a frame reports
// it.
Caller caller_from_report(bool top, std::string_view url) {
    Caller caller{std::string(kMainWindow), false, parse_url(url)};
    // Only the top document can be one of our own pages; a frame is always judged by its origin.
    if (top && caller.url && caller.url->scheme == kAssetScheme) caller.local = true;
    return caller;
}

namespace {

// A missing or non-string member reads as "", so on_call needs no separate test for absent
// members. The property comes back as a new reference, released here once its text is copied.
std::string property_string(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string out;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    }
    g_object_unref(value);
    return out;
}

// Only a real boolean counts: a missing member, the number 1 or the string "true" all read as
// false.
bool property_bool(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    bool out = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    g_object_unref(value);
    return out;
}

// The promise resolves with a string holding JSON, not with the parsed value. Hence "null" is sent
// as four letters and "\"granted\"" carries its own quotes.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
    JSCValue* value = jsc_value_new_string(context, json.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

std::optional<UpdateHandlers>& update_handlers() {
    static std::optional<UpdateHandlers> handlers;
    return handlers;
}

std::string status_json(const UpdateStatus& status) { return update_status_json(status, config::version); }

std::string current_status() {
    auto& handlers = update_handlers();
    return status_json(handlers && handlers->status ? handlers->status() : UpdateStatus{});
}

// An update check waits for the network, so it runs on a worker of the task runner; the promise is
// settled back on the GUI thread, which owns the page.
void check_off_the_gui_thread(WebKitScriptMessageReply* reply, JSCContext* context) {
    // Pending holds its own references to the reply and the context, because on_call returns
    // before the check ends. The check function is copied, so replacing the handlers meanwhile
    // does not affect a running check. on_call has already made sure that it is set.
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        std::function<Result<UpdateStatus>()> check;
    };
    auto* pending = new Pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)),
                                update_handlers()->check};
    auto* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    // No destroy function is given: the task ends while the posted closure still needs pending, so
    // that closure deletes it.
    g_task_set_task_data(task, pending, nullptr);
    g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
        auto* pending = static_cast<Pending*>(data);
        Result<UpdateStatus> outcome = pending->check();
        post_to_main([pending, outcome = std::move(outcome)] {
            if (outcome)
                answer(pending->reply, pending->context, status_json(*outcome));
            else
                webkit_script_message_reply_return_error_message(pending->reply, outcome.error().text.c_str());
            webkit_script_message_reply_unref(pending->reply);
            g_object_unref(pending->context);
            delete pending;
        });
    });
    g_object_unref(task);
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    if (!jsc_value_is_object(message)) {
        webkit_script_message_reply_return_error_message(reply, "invalid call");
        return TRUE;
    }
    std::string command = property_string(message, "cmd");
    std::string args = property_string(message, "args");
    Caller caller = caller_from_report(property_bool(message, "top"), property_string(message, "url"));

    // Access is checked before decoding, so a refused caller's arguments are never parsed. From
    // here on each path settles the reply once, and TRUE tells WebKit that the message was
    // handled.
    if (Status allowed = access_table().check(command, caller); !allowed) {
        webkit_script_message_reply_return_error_message(reply, allowed.error().text.c_str());
        return TRUE;
    }
    auto decoded = decode_command(command, args);
    if (!decoded) {
        webkit_script_message_reply_return_error_message(reply, decoded.error().text.c_str());
        return TRUE;
    }
    JSCContext* context = jsc_value_get_context(message);
    switch (decoded->kind) {
        case CommandKind::quit:
            // The answer goes out before the quit is requested, while the page is still there to
            // receive it.
            answer(reply, context, "null");
            request_quit();
            break;
        case CommandKind::notify:
            // Handed to a worker; the page hears back before the desktop shows anything.
            show_notification(decoded->notification);
            answer(reply, context, "null");
            break;
        case CommandKind::is_permission_granted: answer(reply, context, "true"); break;
        case CommandKind::request_permission: answer(reply, context, "\"granted\""); break;
        case CommandKind::update_status: answer(reply, context, current_status()); break;
        case CommandKind::check_for_updates:
            if (update_handlers() && update_handlers()->check)
                check_off_the_gui_thread(reply, context);
            else
                answer(reply, context, current_status());
            break;
        case CommandKind::finish_update:
            if (update_handlers() && update_handlers()->finish) update_handlers()->finish();
            answer(reply, context, "null");
            break;
    }
    return TRUE;
}

}  // namespace

void set_update_handlers(UpdateHandlers handlers) { update_handlers() = std::move(handlers); }

void install_bridge(WebKitUserContentManager* manager) {
    // The signal is connected before the handler is registered, so no early message is missed. The
    // detail after "::" must equal the registered name.
    g_signal_connect(manager, "script-message-with-reply-received::tavori", G_CALLBACK(on_call), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tavori", kBridgeWorld);
}

}  // namespace tavori
