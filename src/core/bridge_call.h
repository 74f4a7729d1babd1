// A page's call as the program receives it from the page process, before anything is decided.
#pragma once

#include "access.h"
#include "glib_ptr.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavori {

// The page process is not trusted with the decision, only with the delivery: whatever it hands over
// is measured here, and every member that is missing, of another type or too long counts as absent.
struct BridgeCall {
    // Views into the message's own strings (held below): nothing of the command or its arguments is
    // copied before the caller is admitted.
    std::string_view command;
    std::string_view arguments;
    GPtr<GVariant> command_value;
    GPtr<GVariant> arguments_value;
    // In characters as the page counts them (UTF-16 code units): the larger of the text's own length
    // and the size the bridge's world reported for a text it did not send.
    std::size_t command_length = 0;
    std::size_t arguments_length = 0;
    CallReport report;
    std::string document;  // the sending document's key; empty when there was none that fits
};

// Nothing when the parameters are not a dictionary (a{sv}).
std::optional<BridgeCall> read_bridge_call(GVariant* parameters);

// The answer's parameters (floating): the JSON text of a result, or an error text.
GVariant* bridge_result(std::string_view json);
GVariant* bridge_error(std::string_view text);

}  // namespace tavori
