// The portal back end against the stand-in portal on a private session bus.
#include "keys/portal.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <tuple>
#include <variant>

#include "keys/portalreply.h"
#include "tests/fakes/portal.h"
#include "tests/support/desktop.h"

namespace wv::keys {
namespace {

using namespace std::chrono_literals;
using test::PortalAnswer;
using voicekey::Key;
using Clock = std::chrono::steady_clock;

// The second field is Ctrl held: the bind test below sees this key asked for with a "CTRL+"
// prefix.
const Key kCtrlF13{"F13", true};
const Key kSpace{"Space"};

// A missing entry and one that is not a string both come back as "". The "&s" lookup borrows from
// `dict`, and the returned std::string is a copy that may outlive it.
std::string optionText(GVariant* dict, const char* name) {
  const char* s = nullptr;
  return g_variant_lookup(dict, name, "&s", &s) ? s : "";
}

// The last child of a call's arguments: its options.
GVar options(const test::PortalCall& c) {
  // The call needs at least one argument. BindShortcuts has four, so its options are child 3. The
  // child comes with a reference of its own, which the GVar takes over.
  return GVar(g_variant_get_child_value(c.params.get(), g_variant_n_children(c.params.get()) - 1));
}

class KeysPortal : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // SetUp has already run this once with the defaults. A test that needs a short limit or GNOME's
  // rules calls it again, which replaces that back end.
  void start(std::chrono::milliseconds limit = 10s, bool gnome = false) {
    // The old back end goes before the new one is made, so two of them do not share `events`.
    backend.reset();
    auto made = newPortal(events, bus.address(), limit, {}, gnome);
    ASSERT_TRUE(made) << errorText(made.error());
    backend = std::move(*made);
  }

  // Gives nullopt when no value came within `limit`, so a test expects std::nullopt to show
  // silence. `v` is read after kValue alone, as nothing has set it otherwise.
  std::optional<bool> next(std::chrono::milliseconds limit = 5s) {
    bool v;
    if (events.receiveFor(limit, v) != RecvStatus::kValue) return std::nullopt;
    return v;
  }

  // The order of these members matters: the portal needs the bus address, and destruction runs
  // backwards, so the back end ends while its channel, portal and bus still exist.
  test::SessionBus bus;
  test::FakePortal portal{bus.address()};
  Channel<bool> events{8};
  std::unique_ptr<Backend> backend;
};

// The sender loses its colon and its dot becomes an underscore, so ":1.42" gives "1_42". The token
// follows unchanged as the last element.
TEST(KeysPortalPath, FromTheUniqueNameAndToken) {
  EXPECT_EQ(bus::requestPath(":1.42", "wrenvale1"), "/org/freedesktop/portal/desktop/request/1_42/wrenvale1");
  EXPECT_EQ(bus::requestPath(":1.7", "wrenvale12"), "/org/freedesktop/portal/desktop/request/1_7/wrenvale12");
}

// No expected type is passed, so the text itself decides: "@u 0" is a uint32 while a bare "0" is
// an int32. The odd shapes below depend on that difference.
GVar parsed(const char* text) {
  return GVar(g_variant_ref_sink(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr)));
}

