#include "bridge_call.h"

#include "bridge_protocol.h"
#include "utf8.h"

#include <algorithm>

namespace tavori {

namespace {

// The bridge's key for a document is a few random words; anything longer is not one.
constexpr std::size_t kMaxDocumentKey = 64;

// A string member, as a view into the value that holds it; `holder` keeps that value alive.
std::optional<std::string_view> text_member(GVariant* dictionary, const char* name, GPtr<GVariant>& holder) {
    holder = adopt(g_variant_lookup_value(dictionary, name, G_VARIANT_TYPE_STRING));
    if (!holder) return std::nullopt;
    gsize size = 0;
    const char* text = g_variant_get_string(holder.get(), &size);
    return std::string_view(text, size);
}

std::size_t size_member(GVariant* dictionary, const char* name) {
    guint64 size = 0;
    if (!g_variant_lookup(dictionary, name, "t", &size)) return 0;
    return static_cast<std::size_t>(std::min<guint64>(size, SIZE_MAX));
}

// A text of the report: absent when it is longer than any call may carry.
std::optional<std::string> report_text(GVariant* dictionary, const char* name) {
    GPtr<GVariant> holder;
    auto text = text_member(dictionary, name, holder);
    if (!text || utf16_length(*text) > kMaxCallText) return std::nullopt;
    return std::string(*text);
}

GVariant* reply(bool ok, std::string_view text) {
    // A string of the message must be text; the answers are, but an error text may quote the page.
    std::string owned = is_utf8(text) ? std::string(text) : text_from_bytes(text);
    return g_variant_new(bridge::kReplyType, ok, owned.c_str());
}

}  // namespace

std::optional<BridgeCall> read_bridge_call(GVariant* parameters) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
    BridgeCall call;
    call.command = text_member(parameters, bridge::kCommand, call.command_value).value_or(std::string_view());
    call.command_length = std::max(utf16_length(call.command), size_member(parameters, bridge::kCommandSize));
    call.arguments = text_member(parameters, bridge::kArguments, call.arguments_value).value_or(std::string_view());
    call.arguments_length = std::max(utf16_length(call.arguments), size_member(parameters, bridge::kArgumentsSize));
    gboolean top = FALSE;
    call.report.top = g_variant_lookup(parameters, bridge::kTop, "b", &top) && top;
    call.report.origin = report_text(parameters, bridge::kOrigin).value_or("");
    call.report.document_origin = report_text(parameters, bridge::kDocumentOrigin);
    call.report.url = report_text(parameters, bridge::kUrl).value_or("");
    GPtr<GVariant> holder;
    auto document = text_member(parameters, bridge::kDocument, holder);
    if (document && document->size() <= kMaxDocumentKey) call.document = std::string(*document);
    return call;
}

GVariant* bridge_result(std::string_view json) { return reply(true, json); }
GVariant* bridge_error(std::string_view text) { return reply(false, text); }

}  // namespace tavori
