// The languages text fields are spell-checked in: those of the user's locale.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavori {

// From LANGUAGE (a colon-separated list of preferences) and then LANG, in that order and each once:
// "de_DE.UTF-8@euro" is "de_DE". The C and POSIX locales name no language. Whether a dictionary
// exists for each is the spell checker's question: it passes over those it has none for.
std::vector<std::string> spelling_languages(const std::optional<std::string>& language,
                                            const std::optional<std::string>& lang);

}  // namespace tavori
