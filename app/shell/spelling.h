// Spell checking in the languages the user reads. WebKit checks nothing until
// it has been given languages, and it drops those it has no dictionary for.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace wv::shell {

// The spell-checking languages for the locale names GLib reads from the
// environment (g_get_language_names, most wanted first): each without its
// encoding (".UTF-8") and modifier ("@euro"), without "C" and "POSIX", each
// once, in the same order.
std::vector<std::string> spellingLanguages(const char* const* localeNames);

// Turns spell checking on in `context` for the user's languages; when WebKit
// has a dictionary for none of them, it stays on and one log line says so
// (none in the C locale, which names no language).
void checkSpelling(WebKitWebContext* context);

}  // namespace wv::shell
