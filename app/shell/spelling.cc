/*
 * Derives dictionary names from the locale names, gives them to WebKit, then reads back which ones
 * it kept, so that a user left without any dictionary finds a line in the log.
 */
#include "app/shell/spelling.h"

#include <algorithm>
#include <string_view>

#include "common/log.h"

namespace wv::shell {

std::vector<std::string> spellingLanguages(const char* const* localeNames) {
  std::vector<std::string> out;
  for (const char* const* name = localeNames; name && *name; ++name) {
    std::string_view language(*name);
    // Cuts at whichever mark comes first: "de_DE.UTF-8@euro" gives "de_DE". A name with neither is
    // kept whole, as substr accepts npos.
    language = language.substr(0, language.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    // "en_US.UTF-8" and "en_US" are the same once cut; the first keeps its place.
    if (std::find(out.begin(), out.end(), language) == out.end()) out.emplace_back(language);
  }
  return out;
}

namespace {

std::string joined(const std::vector<std::string>& languages) {
  std::string text;
  for (const auto& language : languages) text += (text.empty() ? "" : ", ") + language;
  return text;
}

}  // namespace

void checkSpelling(WebKitWebContext* context) {
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  const std::vector<std::string> languages = spellingLanguages(g_get_language_names());
  // Borrows the strings of `languages`, which must stay unchanged until WebKit has the list.
  std::vector<const char*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  // WebKit keeps only the languages it found a dictionary for. A user in the
  // C locale reads no language in particular: nothing to say then.
  const gchar* const* kept = webkit_web_context_get_spell_checking_languages(context);
  if (!languages.empty() && (!kept || !*kept))
    logLine("no spell-checking dictionary for the user's languages (" + joined(languages) +
            "): words are not checked");
}

}  // namespace wv::shell