// Shapes a peer may send that the stand-in portal never does.
TEST(KeysPortalReply, OddShapesReadSafely) {
  struct Case {
    const char* body;
    std::string want;  // the error, or the session found
  };
  // With code 0, a handle that is no valid path or no string gives an empty session rather than an
  // error. With code 2 the handle is not looked at: the declined text comes out even though '/s'
  // is there.
  const Case responses[] = {
      {"(@u 0, {'session_handle': <'/s/1'>})", "/s/1"},
      {"(@u 0, {'session_handle': <@o '/s/2'>})", "/s/2"},
      {"(@u 0, {'session_handle': <'no path'>})", ""},
      {"(@u 0, {'session_handle': <7>})", ""},
      {"(@u 2, {'session_handle': <'/s'>})", std::string(kDeclinedText)},
      // A code of another type, results that are no a{sv}: another shape.
      {"(0, {'session_handle': <'/s/3'>})", std::string(kOddAnswerText)},
      {"(@u 0, <{'session_handle': <'/s'>}>)", std::string(kOddAnswerText)},
      {"(@u 0,)", std::string(kOddAnswerText)},
      {"@u 0", std::string(kOddAnswerText)},
  };
  for (const auto& c : responses) {
    auto results = responseResults(bus::readResponse(parsed(c.body).get()));
    EXPECT_EQ(results ? sessionHandle(results->get()) : results.error().message, c.want) << c.body;
  }
  // listsShortcut takes the whole results dictionary and looks inside its "shortcuts" entry. A
  // list of plain strings holds no id and options pairs, so 'talk' in it does not count.
  const std::pair<const char*, bool> lists[] = {
      {"{'shortcuts': <[('talk', @a{sv} {})]>}", true},
      {"{'shortcuts': <[('other', @a{sv} {})]>}", false},
      {"{'shortcuts': <['talk']>}", false},
  };
  for (const auto& [results, want] : lists) EXPECT_EQ(listsShortcut(parsed(results).get(), "talk"), want);

  // A bind's answer on GNOME: bound when the code says so or the shortcut is listed.
  const std::pair<const char*, bool> binds[] = {
      {"(@u 0, @a{sv} {})", true},  {"(@u 2, {'shortcuts': <[('talk', @a{sv} {})]>})", true},
      {"(@u 2, @a{sv} {})", false}, {"(@u 1, {'shortcuts': <[('other', @a{sv} {})]>})", false},
      {"(@u 2,)", false},
  };
  for (const auto& [body, want] : binds)
    EXPECT_EQ(bindAccepted(bus::readResponse(parsed(body).get()), "talk"), want) << body;
  // shortcutsHave takes the bare list, without the dictionary around it. The empty list needs its
  // type spelled out, because an empty array gives the parser nothing to infer one from.
  EXPECT_TRUE(shortcutsHave(parsed("[('talk', @a{sv} {})]").get(), "talk"));
  EXPECT_FALSE(shortcutsHave(parsed("@a(sa{sv}) []").get(), "talk"));
  EXPECT_FALSE(shortcutsHave(parsed("['talk']").get(), "talk"));
}

