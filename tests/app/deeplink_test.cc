/*
 * Pins down which links and paths the deep-link code accepts, and what a link turns into. Whole
 * links go through deepLinkPath, a bare place through deepPlace, and a finished path through
 * deepPathOK. The cases sit in pairs on either side of a rule where they can, so a shifted limit
 * shows up as a failure.
 */
#include "app/instance/deeplink.h"

#include <gtest/gtest.h>

using namespace wv::app;

// The scheme and host match in either case, but the place does not: "Chat" is refused. The first
// "to" wins, and %2F counts as a separator once decoded. Five segments pass and six fail. The row
// with 281 letters makes a link of exactly 300 bytes, so it is the place that gets it refused, not
// the link's length.
TEST(DeepLink, LinksToPaths) {
  struct Case {
    std::string link;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"wrenvale://open?to=chat", "/#chat"},
      {"WRENVALE://OPEN?to=chat", "/#chat"},
      {"  wrenvale://open?to=chat\t", "/#chat"},
      {"wrenvale://open?to=monitors", "/#health/monitoring/monitors"},
      {"wrenvale://open?to=home", "/"},
      {"wrenvale://open?to=health", "/#health"},
      {"wrenvale://open?to=chat/room-1/x_y", "/#chat/room-1/x_y"},
      {"wrenvale://open?to=chat%2Froom-1", "/#chat/room-1"},
      {"wrenvale://open?to=chat&to=agents", "/#chat"},
      {"wrenvale://open?x=%zz&to=agents", "/#agents"},  // an undecodable pair is skipped
      {"wrenvale://open/ignored/path?to=agents", "/#agents"},
      {"wrenvale://open", nullptr},
      {"wrenvale://open?to=", nullptr},
      {"wrenvale://open?to=billing", nullptr},
      {"wrenvale://open?to=Chat", nullptr},
      {"wrenvale://open?to=chat/", nullptr},
      {"wrenvale://open?to=chat/a/b/c/d/e", nullptr},
      {"wrenvale://open?to=chat/a/b/c/d", "/#chat/a/b/c/d"},
      {"wrenvale://open?to=chat+room", nullptr},
      {"wrenvale://open?to=chat%00", nullptr},
      {"wrenvale://open?to=chat%0A", nullptr},
      {"wrenvale://open?to=..%2F..%2Fetc", nullptr},
      {"wrenvale:open?to=chat", nullptr},
      {"wrenvale://open:1?to=chat", nullptr},
      {"wrenvale://other?to=chat", nullptr},
      {"https://open?to=chat", nullptr},
      {"--background", nullptr},
      {"--background=1", nullptr},
      {"wrenvale://open?to=chat#frag", "/#chat"},
      {"wrenvale://open?to=" + std::string(281, 'a'), nullptr},
      {std::string("wrenvale://open?to=chat\xff\xfe", 25), nullptr},
  };
  for (const auto& c : cases) {
    auto got = deepLinkPath(c.link);
    if (c.want) {
      // ASSERT leaves the test here, because the next line dereferences the optional; the EXPECT
      // checks let later rows run.
      ASSERT_TRUE(got) << c.link;
      EXPECT_EQ(*got, c.want) << c.link;
    } else {
      EXPECT_FALSE(got) << c.link << " gave " << got.value_or("");
    }
  }
}

TEST(DeepLink, LengthLimits) {
  // 300 bytes after trimming pass the link limit; 301 do not.
  std::string head = "wrenvale://open?x=";
  std::string tail = "&to=chat";
  // The filler is 274 characters: 300 less 18 for the head and 8 for the tail.
  std::string at300 = head + std::string(300 - head.size() - tail.size(), 'y') + tail;
  ASSERT_EQ(at300.size(), 300u);
  // With the four blanks the input has 304 bytes, so it passes only if trimming comes before
  // measuring.
  EXPECT_EQ(deepLinkPath("  " + at300 + "  ").value_or(""), "/#chat");
  EXPECT_FALSE(deepLinkPath(head + "y" + at300.substr(head.size())));

  std::string seg64(64, 'a');
  // 9 + 64 + 1 + 46 makes 120. The last segment stays well below 64 even with one more letter, so
  // only the total length can refuse the longer place.
  std::string place120 = "settings/" + seg64 + "/" + std::string(120 - 9 - 64 - 1, 'b');
  ASSERT_EQ(place120.size(), 120u);
  EXPECT_TRUE(deepPlace(place120));
  EXPECT_FALSE(deepPlace(place120 + "c"));
  // Just 70 characters in all, so the 65-character segment is what fails.
  EXPECT_FALSE(deepPlace("chat/" + std::string(65, 'a')));
  EXPECT_FALSE(deepPlace("a" + std::string(31, 'b')));      // first segment of 32 characters
  EXPECT_FALSE(deepPlace("chat-" + std::string(26, 'b')));  // a valid shape, but no section
}

TEST(DeepLink, PathsBackFromTheSocket) {
  for (const char* ok : {"/", "/#chat", "/#health", "/#health/monitoring/monitors", "/#admin/users_1"})
    EXPECT_TRUE(deepPathOK(ok)) << ok;
  // "home" and "monitors" are names for links only; their finished paths are "/" and
  // "/#health/monitoring/monitors". Blanks around a path are not trimmed here, unlike around a
  // link.
  for (const char* bad : {"/#monitors", "/#home", "/chat", "#chat", "", "/#", "//#chat", "/#chat ", " /#chat",
                          "/#chat/../x", "/#billing", "/#chat\n"})
    EXPECT_FALSE(deepPathOK(bad)) << bad;
}
