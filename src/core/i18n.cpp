/*
 * Looks texts up in the gettext catalogue and puts values into them. start_translations has to run
 * before the lookups, since it sets the locale and the catalogue directory they depend on.
 */
#include "i18n.h"

#include "program_files.h"

#include <libintl.h>

#include <clocale>

namespace tavori {

const char* _(const char* text) { return dgettext(kTextDomain, text); }

const char* C_(const char* context, const char* text) {
    // gettext keeps a text with its context as "context\004text"; the English answer is the text.
    const std::string key = std::string(context) + '\004' + text;
    // On a miss dgettext returns the very pointer it was given, so comparing addresses is enough,
    // and the key with its context is never shown.
    const char* found = dgettext(kTextDomain, key.c_str());
    return found == key.c_str() ? text : found;
}

std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
    const std::string_view* given = values.begin();
    std::size_t next = 0;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        if (text[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t number = 0;
        // The bound keeps number from overflowing: with two values, "%99$s" stops after the first
        // 9, finds no dollar sign and stays as written.
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && number < values.size() + 1)
            number = number * 10 + static_cast<std::size_t>(text[j++] - '0');
        std::size_t index = next;
        if (j > i + 1) {
            if (j + 1 >= text.size() || text[j] != '$' || number == 0) {
                out += text[i];
                continue;
            }
            index = number - 1;
            ++j;
        }
        if (j >= text.size() || text[j] != 's' || index >= values.size()) {
            out += text[i];
            continue;
        }
        out += given[index];
        // Only a plain "%s" moves next on: "%2$s %s" with a and b gives "b a".
        if (j == i + 1) ++next;
        i = j;
    }
    return out;
}

std::optional<std::string> locale_directory(std::string_view executable, std::string_view build_tree) {
    return program_files_directory(executable, "share/locale", build_tree);
}

void start_translations(std::string_view build_tree) {
    // A program starts in the C locale, where gettext translates nothing.
    std::setlocale(LC_ALL, "");
    if (auto directory = locale_directory(running_program(), build_tree))
        bindtextdomain(kTextDomain, directory->c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
}

}  // namespace tavori
