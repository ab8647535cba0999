/*
 * Checks how a null-terminated list of locale names becomes the list of spelling languages.
 * Codeset and modifier are cut off, so de_DE.UTF-8@euro gives de_DE; C, POSIX and names with
 * nothing left are dropped; a repeat keeps only its first place, so the order of preference
 * survives.
 */
#include "app/shell/spelling.h"

#include <gtest/gtest.h>

namespace wv::shell {
namespace {

TEST(SpellingLanguages, LocaleNamesBecomeLanguagesOnceInOrder) {
  using Names = std::vector<const char*>;
  using Langs = std::vector<std::string>;
  struct Case {
    Names names;
    Langs languages;
  } cases[] = {
      // What GLib gives for LANG=en_US.UTF-8.
      {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en_US", "en"}},
      {{"de_DE.UTF-8@euro", "de_DE@euro", "de_DE.UTF-8", "de_DE", "de.UTF-8@euro", "de@euro", "de", "C"},
       {"de_DE", "de"}},
      // LANGUAGE lists several, most wanted first.
      {{"fr_CA", "fr", "en_GB", "en", "C"}, {"fr_CA", "fr", "en_GB", "en"}},
      {{"sr_RS@latin", "sr@latin", "sr_RS", "sr", "C"}, {"sr_RS", "sr"}},
      {{"C"}, {}},
      {{"POSIX", "C.UTF-8", "C"}, {}},
      {{".UTF-8", "@mod", ""}, {}},
      {{}, {}},
  };
  for (auto& c : cases) {
    // The rows leave out the terminator, so a copy gets it here; the {} row becomes a list holding
    // only the null.
    Names names = c.names;
    names.push_back(nullptr);
    EXPECT_EQ(spellingLanguages(names.data()), c.languages) << (c.names.empty() ? "(none)" : c.names[0]);
  }
  EXPECT_TRUE(spellingLanguages(nullptr).empty());
}

}  // namespace
}  // namespace wv::shell
