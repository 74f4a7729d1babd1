#include "bridge_webkit.h"

#include "actions.h"
#include "commands.h"
#include "config.h"
#include "glib_ptr.h"
#include "main_thread.h"
#include "notifications_dbus.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>

namespace tavori {

AccessTable& access_table() {
    static AccessTable* table = [] {
        auto* t = new AccessTable;
        (void)t->add(builtin_grant());
        return t;
    }();
    return *table;
}

namespace {

// The bridge's key for a document is a few random words; anything longer is not one.
constexpr std::size_t kMaxDocumentKey = 64;

std::string value_string(JSCValue* value) {
    if (!jsc_value_is_string(value)) return {};
    return adopt(jsc_value_to_string(value)).get();
}

// A string's length as the engine counts it, without copying the string out of the engine; 0 for
// anything that is not a string.
std::size_t string_length(JSCValue* value) {
    if (!jsc_value_is_string(value)) return 0;
    auto length_of = adopt(jsc_context_evaluate(jsc_value_get_context(value), "(s) => s.length", -1));
    auto length = adopt(jsc_value_function_call(length_of.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
    double n = length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

GPtr<JSCValue> property(JSCValue* object, const char* name) {
    return adopt(jsc_value_object_get_property(object, name));
}

// A member that the bridge's world reported as a size; 0 when absent.
std::size_t property_size(JSCValue* object, const char* name) {
    auto value = property(object, name);
    double n = jsc_value_is_number(value.get()) ? jsc_value_to_double(value.get()) : 0;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// A member that the bridge's world reported as text, when it is a string of at most kMaxCallText.
std::optional<std::string> property_text(JSCValue* object, const char* name) {
    auto value = property(object, name);
    if (!jsc_value_is_string(value.get()) || string_length(value.get()) > kMaxCallText) return std::nullopt;
    return value_string(value.get());
}

bool property_bool(JSCValue* object, const char* name) {
    auto value = property(object, name);
    return jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
}

void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
    auto value = adopt(jsc_value_new_string(context, json.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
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

// An update check waits for the network, so it runs off the GUI thread; the promise is settled back
// on the GUI thread, which owns the page. The reply and its context are held until then.
void check_off_the_gui_thread(WebKitScriptMessageReply* reply, JSCContext* context) {
    auto held_reply = std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                                GDeleter<WebKitScriptMessageReply>());
    auto held_context = std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(context)), GDeleter<JSCContext>());
    run_off_main(update_handlers()->check, [held_reply, held_context](Result<UpdateStatus> outcome) {
        if (outcome)
            answer(held_reply.get(), held_context.get(), status_json(*outcome));
        else
            webkit_script_message_reply_return_error_message(held_reply.get(), outcome.error().text.c_str());
    });
}

// Where a click on a page's notification leads: the window, and the Notification object of the top
// document that made it (by its number there). A frame's numbers name nothing in the top document,
// so its notifications only bring the window forward.
NotificationClick page_click(JSCValue* message, bool top, const NotificationRequest& request) {
    NotificationClick click;
    click.kind = NotificationClick::Kind::page;
    // The key comes from the bridge's own world, which no page reaches: it needs no measuring first.
    click.document = value_string(property(message, "doc").get());
    if (click.document.size() > kMaxDocumentKey) click.document.clear();
    if (top && !click.document.empty()) click.object = request.id;
    return click;
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    if (!jsc_value_is_object(message)) {
        webkit_script_message_reply_return_error_message(reply, "invalid call");
        return TRUE;
    }
    // Nothing large is copied out of the engine before the call is admitted. The bridge's world
    // sends neither a command name nor arguments longer than kMaxCallText, only their lengths;
    // what does arrive is measured where it lies. The name and the caller's address come first,
    // for the access check; the arguments are not even measured before the caller is admitted.
    auto command_value = property(message, "cmd");
    std::size_t command_length = std::max(string_length(command_value.get()), property_size(message, "cmdSize"));
    if (command_length > kMaxCallText) {
        std::string text = "Command of " + std::to_string(command_length) + " characters not allowed by ACL";
        webkit_script_message_reply_return_error_message(reply, text.c_str());
        return TRUE;
    }
    std::string command = value_string(command_value.get());
    const bool top = property_bool(message, "top");
    CallReport report{top, property_text(message, "origin").value_or(""), property_text(message, "documentOrigin"),
                      property_text(message, "url").value_or("")};
    Caller caller = caller_from_report(report);

    if (Status allowed = access_table().check(command, caller); !allowed) {
        webkit_script_message_reply_return_error_message(reply, allowed.error().text.c_str());
        return TRUE;
    }
    auto args_value = property(message, "args");
    std::size_t args_length = std::max(string_length(args_value.get()), property_size(message, "argsSize"));
    Status bounded = check_arguments_length(command, args_length);
    std::string args = bounded ? value_string(args_value.get()) : std::string();
    if (!bounded) {
        webkit_script_message_reply_return_error_message(reply, bounded.error().text.c_str());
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
            answer(reply, context, "null");
            request_quit();
            break;
        case CommandKind::notify:
            // Handed to a worker; the page hears back before the desktop shows anything.
            show_notification(decoded->notification, page_click(message, top, decoded->notification));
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
    g_signal_connect(manager, "script-message-with-reply-received::tavori", G_CALLBACK(on_call), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tavori", kBridgeWorld);
}

}  // namespace tavori
