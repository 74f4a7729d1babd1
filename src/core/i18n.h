// Texts in the user's language. Every text the program shows a person is marked here, so that
// xgettext finds it (po/tavori.pot) and the catalogue of the "tavori" text domain translates it:
//
//   label = _("Open Tavori");                          // looked up now
//   constexpr const char* kTitle = N_("Download failed");  // only marked; _(kTitle) where it is shown
//   fill(_("Tavori %s is ready"), {version});          // %s, or %1$s %2$s when a language reorders
//   C_("page language", "en");                         // the same English with another meaning
//
// Lines for standard error are not marked: they stay English, for logs and bug reports. In the C
// locale, in English and wherever a catalogue lacks a text, _() answers the English text itself.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tavori {

inline constexpr const char* kTextDomain = "tavori";

// The text in the user's language. Any thread, once start_translations has run.
const char* _(const char* text);

// The same, for an English text that means something else elsewhere: context tells them apart.
const char* C_(const char* context, const char* text);

#define N_(text) text

// The text with its "%s" filled from values in order, "%1$s", "%2$s" ... by number, "%%" as "%". A
// directive without a value, or any other, stays as it is written.
std::string fill(std::string_view text, std::initializer_list<std::string_view> values);

// Where the catalogues are: a program of the build tree takes only the build tree's (build_tree),
// a packaged one (build_tree empty) only "share/locale" under its own prefix (the Debian package's
// /usr/share/locale, the AppImage's own usr/share/locale); else nothing (the system's default).
std::optional<std::string> locale_directory(std::string_view executable, std::string_view build_tree);

// Takes the user's locale from the environment and binds the text domain, in UTF-8 whatever the
// locale's own character set. Main thread, before any other thread starts.
void start_translations(std::string_view build_tree);

}  // namespace tavori
