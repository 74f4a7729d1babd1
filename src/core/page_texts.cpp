/*
 * Puts translations into the embedded page and script by plain text replacement.
 * put_translations() looks up each marked text and swaps its source spelling for the translation,
 * encoded by the caller's function for the place it lands in: HTML content or a JavaScript string
 * literal. A text whose translation equals the English is skipped, so without a translation the
 * file comes out unchanged.
 */
#include "page_texts.h"

#include "certificate_page.h"
#include "i18n.h"
#include "reconnect.h"
#include "url.h"

#include <algorithm>
#include <span>

namespace tavori {

namespace {

constexpr std::string_view kPageLanguageSource = "<html lang=\"en\">";

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
    return text;
}

template <typename Encode>
std::string put_translations(std::string file, std::span<const EmbeddedText> texts, Encode encode) {
    for (const EmbeddedText& entry : texts) {
        const char* translated = _(entry.text);
        if (std::string_view(translated) != entry.text) file = replace_all(std::move(file), entry.source, encode(translated));
    }
    return file;
}

// A language code as a lang attribute may hold it; anything else leaves the page's own.
bool is_language_code(std::string_view code) {
    return !code.empty() && code.size() <= 35 && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

const EmbeddedText kNoServicePageTexts[1] = {
    {">This copy of Tavori was built without a home server address (TAVORI_URL).<",
     N_("This copy of Tavori was built without a home server address (TAVORI_URL).")},
};

const EmbeddedText kReconnectScriptTexts[1] = {
    {"'Tavori is reconnecting\\u2026'", kReconnectNoteText},
};

std::string localized_no_service_page(std::string_view html) {
    std::string page = put_translations(std::string(html), kNoServicePageTexts, [](std::string_view translated) {
        // The source spelling includes the tag ends around the sentence, so they are put back
        // here, outside the escaping.
        return ">" + html_escape_content(translated) + "<";
    });
    // TRANSLATORS: the code of this translation's language (de, pt-BR ...): the program's own pages
    // say that they are written in it.
    const std::string_view language = C_("page language", "en");
    // The code goes into the attribute unescaped, so the check has to come first: "pt-BR" passes,
    // while "pt_BR" leaves the page's own lang.
    if (language != "en" && is_language_code(language))
        page = replace_all(std::move(page), kPageLanguageSource, "<html lang=\"" + std::string(language) + "\">");
    return page;
}

std::string localized_reconnect_script(std::string_view script) {
    return put_translations(std::string(script), kReconnectScriptTexts,
                            [](std::string_view translated) { return js_string_literal(translated); });
}

}  // namespace tavori
