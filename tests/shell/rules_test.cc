/*
 * Checks which addresses count as the app's own, which may leave the window, and what the injected
 * scripts do inside a page. The address rules are tables of inputs and expected answers. The
 * scripts really run, in a JavaScriptCore context where page() must first set up the window,
 * location and document they look at. A call to openExternal travels from the bridge script as a
 * document event to the relay script's listener, which posts it to the message channel, and the
 * tests read it back from the posted array. Globals last as long as their Js object, so most cases
 * make a fresh one.
 */
#include "app/shell/rules.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "common/gobj.h"

namespace wv::shell {
namespace {

// A matching prefix is not enough: after the origin the address must end or go on with "/", "?" or
// "#". Otherwise ":8443" or ".evil.net" after the same text would pass as the app. The comparison
// is exact, so a host in capitals is refused too.
TEST(IsAppUrl, PrefixMustEndAtABoundary) {
  const char* o = "https://app.example.com";
  struct Case {
    const char* url;
    bool app;
  } cases[] = {
      {"https://app.example.com", true},
      {"https://app.example.com/", true},
      {"https://app.example.com/#chat", true},
      {"https://app.example.com?x=1", true},
      {"https://app.example.com#x", true},
      {"https://app.example.com:8443/", false},
      {"https://app.example.com.evil.net/", false},
      {"https://APP.example.com/", false},
      {"http://app.example.com/", false},
      {"https://app.example.co", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAppUrl(o, c.url), c.app) << c.url;
  EXPECT_FALSE(isAppUrl(nullptr, "https://app.example.com/"));
  EXPECT_FALSE(isAppUrl(o, nullptr));
}

TEST(ExternalAllowed, OnlyWebAndMailSchemes) {
  for (const char* yes : {"https://x.org", "http://x.org/a", "mailto:a@b.c"})
    EXPECT_TRUE(externalAllowed(yes)) << yes;
  for (const char* no :
       {"javascript:alert(1)", "file:///etc/passwd", "tel:123", "HTTPS://x.org", "ftp://x", "42", ""})
    EXPECT_FALSE(externalAllowed(no)) << no;
  EXPECT_FALSE(externalAllowed(nullptr));
}

// Another site is opened outside only when a click or a user gesture led there; with neither, as
// in the first other.org row, it loads in place. File addresses stay put even with both flags set.
// The port is part of the origin, so 8081 is foreign to an app on 8080. kOpenOutside is no
// permission by itself: tel:123 gets it here, while externalAllowed refuses that address.
TEST(DecideNavigation, AppAndLocalStayScriptsStayClicksGoOut) {
  const char* o = "http://127.0.0.1:8080";
  struct Case {
    const char* url;
    bool click, gesture;
    Navigation want;
  } cases[] = {
      {"http://127.0.0.1:8080/#chat", true, true, Navigation::kProceed},
      {"about:blank", true, true, Navigation::kProceed},
      {"data:text/html,hi", true, false, Navigation::kProceed},
      {"blob:http://127.0.0.1:8080/1", false, true, Navigation::kProceed},
      {"https://other.org/", false, false, Navigation::kProceed},
      {"https://other.org/", true, false, Navigation::kOpenOutside},
      {"https://other.org/", false, true, Navigation::kOpenOutside},
      {"tel:123", true, true, Navigation::kOpenOutside},
      {"http://127.0.0.1:8081/", true, false, Navigation::kOpenOutside},
      // A file dropped on the page, or any other way to a file: the page stays.
      {"file:///home/u/upload-me.txt", false, false, Navigation::kStay},
      {"file:///home/u/upload-me.txt", true, true, Navigation::kStay},
  };
  for (const auto& c : cases) EXPECT_EQ(decideNavigation(o, c.url, c.click, c.gesture), c.want) << c.url;
  // Without an origin nothing is the app's.
  EXPECT_EQ(decideNavigation(nullptr, "http://127.0.0.1:8080/", true, false), Navigation::kOpenOutside);
}

// The result is JavaScript source, not JSON: the keys are unquoted and "null" is the literal. A
// positive port and a non-empty hash are both required; with either one lacking, nothing of the
// other shows.
TEST(LbValue, PublishedOnlyWithPortAndHash) {
  EXPECT_EQ(lbValue(4100, "abc"), "{port: 4100, hash: \"abc\"}");
  EXPECT_EQ(lbValue(0, "abc"), "null");
  EXPECT_EQ(lbValue(-1, "abc"), "null");
  EXPECT_EQ(lbValue(4100, ""), "null");
  EXPECT_EQ(lbValue(4100, nullptr), "null");
}

// Evaluates scripts in a bare JavaScript context that stands in for a page.
class Js {
 public:
  Js() : ctx_(jsc_context_new()) {}
  // Returns the result as JavaScript's own string conversion gives it, so a boolean comes back as
  // "true" and a missing value as "undefined". A thrown error becomes text as well, which makes a
  // broken script visible in the comparison that failed.
  std::string eval(const std::string& code) {
    GObj<JSCValue> v(jsc_context_evaluate(ctx_.get(), code.c_str(), gssize(code.size())));
    if (JSCException* e = jsc_context_get_exception(ctx_.get())) {
      // The message belongs to the exception, so it is copied before the clear. Without the clear
      // the exception would stay on the context and the next eval would report it again.
      std::string msg = jsc_exception_get_message(e);
      jsc_context_clear_exception(ctx_.get());
      return "exception: " + msg;
    }
    GStr s(jsc_value_to_string(v.get()));
    return s.get();
  }
  // A page at `origin` with a document that delivers events to its
  // listeners, and the message channel (as the relay's world sees it)
  // recording what is posted.
  void page(const std::string& origin) {
    // Running this again on the same context replaces location, posted and the listeners, but
    // leaves other globals such as wrenvaleDesktop in place. Events are delivered synchronously,
    // so posted can be read right after a dispatch.
    eval("var window = globalThis; var posted = []; var location = {origin: " + jsString(origin) +
         "}; window.webkit = {messageHandlers: {wrenvaleDesktop: {postMessage: function (m) { "
         "posted.push(m); }}}};"
         "function CustomEvent(type, init) { this.type = type; this.detail = init.detail; }"
         "var document = {listeners: [], addEventListener: function (t, f) { this.listeners.push([t, f]); },"
         " dispatchEvent: function (e) { this.listeners.forEach(function (l) { if (l[0] === e.type) l[1](e); "
         "}); }};");
  }

 private:
  GObj<JSCContext> ctx_;
};

TEST(JsString, EveryByteArrivesUnchanged) {
  const std::string samples[] = {
      "plain",
      "1.2 \"beta\" \\ end",
      "line\nbreak\r\ttab",
      std::string("ctl\x01\x1f\x7f", 6),
      "\xe2\x80\xa8 and \xe2\x80\xa9 separators",
      "</script><script>alert(1)</script>",
      "unicode \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
      "'single' `tick` ${x}",
      "",
  };
  for (const auto& s : samples) {
    Js js;
    // The literal must decode to the same text: compare through the
    // engine's own UTF-8 conversion.
    EXPECT_EQ(js.eval(jsString(s)), s);
    // Catches a result that is not one single literal. Were "ab" written as "a" + "b", the left
    // side would be 2 but the right side would join "a" to a length, and the two would differ.
    EXPECT_EQ(js.eval("(" + jsString(s) + ").length === " + jsString(s) + ".length"), "true");
  }
}

TEST(BridgeScript, GivesTheAppOriginTheFrozenObject) {
  Js js;
  js.page("http://127.0.0.1:8080");
  // The version and hash carry quotes and a backslash, so a value pasted into the script without
  // escaping would break it or arrive changed.
  js.eval(bridgeScript("http://127.0.0.1:8080", "2.0 \"q\" \\x", 4100, "h\"ash", "dev-1234"));
  js.eval(relayScript("http://127.0.0.1:8080"));
  auto d = "window.wrenvaleDesktop";
  EXPECT_EQ(js.eval(std::string("Object.isFrozen(") + d + ")"), "true");
  EXPECT_EQ(js.eval(std::string(d) + ".platform"), "linux");
  EXPECT_EQ(js.eval(std::string(d) + ".version"), "2.0 \"q\" \\x");
  EXPECT_EQ(js.eval(std::string("JSON.stringify(") + d + ".lb)"), "{\"port\":4100,\"hash\":\"h\\\"ash\"}");
  // Freezing reaches only the outer object: lb can't be swapped for another, yet its own fields
  // stay writable.
  EXPECT_EQ(js.eval(std::string("Object.isFrozen(") + d + ".lb)"), "false");
  EXPECT_EQ(js.eval(std::string(d) + ".deviceId"), "dev-1234");
  js.eval(std::string(d) + ".openExternal(42); " + d + ".openExternal('https://x.org/')");
  EXPECT_EQ(js.eval("JSON.stringify(posted)"), "[\"open:42\",\"open:https://x.org/\"]");
}

// Null and empty text give the same result: an empty version, but null for the device. The first
// two rows each lack one half of lb, the port or the hash. Origins are compared as text, so
// localhost is not 127.0.0.1.
TEST(BridgeScript, EmptyValuesAndOtherOrigins) {
  struct Case {
    const char *pageOrigin, *version, *hash, *device;
    int port;
    const char* want;  // JSON of the visible values, or "undefined"
  } cases[] = {
      {"http://127.0.0.1:8080", nullptr, "h", nullptr, 0, R"({"v":"","lb":null,"d":null})"},
      {"http://127.0.0.1:8080", "", "", "", 4100, R"({"v":"","lb":null,"d":null})"},
      {"http://localhost:8080", "1", "h", "dev-1", 4100, "undefined"},
      {"http://127.0.0.1:8081", "1", "h", "dev-1", 4100, "undefined"},
  };
  for (const auto& c : cases) {
    Js js;
    js.page(c.pageOrigin);
    js.eval(bridgeScript("http://127.0.0.1:8080", c.version, c.port, c.hash, c.device));
    // The check for undefined comes first because reading a property of a missing object would
    // throw and hide the plain answer.
    std::string got = js.eval(
        "window.wrenvaleDesktop === undefined ? 'undefined' : JSON.stringify({v: wrenvaleDesktop.version, "
        "lb: "
        "wrenvaleDesktop.lb, d: wrenvaleDesktop.deviceId})");
    EXPECT_EQ(got, c.want) << c.pageOrigin;
  }
}

TEST(BridgeScript, SecondRunKeepsTheFirstObject) {
  Js js;
  js.page("http://127.0.0.1:8080");
  js.eval(bridgeScript("http://127.0.0.1:8080", "first", 0, nullptr, nullptr));
  js.eval(bridgeScript("http://127.0.0.1:8080", "second", 0, nullptr, nullptr));
  EXPECT_EQ(js.eval("wrenvaleDesktop.version"), "first");
}

TEST(BridgeScript, NullOriginMatchesNoPage) {
  Js js;
  // A page's origin is never empty; an opaque one (data:, sandboxed) reads "null".
  for (const char* origin : {"null", "http://127.0.0.1:8080"}) {
    js.page(origin);
    // A null origin must not turn into the text "null" in the script, or it would match an opaque
    // page, whose origin reads just like that.
    js.eval(bridgeScript(nullptr, "1", 0, nullptr, nullptr));
    EXPECT_EQ(js.eval("typeof window.wrenvaleDesktop"), "undefined") << origin;
  }
}

// The relay passes on what the bridge dispatches, on app pages only.
TEST(RelayScript, PassesTheBridgesAddressesOnlyOnAppPages) {
  struct Case {
    const char* pageOrigin;
    const char* appOrigin;
    const char* want;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", R"(["open:https://x.org/","open:42"])"},
      {"http://localhost:8080", "http://127.0.0.1:8080", "[]"},
      {"null", nullptr, "[]"},
      {"http://127.0.0.1:8080", nullptr, "[]"},
  };
  // The bridge is left out and its events are dispatched by hand, after the relay has registered
  // its listener. Foreign pages get the same working message channel, so an empty list shows that
  // the relay itself held back. The number 42 arrives as "open:42".
  for (const auto& c : cases) {
    Js js;
    js.page(c.pageOrigin);
    js.eval(relayScript(c.appOrigin));
    js.eval(
        "document.dispatchEvent(new CustomEvent('wrenvale-desktop-open', {detail: 'https://x.org/'}));"
        "document.dispatchEvent(new CustomEvent('wrenvale-desktop-open', {detail: 42}));");
    EXPECT_EQ(js.eval("JSON.stringify(posted)"), c.want) << c.pageOrigin;
  }
}

}  // namespace
}  // namespace wv::shell
