// Texts that the embedded page and the page scripts show. xgettext reads neither the HTML nor the
// scripts, so their texts are marked here, and each file gets its translations put in before the
// engine sees it. In English the file goes out byte for byte as it is written.
#pragma once

#include <string>
#include <string_view>

namespace tavori {

// A text as a file writes it (source, quotes and escapes included) and the marked English text.
struct EmbeddedText {
    std::string_view source;
    const char* text;
};

// The no-service page (page/index.html) in the user's language: its sentence, and its lang
// attribute naming the catalogue's language.
std::string localized_no_service_page(std::string_view html);

// The reconnect script (scripts/reconnect.js) with its note in the user's language.
std::string localized_reconnect_script(std::string_view script);

// What the two above replace, for the test that keeps them in step with the files.
extern const EmbeddedText kNoServicePageTexts[1];
extern const EmbeddedText kReconnectScriptTexts[1];

}  // namespace tavori
