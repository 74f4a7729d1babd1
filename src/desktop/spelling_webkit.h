// Spell checking in the page's text fields.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace tavori {

// Turns on the engine's spell checker in the languages of the user's locale (main thread, before
// the first page loads). Without a language of the locale it stays off.
void check_spelling(WebKitWebContext* context);

}  // namespace tavori
