// The page bridge's half in the page process. The bridge's script world (bridge_world.js) picks up a
// page's call and names its sender from what the engine says; this library hands each call to the
// program as a message and settles the world's promise with the answer. It decides nothing: the
// program checks every call. Carrying calls this way keeps a second script engine out of the
// program's own process, which a script message handler would start there to read each message. It
// also answers the program's one question about the page's frames.
#include "bridge_protocol.h"
#include "glib_ptr.h"

#include <webkit2/webkit-web-extension.h>

#include <cmath>
#include <memory>
#include <set>

namespace {

using tavori::adopt;
using tavori::GPtr;
namespace bridge = tavori::bridge;

WebKitWebExtension* the_extension = nullptr;

// Numbers beyond this are not sizes a page could have measured.
constexpr double kLargestSize = 9007199254740992.0;  // 2^53

// The promise's two ends, held until the program answers.
struct Waiting {
    GPtr<JSCValue> resolve;
    GPtr<JSCValue> reject;
};

void settle(JSCValue* function, const char* text) {
    auto value = adopt(jsc_value_new_string(jsc_value_get_context(function), text));
    auto ignored = adopt(jsc_value_function_call(function, JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
    GError* error = nullptr;
    auto answer = adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error));
    if (!answer) {
        settle(waiting->reject.get(), tavori::take_error_text(error).c_str());
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(answer.get());
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kReplyType))) {
        settle(waiting->reject.get(), "invalid answer");
        return;
    }
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &text);
    settle(ok ? waiting->resolve.get() : waiting->reject.get(), text);
}

// Copies one member of the call, by the types the program reads: anything else is left out.
void add_member(GVariantBuilder* members, JSCValue* call, const char* name) {
    auto value = adopt(jsc_value_object_get_property(call, name));
    GVariant* item = nullptr;
    if (jsc_value_is_string(value.get())) {
        auto text = adopt(jsc_value_to_string(value.get()));
        // A message's strings must be UTF-8; the engine's conversion already makes them so.
        if (!g_utf8_validate(text.get(), -1, nullptr)) text = adopt(g_utf8_make_valid(text.get(), -1));
        item = g_variant_new_string(text.get());
    } else if (jsc_value_is_boolean(value.get())) {
        item = g_variant_new_boolean(jsc_value_to_boolean(value.get()));
    } else if (jsc_value_is_number(value.get())) {
        double size = jsc_value_to_double(value.get());
        if (!(size >= 0)) return;  // also NaN
        item = g_variant_new_uint64(static_cast<guint64>(std::fmin(std::floor(size), kLargestSize)));
    }
    if (item) g_variant_builder_add(members, "{sv}", name, item);
}

// send(call, resolve, reject), in the bridge's world of the top document.
void send(JSCValue* call, JSCValue* resolve, JSCValue* reject, gpointer page_id) {
    JSCContext* context = jsc_value_get_context(call);
    WebKitWebPage* page = webkit_web_extension_get_page(the_extension, GPOINTER_TO_UINT(page_id));
    if (!page || !jsc_value_is_object(call) || !jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) {
        jsc_context_throw(context, "invalid call");
        return;
    }
    GVariantBuilder members;
    g_variant_builder_init(&members, G_VARIANT_TYPE_VARDICT);
    for (const char* name : {bridge::kTop, bridge::kOrigin, bridge::kDocumentOrigin, bridge::kUrl, bridge::kDocument,
                             bridge::kCommand, bridge::kCommandSize, bridge::kArguments, bridge::kArgumentsSize})
        add_member(&members, call, name);
    auto* waiting = new Waiting{adopt(JSC_VALUE(g_object_ref(resolve))), adopt(JSC_VALUE(g_object_ref(reject)))};
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(bridge::kCallMessage, g_variant_builder_end(&members)), nullptr, on_answer,
        waiting);
}

// Every frame with a document of its own, the top one too, until it goes. A frame that never loaded
// one (still on its first, empty document) is reached through its parent's.
std::set<WebKitFrame*>& documents() {
    static std::set<WebKitFrame*> frames;
    return frames;
}

void forget_frame(gpointer, GObject* frame) { documents().erase(reinterpret_cast<WebKitFrame*>(frame)); }

// Run in the bridge's world, where the page's own scripts cannot reach what it calls: whether a frame,
// object or embed in this document, or in a document inside it that the world may read, has the
// address for its source. The element's property gives the address resolved, as the engine asked
// about it.
constexpr const char* kHoldsSource = R"((url) => {
  const holds = (doc) => {
    if (!doc) return false;
    for (const element of doc.querySelectorAll('iframe, frame, object, embed')) {
      if ((element.localName === 'object' ? element.data : element.src) === url) return true;
      if ('contentDocument' in element && holds(element.contentDocument)) return true;
    }
    return false;
  };
  return holds(document);
})";

bool frame_has_source(WebKitFrame* frame, WebKitScriptWorld* world, const char* url) {
    auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto function = adopt(jsc_context_evaluate(context.get(), kHoldsSource, -1));
    if (!jsc_value_is_function(function.get())) return false;
    auto answer = adopt(jsc_value_function_call(function.get(), G_TYPE_STRING, url, G_TYPE_NONE));
    return jsc_value_is_boolean(answer.get()) && jsc_value_to_boolean(answer.get());
}

// The program cannot tell from the engine whose navigation it refused. A frame that has the address
// for its source was loading it: that is a frame's navigation, and the program opens no browser for it.
gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, WebKitScriptWorld* world) {
    if (g_strcmp0(webkit_user_message_get_name(message), bridge::kFrameSourceMessage) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    bool holds = false;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::kFrameSourceType))) {
        const char* url = nullptr;
        g_variant_get(parameters, "(&s)", &url);
        for (WebKitFrame* frame : documents())
            if ((holds = frame_has_source(frame, world, url))) break;
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(bridge::kFrameSourceMessage,
                                                                    g_variant_new("(b)", holds)));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, WebKitScriptWorld* world) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), world);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (documents().insert(frame).second) g_object_weak_ref(G_OBJECT(frame), forget_frame, nullptr);
    // The bridge's world runs in the top document only.
    if (!webkit_frame_is_main_frame(frame)) return;
    auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto function = adopt(jsc_value_new_function(context.get(), bridge::kSendFunction, G_CALLBACK(send),
                                                 GUINT_TO_POINTER(webkit_web_page_get_id(page)), nullptr,
                                                 G_TYPE_NONE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    jsc_context_set_value(context.get(), bridge::kSendFunction, function.get());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    the_extension = extension;
    // The world lives as long as the page process; the user scripts the program adds to the world of
    // this name run in the same one.
    WebKitScriptWorld* world = webkit_script_world_new_with_name(bridge::kWorld);
    g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), world);
}