// Request tokens are numbered across sessions: the first set() uses 1 to create and 2 to bind, the
// second goes on with 3 and 4.
TEST_F(KeysPortal, CreatesASessionAndBindsTalkWithNumberedTokens) {
  ASSERT_TRUE(backend->set(kCtrlF13));
  ASSERT_EQ(portal.calls("Register").size(), 1u);
  EXPECT_EQ(portal.calls().at(0).method, "Register") << "the app id comes before any other portal call";

  auto create = portal.calls("CreateSession");
  auto bind = portal.calls("BindShortcuts");
  ASSERT_EQ(create.size(), 1u);
  ASSERT_EQ(bind.size(), 1u);
  EXPECT_EQ(create[0].token, "wrenvale1");
  EXPECT_EQ(bind[0].token, "wrenvale2");
  // This token names the session, not the request, and carries no number.
  EXPECT_EQ(optionText(options(create[0]).get(), "session_handle_token"), "wrenvale_keys");

  const char *session, *parent;
  GVariant *shortcuts, *bindOpts;
  // "&" borrows: `session` and `parent` point into the recorded call, so `bind` must outlive them.
  // "@" hands out new references, which the two GVars on the next line release.
  g_variant_get(bind[0].params.get(), "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &bindOpts);
  GVar shortcutsOwned(shortcuts), bindOptsOwned(bindOpts);
  EXPECT_EQ(session, portal.lastSession());
  EXPECT_STREQ(parent, "");
  EXPECT_EQ(g_variant_n_children(bindOpts), 1u);  // handle_token alone
  ASSERT_EQ(g_variant_n_children(shortcuts), 1u);
  const char* id;
  GVariant* opts;
  g_variant_get_child(shortcuts, 0, "(&s@a{sv})", &id, &opts);
  GVar optsOwned(opts);
  EXPECT_STREQ(id, "talk");
  EXPECT_EQ(optionText(opts, "description"), "Wrenvale: hold to talk, let go to send");
  // The trigger is written with keysym names, and the usual xkb layouts put XF86Tools on the F13
  // key.
  EXPECT_EQ(optionText(opts, "preferred_trigger"), "CTRL+XF86Tools");

  // The same list goes with the session, for desktops that bind only that.
  GVar created(g_variant_lookup_value(options(create[0]).get(), "shortcuts", nullptr));
  // g_variant_equal takes no null, so a missing list has to stop the test here.
  ASSERT_TRUE(created);
  EXPECT_TRUE(g_variant_equal(created.get(), shortcuts));

  // Copied before the next set(), after which lastSession() names the new session and the closed
  // path could not be compared.
  std::string first = portal.lastSession();
  ASSERT_TRUE(backend->set(kSpace));
  auto closes = portal.calls("Close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].path, first);
  EXPECT_EQ(portal.calls("CreateSession").at(1).token, "wrenvale3");
  EXPECT_EQ(portal.calls("BindShortcuts").at(1).token, "wrenvale4");
}

TEST_F(KeysPortal, SessionFromAnObjectPathAndNoBindWhenTheSessionHasTalk) {
  // The third field has the session handle sent as an object path instead of a string. The fourth,
  // used further down, has the answer list "talk" already.
  portal.answer("CreateSession", {PortalAnswer::Mode::kRespond, 0, true, false});
  ASSERT_TRUE(backend->set(kSpace));
  auto bind = portal.calls("BindShortcuts");
  ASSERT_EQ(bind.size(), 1u);
  const char* session;
  g_variant_get_child(bind[0].params.get(), 0, "&o", &session);
  EXPECT_EQ(session, portal.lastSession());

  portal.answer("CreateSession", {PortalAnswer::Mode::kRespond, 0, false, true});
  ASSERT_TRUE(backend->set(kCtrlF13));
  // Two sessions but still one bind: the second session listed the shortcut when it was created,
  // so set() had nothing left to ask for.
  EXPECT_EQ(portal.calls("CreateSession").size(), 2u);
  EXPECT_EQ(portal.calls("BindShortcuts").size(), 1u);
}

TEST_F(KeysPortal, RequestFailuresGiveTheirTexts) {
  // Each kSilent row waits out the whole limit, so 1.5 s replaces the fixture's 10 s.
  start(1500ms);
  struct Case {
    const char* method;
    PortalAnswer answer;
    std::string text;
    bool unavailable;
  };
  using M = PortalAnswer::Mode;
  // The step that fails decides the outcome. A failed CreateSession gets its text wrapped by
  // notStartedText and counts as unavailable. A failed BindShortcuts gives the bare text and does
  // not.
  const Case cases[] = {
      {"CreateSession", {M::kRespond, 1}, notStartedText(kDeclinedText), true},
      {"CreateSession", {M::kOdd}, notStartedText(kOddAnswerText), true},
      {"CreateSession", {M::kSilent}, notStartedText(kNoAnswerText), true},
      {"CreateSession", {M::kRefuse}, notStartedText("refused by the test"), true},
      {"BindShortcuts", {M::kRespond, 1}, std::string(kDeclinedText), false},
      {"BindShortcuts", {M::kRespond, 2}, std::string(kDeclinedText), false},
      {"BindShortcuts", {M::kOdd}, std::string(kOddAnswerText), false},
      {"BindShortcuts", {M::kSilent}, std::string(kNoAnswerText), false},
      {"BindShortcuts", {M::kRefuse}, "refused by the test", false},
  };
  for (const auto& c : cases) {
    // A scripted answer stays until it is replaced. Without these resets the first BindShortcuts
    // row would still be refused at CreateSession by the row before it.
    portal.answer("CreateSession", {});
    portal.answer("BindShortcuts", {});
    portal.answer(c.method, c.answer);
    auto r = backend->set(kSpace);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(errorText(r.error()), c.text);
    EXPECT_EQ(isUnavailable(r.error()), c.unavailable) << c.text;
  }
  // The back end stays usable after each failure.
  portal.answer("CreateSession", {});
  portal.answer("BindShortcuts", {});
  EXPECT_TRUE(backend->set(kSpace));
}

TEST_F(KeysPortal, UnknownKeyAndNoKeyBindNothing) {
  ASSERT_TRUE(backend->set(kSpace));
  auto r = backend->set(Key{"CapsLock"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(isUnavailable(r.error()));
  EXPECT_EQ(errorText(r.error()), kUnknownKeyText);
  // The failed set() still closed the session of the key before it, so the old key does not stay
  // bound.
  EXPECT_EQ(portal.calls("Close").size(), 1u);

  ASSERT_TRUE(backend->set(kSpace));
  ASSERT_TRUE(backend->set(std::nullopt));
  // Clearing the key closes the second session and creates none, hence two closes against two
  // creations.
  EXPECT_EQ(portal.calls("Close").size(), 2u);
  EXPECT_EQ(portal.calls("CreateSession").size(), 2u);
}

TEST_F(KeysPortal, TalkSignalsAlternateDownAndUp) {
  ASSERT_TRUE(backend->set(kSpace));
  portal.emitShortcut(false, "talk");  // no talk started: nothing
  portal.emitShortcut(true, "other");
  portal.emitShortcut(true, "talk");
  EXPECT_EQ(next(), true);
  portal.emitShortcut(true, "talk");  // the desktop repeats while held
  portal.emitShortcut(false, "other");
  portal.emitShortcut(false, "talk");
  // This also checks the two signals before the release: had the repeat or "other" got through,
  // its value would come out here first.
  EXPECT_EQ(next(), false);
  portal.emitShortcut(true, "talk");
  EXPECT_EQ(next(), true);

  // A new key while talking: up first, then the old session is closed.
  ASSERT_TRUE(backend->set(kCtrlF13));
  EXPECT_EQ(next(100ms), false);
  EXPECT_EQ(portal.calls("Close").size(), 1u);
  // Closing the old session must not add a second up to the one already read.
  EXPECT_EQ(next(300ms), std::nullopt);
}

// Another program on the bus cannot press the key or answer for the portal.
class Impostor : public test::BusPeer {
 public:
  using BusPeer::BusPeer;
  // Sent to `dest` alone: such a signal reaches it whatever its match rules.
  void emit(const std::string& dest, const std::string& path, const char* iface, const char* member,
            GVariant* body) {
    // Emitting only queues the message. The flush makes sure it has been written to the bus before
    // emit() returns and the test starts looking for an effect.
    onThread([&] {
      g_dbus_connection_emit_signal(conn(), dest.c_str(), path.c_str(), iface, member, body, nullptr);
      g_dbus_connection_flush_sync(conn(), nullptr, nullptr);
    });
  }
};

TEST_F(KeysPortal, SignalsFromOtherSendersAreNotHeard) {
  ASSERT_TRUE(backend->set(kSpace));
  Impostor impostor(bus.address());
  // The sender recorded for the back end's own call is its unique bus name, which a directed
  // signal needs as destination.
  std::string keys = portal.calls("CreateSession").at(0).sender;
  // Path, interface, session and body match what the portal sends, so the sender is the one thing
  // left to tell them apart.
  auto shortcut = [&](const char* member) {
    impostor.emit(keys, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts", member,
                  g_variant_new("(ost@a{sv})", portal.lastSession().c_str(), "talk", guint64(0),
                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
  };
  shortcut("Activated");
  portal.emitShortcut(true, "talk");
  EXPECT_EQ(next(), true);
  // Had this been heard, it would give the false itself, the next Activated a further true and the
  // last Deactivated another false. The quiet check at the end would then find a value.
  shortcut("Deactivated");
  portal.emitShortcut(true, "talk");
  portal.emitShortcut(false, "talk");
  EXPECT_EQ(next(), false);
  EXPECT_EQ(next(300ms), std::nullopt);
}

// The portal restarted (its name changed owner), it closed our session, or
// the bus went away: the back end says so, and a held key gets its "up". Only
// the bus itself can tell of an owner change, only the portal of a close.
TEST(KeysPortalLost, APortalOrBusThatGoesIsToldAndEndsTheTalk) {
  test::SessionBus bus;
  std::optional<test::FakePortal> portal(std::in_place, bus.address());
  Channel<bool> events(8);
  // Returns a back end whose key is down, with that true already taken from the channel, so the
  // next value must be the up. Any step that fails gives nullptr.
  auto holdTheKey = [&]() -> std::unique_ptr<Backend> {
    auto made = newPortal(events, bus.address(), 5s);
    if (!made || !(*made)->set(kSpace)) return nullptr;
    portal->emitShortcut(true, "talk");
    bool down = false;
    if (events.receiveFor(5s, down) != RecvStatus::kValue || !down) return nullptr;
    return std::move(*made);
  };
  // The loss is noticed some time after its cause, so lost() is polled until it gives the expected
  // text.
  auto lostAs = [](Backend& b, std::string_view why) {
    return test::waitFor([&] { return b.lost() == std::optional<std::string>(why); });
  };
  bool up = true;

  auto backend = holdTheKey();
  ASSERT_TRUE(backend);
  Impostor impostor(bus.address());
  impostor.emit(portal->calls("CreateSession").at(0).sender, "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameOwnerChanged", g_variant_new("(sss)", "org.freedesktop.portal.Desktop", ":1.1", ""));
  // Silence and an empty lost() before the real event show that what follows comes from the
  // portal's own departure.
  EXPECT_EQ(events.receiveFor(300ms, up), RecvStatus::kTimeout);
  EXPECT_EQ(backend->lost(), std::nullopt);
  portal.reset();
  EXPECT_TRUE(lostAs(*backend, kPortalRestartedText));
  ASSERT_EQ(events.receiveFor(5s, up), RecvStatus::kValue);
  EXPECT_FALSE(up);
  // holdTheKey() builds the next back end while `backend` still owns this one, and both write to
  // `events`. So this one is closed first.
  backend->close();

  portal.emplace(bus.address());
  backend = holdTheKey();
  ASSERT_TRUE(backend);
  impostor.emit(portal->calls("CreateSession").at(0).sender, portal->lastSession(),
                "org.freedesktop.portal.Session", "Closed",
                g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
  EXPECT_EQ(events.receiveFor(300ms, up), RecvStatus::kTimeout);
  EXPECT_EQ(backend->lost(), std::nullopt);
  portal->closeLastSession();
  EXPECT_TRUE(lostAs(*backend, kSessionClosedText));
  ASSERT_EQ(events.receiveFor(5s, up), RecvStatus::kValue);
  EXPECT_FALSE(up);
  backend->close();

  backend = holdTheKey();
  ASSERT_TRUE(backend);
  // Comes last, since the portal and the impostor are connected to this bus too.
  bus.restart();
  EXPECT_TRUE(lostAs(*backend, kBusLostText));
  ASSERT_EQ(events.receiveFor(5s, up), RecvStatus::kValue);
  EXPECT_FALSE(up);
}

TEST(KeysPortalStart, WithoutGlobalShortcutsOrBus) {
  test::SessionBus bus;
  test::FakePortal portal(bus.address(), false);
  Channel<bool> events(8);
  auto made = newPortal(events, bus.address());
  ASSERT_FALSE(made);
  EXPECT_TRUE(isUnavailable(made.error()));
  EXPECT_TRUE(mayPass(made.error())) << "a portal may offer it once it has started";
  // rfind with position 0 is a prefix test. The underlying error follows in brackets, and its
  // wording is not fixed here.
  EXPECT_EQ(errorText(made.error()).rfind(std::string(kNoPortalText) + " (", 0), 0u)
      << errorText(made.error());

  test::TempDir dir;
  // The folder is new and empty, so no socket exists at that path and connecting must fail.
  made = newPortal(events, "unix:path=" + (dir / "no-bus"));
  ASSERT_FALSE(made);
  EXPECT_TRUE(isUnavailable(made.error()));
  std::string text = errorText(made.error());
  EXPECT_EQ(text.rfind("This Wayland desktop has no session bus for global shortcuts (", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("). Log in with an X11 session to use the key.")) << text;
}

// GNOME binds only through BindShortcuts, and 48.0 answers code 2 even when
// the shortcut was added, listing it then.
TEST_F(KeysPortal, OnGnomeTheBindIsReadByWhatItLists) {
  start(10s, true);
  using M = PortalAnswer::Mode;
  struct Case {
    PortalAnswer create, bind;
    std::optional<std::string> error;
  };
  // Code 2 appears twice: with the shortcut listed the bind counts as made, without it as
  // declined. So the code alone does not settle the matter.
  const Case cases[] = {
      {{}, {M::kRespond, 0}, std::nullopt},
      {{}, {M::kRespond, 2, false, true}, std::nullopt},
      {{M::kRespond, 0, false, true}, {M::kRespond, 0}, std::nullopt},  // listed at creation: still bound
      {{}, {M::kRespond, 2}, std::string(kGnomeDeclinedText)},
      {{}, {M::kRespond, 1}, std::string(kGnomeDeclinedText)},
  };
  std::size_t binds = 0;
  for (const auto& c : cases) {
    portal.answer("CreateSession", c.create);
    portal.answer("BindShortcuts", c.bind);
    auto r = backend->set(kSpace);
    // Each case must add exactly one bind, also the one whose session listed the shortcut at
    // creation. Off GNOME that listing makes set() skip the bind.
    EXPECT_EQ(portal.calls("BindShortcuts").size(), ++binds);
    if (!c.error) {
      EXPECT_TRUE(r) << errorText(r.error());
      EXPECT_EQ(backend->okDetail(), kGnomePortalText);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(errorText(r.error()), *c.error);
    // Off GNOME a declined bind is not reported as unavailable; here it is.
    EXPECT_TRUE(std::holds_alternative<UnavailableError>(r.error()));
  }
}

// GNOME's "Add Keyboard Shortcuts" dialog waits for the person without a
// time limit: the key waits with it, and works once they choose Add.
TEST_F(KeysPortal, OnGnomeTheBindWaitsForThePersonsAnswer) {
  start(1s, true);  // the bind is left to the person after this
  using M = PortalAnswer::Mode;
  struct Case {
    const char* what;
    std::function<void()> answer;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"Add, with 48.0's code",
       [&] {
         ASSERT_TRUE(portal.answerSilent({M::kRespond, 2, false, true}));
       },
       {}},
      {"Add, told by ShortcutsChanged", [&] { portal.emitShortcutsChanged(true); }, {}},
      {"Cancel",
       [&] {
         ASSERT_TRUE(portal.answerSilent({M::kRespond, 1}));
       },
       std::string(kGnomeDeclinedText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    portal.answer("BindShortcuts", {M::kSilent});
    auto r = backend->set(kSpace);
    // set() returns an error although nothing has failed yet: awaitsPerson() marks it as pending,
    // and the outcome comes later through settled().
    ASSERT_FALSE(r);
    EXPECT_TRUE(awaitsPerson(r.error()));
    EXPECT_EQ(errorText(r.error()), kAwaitingConfirmText);
    std::this_thread::sleep_for(500ms);
    // False here means that no outcome exists yet, not that the bind was declined.
    EXPECT_FALSE(backend->settled());
    c.answer();
    std::optional<BackendResult<void>> answered;
    // settled() hands its outcome out once, so the poll has to keep it in the same step. The outer
    // optional says whether an answer came, the result inside whether it was a yes.
    ASSERT_TRUE(test::waitFor([&] { return (answered = backend->settled()).has_value(); }, 5s));
    if (c.error) {
      ASSERT_FALSE(*answered);
      EXPECT_EQ(errorText(answered->error()), *c.error);
    } else {
      EXPECT_TRUE(*answered);
      portal.emitShortcut(true, "talk");
      EXPECT_EQ(next(), true) << "the key works";
      portal.emitShortcut(false, "talk");
      EXPECT_EQ(next(), false);
    }
    EXPECT_FALSE(backend->settled()) << "told once";
  }
  // A dialog answered after the key changed says nothing of the new key.
  portal.answer("BindShortcuts", {M::kSilent});
  // Leaves a dialog open for kSpace. The silent answer must then be replaced, or the bind for the
  // next key would wait as well.
  ASSERT_FALSE(backend->set(kSpace));
  portal.answer("BindShortcuts", {});
  ASSERT_TRUE(backend->set(kCtrlF13));
  portal.emitShortcutsChanged(true);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(backend->settled());
}

// GNOME repeats Activated while the key is held, and may never send the
// Deactivated of a key let go after its modifiers: the key still comes up
// once the repeats stop (GNOME's default repeat timing here).
TEST_F(KeysPortal, OnGnomeAPressWithoutDeactivatedStillEnds) {
  start(10s, true);
  ASSERT_TRUE(backend->set(kSpace));
  portal.emitShortcut(true, "talk");
  EXPECT_EQ(next(), true);
  // Ten repeats 30 ms apart keep the key down for about 300 ms. Each one puts off the moment when
  // the repeats count as stopped.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(30ms);
    portal.emitShortcut(true, "talk");
  }
  auto lastRepeat = Clock::now();
  // Reading false next also shows that none of the ten repeats was passed on as another down.
  EXPECT_EQ(next(2s), false);
  auto upAfter = Clock::now() - lastRepeat;
  // The lower bound leaves room for a few late repeats at 30 ms each, so that a short stall does
  // not end the talk.
  EXPECT_GT(upAfter, 200ms);
  EXPECT_LT(upAfter, 600ms);
  EXPECT_EQ(next(300ms), std::nullopt) << "one up";

  // A tap whose Deactivated never comes: up once the first repeat is overdue.
  auto t0 = Clock::now();
  portal.emitShortcut(true, "talk");
  EXPECT_EQ(next(), true);
  EXPECT_EQ(next(2s), false);
  // Before the first repeat the wait has to outlast the keyboard's initial repeat delay, so it is
  // longer than the one between repeats.
  EXPECT_GT(Clock::now() - t0, 600ms);

  // With Deactivated, the up comes with it, and once.
  t0 = Clock::now();
  portal.emitShortcut(true, "talk");
  EXPECT_EQ(next(), true);
  portal.emitShortcut(false, "talk");
  EXPECT_EQ(next(), false);
  // Under 400 ms is sooner than the overdue wait above could end, so this up must come from
  // Deactivated.
  EXPECT_LT(Clock::now() - t0, 400ms);
  // The quiet second checks that the wait started by the press does not deliver an up of its own
  // afterwards.
  EXPECT_EQ(next(1s), std::nullopt);
}

}  // namespace
}  // namespace wv::keys
