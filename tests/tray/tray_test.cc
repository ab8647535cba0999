// The tray on a private session bus with a stand-in watcher and hub.
#include "app/tray/tray.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app/activation/token.h"
#include "app/icon/icon.h"
#include "app/tray/activation.h"
#include "app/tray/menu.h"
#include "app/watchdog/help.h"
#include "tests/fakes/fakehub.h"
#include "tests/fakes/notifications.h"
#include "tests/support/buspeer.h"
#include "tests/support/desktop.h"

namespace wv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";

// The layout the menu publishes, item by item.
struct Entry {
  // The defaults stand for properties the menu leaves out: entryFrom() overwrites enabled and
  // visible only when the reply carries them.
  int id = 0;
  std::string type, label, tooltip;
  bool enabled = true, visible = true;
  // Compares all six fields, so two whole layouts can be compared with a single ==.
  bool operator==(const Entry&) const = default;
};

// Lets GoogleTest print a layout readably when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.id << " " << e.type << " '" << e.label << "' '" << e.tooltip << "' enabled=" << e.enabled
            << " visible=" << e.visible;
}

// Lookups with "&s" lend a pointer into props, and assigning it to a std::string copies the text.
// The Entry therefore stays valid after the caller releases props. A property that is missing or
// of another type leaves the default in place.
Entry entryFrom(int id, GVariant* props) {
  Entry e;
  e.id = id;
  const char* s;
  gboolean b;
  e.type = g_variant_lookup(props, "type", "&s", &s) ? s : "standard";
  if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
  // The menu carries its tooltip text in the accessible description.
  if (g_variant_lookup(props, "accessible-desc", "&s", &s)) e.tooltip = s;
  if (g_variant_lookup(props, "enabled", "b", &b)) e.enabled = b;
  if (g_variant_lookup(props, "visible", "b", &b)) e.visible = b;
  return e;
}

