/*
 * Pins how a desktop portal's colour scheme reply becomes a dark or light choice. The first step
 * strips the wrapping from the value and yields a number or nothing; the second weighs that number
 * against GTK's own setting. Unknown numbers pass through the first step, as 7 does, and are left
 * to the second.
 */
#include "app/shell/appearance.h"

#include <gtest/gtest.h>

#include "common/gobj.h"

namespace wv::shell {
namespace {

TEST(ColorScheme, UnwrapsEveryPortalShape) {
  struct Case {
    const char* value;  // GVariant text
    std::optional<std::uint32_t> scheme;
  } cases[] = {
      {"(<<uint32 1>>,)", 1u},  // Read of a version 1 portal
      {"(<uint32 2>,)", 2u},    // ReadOne
      {"<uint32 0>", 0u},       // a SettingChanged value
      {"uint32 7", 7u},
      {"(<<<uint32 1>>>,)", 1u},
      {"(<<int32 1>>,)", std::nullopt},
      {"(<<'prefer-dark'>>,)", std::nullopt},
      {"(<@mv nothing>,)", std::nullopt},
      {"(uint32 1, uint32 2)", std::nullopt},
      {"@a{sv} {}", std::nullopt},
  };
  for (const auto& c : cases) {
    GVar value(g_variant_ref_sink(g_variant_parse(nullptr, c.value, nullptr, nullptr, nullptr)));
    ASSERT_TRUE(value) << c.value;
    EXPECT_EQ(colorScheme(value.get()), c.scheme) << c.value;
  }
  // No value at all counts as no scheme, like a value of the wrong type.
  EXPECT_EQ(colorScheme(nullptr), std::nullopt);
}

// Only 1 and 2 override GTK's own setting. With 0, an unknown 3 or no scheme, the result equals
// `own`.
TEST(PreferDark, OneIsDarkTwoIsLightElseGtksOwn) {
  struct Case {
    std::optional<std::uint32_t> scheme;
    bool own, dark;
  } cases[] = {
      {1u, false, true},  {1u, true, true},           {2u, true, false},
      {2u, false, false}, {0u, true, true},           {0u, false, false},
      {3u, true, true},   {std::nullopt, true, true}, {std::nullopt, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(preferDark(c.scheme, c.own), c.dark) << (c.scheme ? int(*c.scheme) : -1) << " own " << c.own;
}

}  // namespace
}  // namespace wv::shell
