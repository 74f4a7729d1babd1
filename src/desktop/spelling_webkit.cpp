#include "spelling_webkit.h"

#include "environment.h"
#include "spelling.h"

#include <webkit2/webkit2.h>

#include <vector>

namespace tavori {

void check_spelling(WebKitWebContext* context) {
    const std::vector<std::string> languages = spelling_languages(environment("LANGUAGE"), environment("LANG"));
    if (languages.empty()) return;
    std::vector<const char*> names;
    for (const std::string& language : languages) names.push_back(language.c_str());
    names.push_back(nullptr);
    // The engine asks the system's dictionaries and passes over a language that has none.
    webkit_web_context_set_spell_checking_languages(context, names.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace tavori