// A file that does not exist yet reads as empty, so a test can poll for output before the program
// has written any.
std::string readAll(const std::string& path) {
  return std::filesystem::exists(path) ? readFile(path) : std::string();
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp / "state");
    std::filesystem::create_directories(tmp / "home");
    std::filesystem::create_directories(tmp / "run");
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    setenv("WRENVALE_STATE", (tmp / "state").c_str(), 1);
    setenv("HOME", (tmp / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
    useStandInBrowser();
    setenv("WV_TEST_OPEN_LOG", (tmp / "browser.log").c_str(), 1);
  }
  // Ends the tray before the fixture's members go, since its callbacks write to them.
  void TearDown() override { running.reset(); }

  // Starts the tray with a 100 ms interval for its status checks, so that changes show up quickly,
  // and notes the bus name it registered with. A watcher must be present, as the helper waits for
  // a registration. Tests about expiry pass a shorter token life.
  void startTray(std::chrono::milliseconds tokenLife = tray::kActivationTokenLife) {
    running = tray::startTrayEvery(
        [this](const std::string& token) {
          // The token is stored before the counter goes up. A test that has seen shown rise can
          // therefore rely on finding that show's token at the end of the list.
          std::lock_guard lock(tokensMu);
          showTokens.push_back(token);
          ++shown;
        },
        [this] { ++quits; }, [] { return "https://app.example.test"; }, [this] { return gaveUp.load(); },
        100ms, tokenLife);
    ASSERT_TRUE(watcher->waitForRegistrations(1));
    item = watcher->registrations().front();
  }

  GVar itemProperty(const char* name) {
    return client.property(item, "/StatusNotifierItem", kItemIface, name);
  }

  // Asks for the root (0) at unlimited depth (-1) with no property filter. A failed call gives an
  // empty list, which lets polling callers simply try again.
  std::vector<Entry> layout() {
    GVar reply = client.call(item, "/MenuBar", kMenuIface, "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<Entry> out;
    if (!reply) return out;
    // The reply is a revision number followed by the root, and the root is made of id, properties
    // and children; hence child 1 and then child 2.
    GVar root(g_variant_get_child_value(reply.get(), 1));
    GVar children(g_variant_get_child_value(root.get(), 2));
    GVariantIter it;
    GVariant* child;
    g_variant_iter_init(&it, children.get());
    // Each child arrives boxed in a variant. Both the unboxed child and its properties are
    // references of our own, so the two are released in every round.
    while (g_variant_iter_next(&it, "v", &child)) {
      gint32 id;
      GVariant* props;
      g_variant_get(child, "(i@a{sv}av)", &id, &props, nullptr);
      out.push_back(entryFrom(id, props));
      g_variant_unref(props);
      g_variant_unref(child);
    }
    return out;
  }

  // Fetches the layout anew on each call, so polling with it sees changes as they happen.
  std::optional<Entry> entry(int id) {
    for (auto& e : layout())
      if (e.id == id) return e;
    return std::nullopt;
  }

  // True means the tray accepted the event, not that something happened: a click on the disabled
  // status line succeeds too. Tests look at the counters or the browser log for the effect.
  bool click(int id, std::string* error = nullptr) {
    return bool(client.call(item, "/MenuBar", kMenuIface, "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), error));
  }

  // The order matters: the watcher and the client are built from the bus's address, and members
  // are destroyed in reverse, so both are gone before the bus ends.
  TempDir tmp;
  SessionBus bus;
  // Optional, so that a test can take the watcher away and put a new one in its place.
  std::optional<FakeWatcher> watcher{std::in_place, bus.address()};
  BusPeer client{bus.address()};
  std::atomic<int> shown{0}, quits{0};
  std::atomic<bool> gaveUp{false};  // what the watchdog would say
  std::mutex tokensMu;
  std::vector<std::string> showTokens;  // what each show was given
  app::TrayPtr running;
  std::string item;
};

// Item ids in the order the menu is built: five items and two separators.
enum : int { kOpen = 1, kBrowser, kSep1, kStatus, kHelp, kSep2, kClose };

TEST_F(TrayTest, RegistersWithTitleTooltipAndIcon) {
  startTray();
  // Unique names on D-Bus begin with a colon, as in ":1.5"; well-known names cannot.
  EXPECT_EQ(item.front(), ':') << "registered with its unique name";

  // Gives a text of its own for a property that cannot be read, so a failure tells it apart from
  // an empty value.
  auto str = [&](const char* name) {
    GVar v = itemProperty(name);
    return v ? std::string(g_variant_get_string(v.get(), nullptr)) : "<missing>";
  };
  EXPECT_EQ(str("Title"), "Wrenvale");
  EXPECT_EQ(str("IconName"), "wrenvale");
  // The named icon resolves through the item's own theme folder.
  EXPECT_EQ(str("IconThemePath"), tmp / "run/wrenvale-app/icons");
  // The files have to match the built-in PNG data byte for byte at each size.
  for (const auto& size : wv::icon::kAppIcon.sizes) {
    const std::string n = std::to_string(size.size);
    EXPECT_EQ(readAll(tmp / ("run/wrenvale-app/icons/hicolor/" + n + "x" + n + "/apps/wrenvale.png")),
              std::string(reinterpret_cast<const char*>(size.png), size.pngSize));
  }
  EXPECT_NE(readAll(tmp / "run/wrenvale-app/icons/hicolor/index.theme"), "");
  EXPECT_EQ(str("Status"), "Active");
  GVar menu = itemProperty("Menu");
  ASSERT_TRUE(menu);
  EXPECT_STREQ(g_variant_get_string(menu.get(), nullptr), "/MenuBar");

  GVar tip = itemProperty("ToolTip");
  ASSERT_TRUE(tip);
  const char* tipTitle = nullptr;
  // The format borrows the title from tip and skips the other parts through the null pointers.
  g_variant_get(tip.get(), "(&sa(iiay)&ss)", nullptr, nullptr, &tipTitle, nullptr);
  EXPECT_STREQ(tipTitle, "Wrenvale");

  GVar pixmaps = itemProperty("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  gint32 w, h;
  GVariant* bytes;
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &w, &h, &bytes);
  // Fetching with "@ay" gave us a reference; this owner releases it at the end of the test, after
  // the last use of argb, which points into the same data.
  GVar bytesOwned(bytes);
  EXPECT_EQ(w, 192);
  EXPECT_EQ(h, 192);
  gsize n = 0;
  auto* argb = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &n, 1));
  ASSERT_EQ(n, 192u * 192u * 4u);
  EXPECT_EQ(0, std::memcmp(argb, wv::icon::kAppIcon.argb, n));
  // ARGB in network order: a transparent corner, an opaque teal disc edge.
  EXPECT_EQ(argb[0], 0);
  // Row 96, column 12 of a picture 192 wide: (96 * 192 + 12) * 4 = byte 73776. The four bytes
  // there are alpha, red, green and blue.
  const unsigned char* disc = argb + (96 * 192 + 12) * 4;
  EXPECT_EQ(disc[0], 255);
  EXPECT_EQ((int)disc[1], 22);
  EXPECT_EQ((int)disc[2], 110);
  EXPECT_EQ((int)disc[3], 99);
}

TEST_F(TrayTest, MenuHoldsTheFiveItemsInOrder) {
  // No hub runs here, so the status line settles on "not running".
  startTray();
  std::vector<Entry> expected{
      {kOpen, "standard", "Open Wrenvale", "Show the Wrenvale window", true, true},
      {kBrowser, "standard", "Open in your browser", "Open Wrenvale in your default browser", true, true},
      {kSep1, "separator", "", "", true, true},
      {kStatus, "standard", "Wrenvale: not running or not linked", "", false, true},
      {kHelp, "standard", "Wrenvale hub isn't running — help…",
       "What to do when the hub does not start again", true, false},
      {kSep2, "separator", "", "", true, true},
      {kClose, "standard", "Close Wrenvale Desktop",
       "Closes this window and the icon; the Wrenvale service keeps running", true, true},
  };
  // Polls because the status text depends on a check that may not have finished when the tray
  // registers.
  ASSERT_TRUE(waitFor([&] { return layout() == expected; })) << ::testing::PrintToString(layout());

  // The libdbusmenu style of reading the same: properties by group and one by one.
  GVar group =
      client.call(item, "/MenuBar", kMenuIface, "GetGroupProperties",
                  g_variant_new("(@ai@as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, 4),
                                g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(group);
  GVar list(g_variant_get_child_value(group.get(), 0));
  // The root counts as an item here, although layout() leaves it out: 1 + 7 = 8.
  EXPECT_EQ(g_variant_n_children(list.get()), 8u) << "the root and seven entries";
  GVar label =
      client.call(item, "/MenuBar", kMenuIface, "GetProperty", g_variant_new("(is)", kClose, "label"));
  ASSERT_TRUE(label);
  GVariant* inner;
  // The value comes wrapped in a variant. Unwrapping it hands over a reference, which is released
  // below.
  g_variant_get(label.get(), "(v)", &inner);
  EXPECT_STREQ(g_variant_get_string(inner, nullptr), "Close Wrenvale Desktop");
  g_variant_unref(inner);

  std::string error;
  // An unknown parent must be refused with an error that names the id, not answered with an empty
  // layout.
  EXPECT_FALSE(client.call(item, "/MenuBar", kMenuIface, "GetLayout",
                           g_variant_new("(ii@as)", 99, -1, g_variant_new_strv(nullptr, 0)), &error));
  EXPECT_NE(error.find("no menu item 99"), std::string::npos) << error;
}

TEST_F(TrayTest, StatusLineFollowsTheHub) {
  // Atomic because the responder reads it while the test changes it. The state without a socket is
  // reached by dropping the hub further down, not through this value.
  std::atomic<int> mode{0};  // 0 answers ok, 1 answers ok false, 2 no socket
  std::optional<FakeHub> hub(std::in_place, tmp / "state");
  hub->setResponder([&](const std::string&) {
    return mode == 0 ? HubReply::ok("{}") : HubReply::raw("{\"ok\":false,\"error\":\"not linked\"}");
  });
  startTray();
  // Recording needs the item's name, so it starts after the tray and may miss the first change to
  // "running". The three changes after that one are sure to be recorded, which is why at least 3
  // signals are asked for below.
  client.recordSignals(item, kMenuIface);
  auto label = [&] { return entry(kStatus).value_or(Entry{}).label; };

  EXPECT_TRUE(waitFor([&] { return label() == "Wrenvale: running"; })) << label();
  mode = 1;
  EXPECT_TRUE(waitFor([&] { return label() == "Wrenvale: not running or not linked"; })) << label();
  mode = 0;
  EXPECT_TRUE(waitFor([&] { return label() == "Wrenvale: running"; })) << label();
  hub.reset();
  EXPECT_TRUE(waitFor([&] { return label() == "Wrenvale: not running or not linked"; })) << label();

  // Each change reached hosts as both signals (a signal may trail the
  // method reply that already shows the new label).
  auto count = [&](const char* name) {
    auto sigs = client.signals();
    return std::count(sigs.begin(), sigs.end(), name);
  };
  EXPECT_TRUE(waitFor([&] { return count("ItemsPropertiesUpdated") >= 3; }))
      << count("ItemsPropertiesUpdated");
  EXPECT_TRUE(waitFor([&] { return count("LayoutUpdated") >= 3; })) << count("LayoutUpdated");
}

TEST_F(TrayTest, HelpItemFollowsTheWatchdogsGiveUp) {
  startTray();
  // A missing entry would count as visible here, because that is the default of Entry. The test
  // therefore waits until the entry exists before it trusts this answer.
  auto visible = [&] { return entry(kHelp).value_or(Entry{}).visible; };
  ASSERT_TRUE(waitFor([&] { return entry(kHelp).has_value(); }));
  EXPECT_FALSE(visible());
  // The tray asks for this flag through the callback given at its start, so the menu follows after
  // a short while and the test has to poll.
  gaveUp = true;
  EXPECT_TRUE(waitFor(visible));
  gaveUp = false;
  EXPECT_TRUE(waitFor([&] { return !visible(); }));
}

TEST_F(TrayTest, ClicksRunTheirActionsUntilClose) {
  startTray();

  // Qt hosts: AboutToShow, then Event with timestamp 0.
  ASSERT_TRUE(client.call(item, "/MenuBar", kMenuIface, "AboutToShow", g_variant_new("(i)", 0)));
  ASSERT_TRUE(click(kOpen));
  EXPECT_TRUE(waitFor([&] { return shown == 1; }));

  const std::string browserLog = tmp / "browser.log";
  ASSERT_TRUE(click(kBrowser));
  // Looking for the line break as well makes sure that the whole address has been written.
  EXPECT_TRUE(waitFor([&] { return readAll(browserLog).starts_with("https://app.example.test\n"); }))
      << readAll(browserLog);

  // The help item only once it is shown.
  gaveUp = true;
  // A click counts only while the entry is visible, so the test must not click before the menu has
  // caught up with the flag.
  ASSERT_TRUE(waitFor([&] { return entry(kHelp).value_or(Entry{}).visible; }));
  ASSERT_TRUE(click(kHelp));
  const std::string page = tmp / "home/.local/share/wrenvale-app/hub-not-running.html";
  EXPECT_TRUE(waitFor([&] { return readAll(browserLog).find(page + "\n") != std::string::npos; }))
      << readAll(browserLog);
  EXPECT_EQ(readAll(page), app::hubHelpPage());

  // The status line is never clickable; an unknown item is an error.
  ASSERT_TRUE(click(kStatus));
  std::string error;
  // Id 42 is not in the menu, whose ids run from 1 to 7.
  EXPECT_FALSE(click(42, &error));

  // The icon itself: Activate brings the window, as item 1 does.
  ASSERT_TRUE(client.call(item, "/StatusNotifierItem", kItemIface, "Activate", g_variant_new("(ii)", 5, 5)));
  // The count is 2 because the click on the menu's first entry already brought one show.
  EXPECT_TRUE(waitFor([&] { return shown == 2; }));
  // Only the replies are checked here; the final count of 2 shows that neither call brought the
  // window forward.
  ASSERT_TRUE(
      client.call(item, "/StatusNotifierItem", kItemIface, "SecondaryActivate", g_variant_new("(ii)", 5, 5)));
  ASSERT_TRUE(
      client.call(item, "/StatusNotifierItem", kItemIface, "ContextMenu", g_variant_new("(ii)", 5, 5)));

  // libdbusmenu hosts: AboutToShowGroup, then EventGroup; an unknown id is reported back.
  GVar about = client.call(item, "/MenuBar", kMenuIface, "AboutToShowGroup",
                           g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32,
                                                                            std::array{0, 77}.data(), 2, 4)));
  ASSERT_TRUE(about);
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  // The group mixes a valid click with an unknown id, to show that one bad event does not hold
  // back the other.
  g_variant_builder_add(&events, "(isvu)", kClose, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&events, "(isvu)", 77, "clicked", g_variant_new_int32(0), 0u);
  // Building the message from the builder also uses the builder up, so it needs no clearing.
  GVar errors = client.call(item, "/MenuBar", kMenuIface, "EventGroup", g_variant_new("(a(isvu))", &events));
  ASSERT_TRUE(errors);
  GVar errorIds(g_variant_get_child_value(errors.get(), 0));
  // One id comes back, for 77; the click on the close entry went through.
  ASSERT_EQ(g_variant_n_children(errorIds.get()), 1u);
  EXPECT_TRUE(waitFor([&] { return quits == 1; }));

  // After close() the click task has ended: later clicks do nothing.
  ASSERT_TRUE(click(kOpen));
  ASSERT_TRUE(click(kClose));
  // This wait is meant to run out: half a second without a further show or quit is the proof.
  EXPECT_FALSE(waitFor([&] { return shown > 2 || quits > 1; }, 500ms));
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(std::filesystem::exists(page));
  // The help page may be read and written by its owner and by nobody else, mode 0600.
  EXPECT_EQ(std::filesystem::status(page).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(TrayTest, AHostsTokenGoesWithTheNextShowFromTheTrayOnly) {
  // The life is cut to 400 ms so that the expiry at the end needs just a short sleep.
  startTray(400ms);
  auto provide = [&](const std::string& token) {
    return bool(client.call(item, "/StatusNotifierItem", kItemIface, "ProvideXdgActivationToken",
                            g_variant_new("(s)", token.c_str())));
  };
  // The token the show that `act` brings about was given.
  auto showAfter = [&](const std::function<bool()>& act) -> std::string {
    // The count is taken before the action, so a show that comes at once is not missed. The two
    // bracketed texts tell a failed call from a missing show and cannot be mistaken for an empty
    // token.
    const int before = shown;
    if (!act()) return "<call failed>";
    if (!waitFor([&] { return shown > before; })) return "<no show>";
    // The tray's callback appends to the list under the same lock.
    std::lock_guard lock(tokensMu);
    return showTokens.back();
  };
  auto activate = [&] {
    return bool(
        client.call(item, "/StatusNotifierItem", kItemIface, "Activate", g_variant_new("(ii)", 0, 0)));
  };
  auto openItem = [&] { return click(kOpen); };

  EXPECT_EQ(showAfter(activate), "") << "no token, as before";
  ASSERT_TRUE(provide("host-token-1"));
  // The token arrives in a call of its own before the click, so the tray has to hold it until the
  // show.
  EXPECT_EQ(showAfter(activate), "host-token-1");
  EXPECT_EQ(showAfter(activate), "") << "a token is used once";

  // The menu's "Open Wrenvale" takes it as the icon does; the latest counts.
  ASSERT_TRUE(provide("host-token-2"));
  ASSERT_TRUE(provide("host-token-3"));
  // host-token-2 was replaced before a show could use it, so just the later token comes out.
  EXPECT_EQ(showAfter(openItem), "host-token-3");

  // One that cannot be a token takes the older one's place, and goes nowhere.
  ASSERT_TRUE(provide("host-token-4"));
  ASSERT_TRUE(provide("two words"));
  // The space makes the second text unfit as a token. Empty is expected, not host-token-4: a bad
  // token still pushes out the one before it.
  EXPECT_EQ(showAfter(activate), "");

  // One left past its life is not used later.
  ASSERT_TRUE(provide("host-token-5"));
  // 600 ms is well past the 400 ms life set above.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(showAfter(activate), "");
}

// What the item keeps of a host's token and what a show then gets.
TEST(TrayToken, KeptOnlyWhenItCanBeATokenAndOnlyForItsLife) {
  using namespace std::chrono;
  // Times are passed in as values, so ages up to a minute are tested without waiting.
  const auto t0 = tray::TokenClock::now();
  struct Case {
    std::string given;
    milliseconds age;
    std::string shown;
  };
  const std::string longest(app::kActivationTokenMax, 'x');
  // The rows at 9999 ms and 10000 ms fix the limit: a token aged exactly its life is already too
  // old. The others cover spaces, control characters, bytes outside ASCII and the greatest length,
  // with one character more refused.
  const Case cases[] = {
      {"abc_123:XYZ", 0ms, "abc_123:XYZ"},
      {"abc", 9999ms, "abc"},
      {"abc", 10000ms, ""},
      {"abc", 60000ms, ""},
      {"", 0ms, ""},
      {"two words", 0ms, ""},
      {"tab\tin", 0ms, ""},
      {"caf\xc3\xa9", 0ms, ""},
      {"bell\x07", 0ms, ""},
      {longest, 0ms, longest},
      {longest + "x", 0ms, ""},
  };
  for (const auto& c : cases) {
    auto held = tray::keepToken(c.given, t0);
    EXPECT_EQ(tray::useToken(held, t0 + c.age, tray::kActivationTokenLife), c.shown) << c.given;
    // The first use empties what was held, whether or not it gave out a token, so a second use at
    // the same moment gets nothing.
    EXPECT_EQ(tray::useToken(held, t0 + c.age, tray::kActivationTokenLife), "") << "used up: " << c.given;
  }
}

TEST_F(TrayTest, AvailableOnlyWithAWatcher) {
  EXPECT_TRUE(app::trayAvailable());
  watcher.reset();
  // Polls because the loss of the watcher may take a moment to be noticed.
  EXPECT_TRUE(waitFor([&] { return !app::trayAvailable(); }));
}

TEST_F(TrayTest, RegistersAgainWithEveryNewWatcherAndLeavesOnEnd) {
  startTray();
  watcher.reset();
  // The new watcher starts with an empty list, so a registration found in it was made after the
  // change.
  watcher.emplace(bus.address());
  ASSERT_TRUE(watcher->waitForRegistrations(1)) << "the item came back to the new watcher";
  // The same unique name means that the tray kept its bus connection and registered again over it.
  EXPECT_EQ(watcher->registrations().front(), item);

  running.reset();
  // Checked without polling: by the time the reset returns, the item has to be off the bus.
  EXPECT_FALSE(client.nameHasOwner(item)) << "the item left the bus";
}

TEST_F(TrayTest, EndingTheTrayEndsItsStatusChecks) {
  FakeHub hub(tmp / "state");
  hub.setResponder([](const std::string&) { return HubReply::ok("{}"); });
  startTray();
  // Several requests prove that the repeated checks are under way, so the silence later means
  // something.
  ASSERT_TRUE(hub.waitForRequests(3, 10s)) << "the status task asks every 100 ms";
  running.reset();
  // Counted after the tray has ended, so requests made while it was ending are not held against
  // it.
  const std::size_t asked = hub.requests().size();
  // A full second covers about ten of the 100 ms intervals, enough for a leftover task to give
  // itself away.
  EXPECT_FALSE(hub.waitForRequests(asked + 1, 1s)) << "a status request after the end";
}

TEST_F(TrayTest, EndsAtOnceWhileTheHubHangs) {
  FakeHub hub(tmp / "state");
  hub.setResponder([](const std::string&) { return HubReply::raw("", HubReply::Mode::kHang); });
  startTray();
  // The tray must be ended in the middle of an exchange; without this wait it might stop before it
  // had asked anything.
  ASSERT_TRUE(hub.waitForRequests(1, 10s)) << "the status task is waiting on the hub";
  const auto before = std::chrono::steady_clock::now();
  running.reset();
  // Far below the exchange's own 5 s deadline; a loose bound, not a speed figure.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
}

// The menu model alone: what counts as a change and what a click may reach.
TEST(TrayMenu, ChangesAndClicks) {
  tray::Menu menu;
  auto a = menu.addItem("A", "tip");
  auto sep = menu.addSeparator();
  auto b = menu.addItem("B", "");
  // Taken after the entries are added, so the comparisons below count changes to existing entries
  // and not the building of the menu.
  unsigned rev = menu.revision();

  EXPECT_FALSE(menu.setLabel(a, "A")) << "same label: no change";
  EXPECT_FALSE(menu.setVisible(b, true));
  // An unknown id is reported as no change and leaves the revision alone.
  EXPECT_FALSE(menu.setLabel(99, "x"));
  EXPECT_EQ(menu.revision(), rev);
  EXPECT_TRUE(menu.setLabel(a, "A2"));
  EXPECT_TRUE(menu.setEnabled(b, false));
  // Two real changes raise the revision by two; the three calls without effect above added
  // nothing.
  EXPECT_EQ(menu.revision(), rev + 2);

  EXPECT_TRUE(menu.clickable(a));
  EXPECT_FALSE(menu.clickable(sep));
  EXPECT_FALSE(menu.clickable(b)) << "disabled";
  // Enabled again first, so that being hidden is the one reason left for refusing the click.
  menu.setEnabled(b, true);
  menu.setVisible(b, false);
  EXPECT_FALSE(menu.clickable(b)) << "hidden";
  EXPECT_FALSE(menu.clickable(tray::kRootId));

  // Depth 0 gives the root without children; a property filter applies to all.
  GVar shallow(g_variant_ref_sink(*menu.layout(tray::kRootId, 0, {})));
  // Child 2 of a layout node is its list of children, as in the reply that the fixture's layout()
  // reads.
  GVar kids(g_variant_get_child_value(shallow.get(), 2));
  EXPECT_EQ(g_variant_n_children(kids.get()), 0u);
  // The new variant is floating; ref_sink turns that into a reference which GVar can own and
  // release. Entry a has more than a label, so a single result shows that the filter works.
  GVar labelsOnly(g_variant_ref_sink(menu.properties(a, {"label"})));
  EXPECT_EQ(g_variant_n_children(labelsOnly.get()), 1u);
  EXPECT_FALSE(menu.layout(99, -1, {}).has_value());
}

}  // namespace
}  // namespace wv::test
