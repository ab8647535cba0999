/*
 * Exercises the shared helpers: accept error policy, log lines, env files, text and JSON rules,
 * the bounded channel, child processes and the GLib loop thread. Pure functions are checked
 * against tables of inputs and exact results. Channel, child and loop tests use real threads and
 * processes, with upper time limits far above the expected time, so a slow machine does not fail
 * them. Time zone and environment variables are process-wide, so the tests that depend on them set
 * them first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/accept.h"
#include "common/channel.h"
#include "common/child.h"
#include "common/envfile.h"
#include "common/jsonobj.h"
#include "common/log.h"
#include "common/loopthread.h"
#include "common/text.h"
#include "tests/support/desktop.h"

using namespace wv;
using namespace std::chrono_literals;
using wv::test::TempDir;
using wv::test::writeFile;

TEST(AcceptError, OnlyAClosedSocketEndsTheListener) {
  // After a shortage of descriptors or memory the connection stays in the queue, so an immediate
  // retry would fail again and spin. Hence the pause.
  for (int err : {EMFILE, ENFILE, ENOMEM, ENOBUFS, EPROTO, EPERM})
    EXPECT_EQ(afterAcceptError(err), AcceptStep::kPause) << std::strerror(err);
  // These concern one call or one connection, and the next accept may succeed at once.
  for (int err : {EINTR, EAGAIN, ECONNABORTED}) EXPECT_EQ(afterAcceptError(err), AcceptStep::kAgain) << err;
  for (int err : {EBADF, EINVAL, ENOTSOCK}) EXPECT_EQ(afterAcceptError(err), AcceptStep::kEnd) << err;
}

TEST(Log, PrefixThenLocalStampThenMessage) {
  setenv("TZ", "UTC", 1);
  // localtime_r need not reread TZ by itself, so tzset has to follow every change of the variable.
  tzset();
  // The sum is midnight at the start of 2026 in UTC plus 3 h, 4 min and 5 s, which gives the
  // 03:04:05 in the expected line.
  EXPECT_EQ(formatLogLine("wrenvale-app: ", 1767225600 + 3 * 3600 + 4 * 60 + 5, "linking: x"),
            "wrenvale-app: 2026/01/01 03:04:05 linking: x");
}

// The signal handler's line, made with arithmetic alone, reads as logLine's
// would in the same zone: across leap days, the turn of a century and the
// end of a year, in zones on both sides of UTC.
TEST(Log, SignalLineMatchesTheOrdinaryOne) {
  for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
    setenv("TZ", zone, 1);
    tzset();
    // Time 0 in New York is still 1969, so the local seconds are -18000 and the arithmetic must
    // cope with a negative day. The last value is the final second of 28 February 2100 in UTC,
    // already 1 March in Kolkata, in a century year without a leap day.
    for (std::time_t when :
         {std::time_t(0), std::time_t(951782400 + 3599) /* 2000-02-29 */, std::time_t(1767225599),
          std::time_t(1798761600 + 45296), std::time_t(4107542399)}) {
      std::tm tm{};
      localtime_r(&when, &tm);
      char line[512];
      // The signal version takes local seconds, so the zone's offset is added here before the
      // call. It returns a length and ends the line with a newline, which the ordinary formatter
      // leaves out.
      const std::size_t n =
          formatSignalLogLine(line, "wrenvale-app: ", (long long)when + tm.tm_gmtoff, "gone");
      EXPECT_EQ(std::string(line, n), formatLogLine("wrenvale-app: ", when, "gone") + "\n")
          << zone << " " << when;
    }
  }
  // Leaves the process in UTC again, whatever zone the loop ended with.
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(EnvFile, ValueRules) {
  TempDir dir;
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"WRENVALE_APP=https://a\n", "https://a"},
      {"  WRENVALE_APP = https://a\n", ""},                       // blank before '='
      {"export WRENVALE_APP=https://a\n", ""},                    // export keyword
      {"wrenvale_app=https://a\n", ""},                           // other case
      {"# WRENVALE_APP=https://a\n", ""},                         // no comments, no match
      {"WRENVALE_APP=\"https://a\"\r\n", "https://a"},            // CR LF and quotes
      {"WRENVALE_APP=\"\"https://a\n", "https://a"},              // leading quotes only
      {"WRENVALE_APP='https://a'\n", "'https://a'"},              // single quotes stay
      {"WRENVALE_APP=https://a\nWRENVALE_APP=\n", ""},            // last line wins, even empty
      {"WRENVALE_APP=/srv/a\nOTHER=1\nWRENVALE_APP=  b  ", "b"},  // no final newline
      {"WRENVALE_APPX=1\n", ""},
  };
  for (const auto& c : cases) {
    // Each case replaces the file, so no line of an earlier case can supply the value.
    writeFile(dir / "f.env", c.text);
    EXPECT_EQ(envValue(dir / "f.env", "WRENVALE_APP"), c.want) << c.text;
  }
  // A missing file reads the same as a file without the name: an empty value and no error.
  EXPECT_EQ(envValue(dir / "missing.env", "WRENVALE_APP"), "");
}

TEST(EnvFile, StateDirRulesOfBothPrograms) {
  TempDir dir;
  // With no usable state directory from environment or file, the app falls back to .wrenvale below
  // HOME, so HOME must point into the temporary directory.
  setenv("HOME", dir.path().c_str(), 1);
  const std::string file = dir / "user.env";
  // One file gives two answers: the empty second line cancels the first for the app but is skipped
  // by the keys program.
  writeFile(file, "WRENVALE_STATE=/srv/a\nWRENVALE_STATE=\n");
  setenv("WRENVALE_STATE", "", 1);                      // empty counts as unset
  EXPECT_EQ(appStateDirFrom(file), dir / ".wrenvale");  // the later empty line wins
  EXPECT_EQ(keysStateDirFrom(file), "/srv/a");          // the first non-empty line wins

  writeFile(file, "WRENVALE_STATE=\nWRENVALE_STATE=\"/srv/b\"\n");
  EXPECT_EQ(appStateDirFrom(file), "/srv/b");
  EXPECT_EQ(keysStateDirFrom(file), "\"/srv/b\"");  // no quote stripping here

  // A non-empty variable beats the file in both programs.
  setenv("WRENVALE_STATE", "/env/dir", 1);
  EXPECT_EQ(appStateDirFrom(file), "/env/dir");
  EXPECT_EQ(keysStateDirFrom(file), "/env/dir");
  unsetenv("WRENVALE_STATE");
}

TEST(Text, TrimAndFoldAreAsciiOnly) {
  EXPECT_EQ(trimSpace(" \t\r\n\f\vopen /#chat \n"), "open /#chat");
  EXPECT_EQ(trimSpace(" \t "), "");
  // A no-break space (U+00A0) is no ASCII white space and stays.
  EXPECT_EQ(trimSpace("\xc2\xa0x "), "\xc2\xa0x");
  EXPECT_TRUE(equalFoldAscii("WrenVale:", "wrenvale:"));
  EXPECT_FALSE(equalFoldAscii("wrenvale", "wrenvale:"));
  // Only A-Z fold: "É" and "é" differ, and "@" is not a "`" in disguise.
  EXPECT_FALSE(equalFoldAscii("\xc3\x89", "\xc3\xa9"));
  // "@" is 0x40 and "`" is 0x60, the same distance of 0x20 as between "A" and "a". The last bytes
  // of "É" and "é" are also 0x20 apart, so folding by that bit alone would wrongly match both
  // pairs.
  EXPECT_FALSE(equalFoldAscii("@", "`"));
}

TEST(JsonObject, MemberRules) {
  // "OK" and "ok" name the same member, so the second one replaces the first. The "}" inside a
  // string must not end the nested object when its raw text is cut out.
  auto obj = JsonObject::parse(R"({"OK":false,"ok":true, "Result" : {"b": [1, "}"] , "a":2}, "x":1})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(*obj->boolean("ok"), true);                          // later duplicate wins
  EXPECT_EQ(*obj->raw("result"), R"({"b": [1, "}"] , "a":2})");  // raw text, case-insensitive name
  EXPECT_FALSE(obj->raw("missing"));

  auto later = JsonObject::parse(R"({"ok":true,"Ok":false})");
  EXPECT_EQ(*later->boolean("ok"), false);

  EXPECT_TRUE(JsonObject::parse("null"));  // null: no members
  EXPECT_FALSE(JsonObject::parse("[1]"));
  EXPECT_FALSE(JsonObject::parse("{\"ok\":"));
  EXPECT_FALSE(JsonObject::parse(""));

  // string() answers in two layers: the outer one fails on a wrong type, the inner one is empty
  // for a null member. That is why the last check dereferences twice.
  auto typed = JsonObject::parse(R"({"ok":"yes","error":null,"v":"\u0041\"q"})");
  EXPECT_FALSE(typed->boolean("ok"));                 // wrong type is an error
  EXPECT_FALSE(typed->string("error")->has_value());  // null is absent
  EXPECT_EQ(**typed->string("v"), "A\"q");
}

TEST(Channel, BoundedClosable) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.trySend(1));
  EXPECT_TRUE(ch.trySend(2));
  EXPECT_FALSE(ch.trySend(3));  // full
  int out = 0;
  // The channel is full when this thread starts. Its receive after 20 ms takes the 1 and frees the
  // place that the blocked send of 3 needs.
  std::thread later([&] {
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(*ch.receive(), 1);
  });
  EXPECT_TRUE(ch.send(3));  // blocks until the receive above makes room
  later.join();
  EXPECT_EQ(ch.receiveFor(1s, out), RecvStatus::kValue);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(ch.receiveFor(1s, out), RecvStatus::kValue);
  EXPECT_EQ(out, 3);
  // Empty but open gives kTimeout; after close() the same call gives kClosed, so a receiver can
  // tell a quiet sender from a finished one.
  EXPECT_EQ(ch.receiveFor(10ms, out), RecvStatus::kTimeout);
  ch.close();
  EXPECT_EQ(ch.receiveFor(1s, out), RecvStatus::kClosed);
  EXPECT_FALSE(ch.send(4));
}

TEST(Child, OutputStatusLimitAndMissingProgram) {
  // With true as the third argument, the result holds the error stream's text together with
  // standard output. An exit status of 3 is still a successful run of runChild.
  auto ok = runChild({"sh", "-c", "echo out; echo err >&2; exit 3"}, 5s, true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->exitStatus, 3);
  EXPECT_EQ(ok->output, "out\nerr\n");
  EXPECT_FALSE(ok->timedOut);

  auto start = std::chrono::steady_clock::now();
  // The sleep would take 30 s, so returning within 10 s shows that the child was ended at its 200
  // ms limit and not waited for.
  auto hung = runChild({"sleep", "30"}, 200ms);
  ASSERT_TRUE(hung);
  EXPECT_TRUE(hung->timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // A program that cannot be started gives no result at all, unlike one that ran and failed.
  EXPECT_FALSE(runChild({"wrenvale-no-such-program"}, 1s));
}

TEST(Child, OutputCapStopsTheChildOnlyWhenItWritesMore) {
  struct Case {
    std::string script;
    std::size_t cap;
    std::string output;
    bool cutShort;
  };
  // Exactly 4 bytes under a cap of 4 is a complete run. The fifth byte in the next case sets
  // cutShort, is dropped from the output and ends the child without waiting for its sleep. In the
  // last case 10 bytes are five "y" lines.
  const Case cases[] = {
      {"printf abcd", 4, "abcd", false},
      {"printf abcde; sleep 30", 4, "abcd", true},
      {"yes | head -c 1000000", 10, "y\ny\ny\ny\ny\n", true},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto run = runChild({"sh", "-c", c.script}, 10s, false, c.cap);
    ASSERT_TRUE(run) << c.script;
    EXPECT_EQ(run->output, c.output) << c.script;
    EXPECT_EQ(run->cutShort, c.cutShort) << c.script;
    EXPECT_FALSE(run->timedOut) << c.script;
    // The exit status is checked only for a run that ended by itself; a child stopped at the cap
    // has no status of its own choosing.
    if (!c.cutShort) {
      EXPECT_EQ(run->exitStatus, 0) << c.script;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.script;
  }
}

// Children of this process that have ended but were never reaped.
int zombieChildren() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries of /proc that are not processes yield no text with a ")" here and are passed over
    // below.
    std::string stat = test::readFile(entry.path() / "stat");
    // The command name stands in parentheses and may itself hold blanks or a ")". Only the last
    // ")" ends it for certain: in "12 (a) b) Z 7" the state Z starts two characters after that
    // one.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && state == 'Z') ++n;
  }
  return n;
}

TEST(Child, DetachedChildrenAreReapedWithoutAThreadEach) {
  test::TempDir dir;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(spawnDetached({"touch", dir / ("ran" + std::to_string(i))}));
  ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(dir / "ran4"); }));
  // The file appears while touch is still running, so the reaping comes a little later and has to
  // be waited for.
  EXPECT_TRUE(test::waitFor([] { return zombieChildren() == 0; })) << zombieChildren() << " zombies";
  EXPECT_FALSE(spawnDetached({"wrenvale-no-such-program"}));
}

TEST(LoopThread, InvokeRunsOnTheLoopThreadAndWaits) {
  LoopThread loop;
  std::thread::id ranOn;
  bool isDefault = false;
  // invoke returns only after the function has run, so the plain variables can be read below
  // without a lock.
  EXPECT_TRUE(loop.invoke([&] {
    ranOn = std::this_thread::get_id();
    // GLib delivers the results of asynchronous calls to the thread's default context, so work
    // started here comes back to this loop.
    isDefault = g_main_context_get_thread_default() == loop.context();
  }));
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(isDefault);
  // From the loop's own thread it runs inline instead of waiting on itself.
  int depth = 0;
  loop.invoke([&] { loop.invoke([&] { depth = 2; }); });
  EXPECT_EQ(depth, 2);
}

TEST(LoopThread, StopRunsWhatWasQueuedThenRefusesMore) {
  // Declared outside the block because the queued functions refer to it until the loop has
  // stopped.
  std::atomic<int> ran{0};
  {
    LoopThread loop;
    for (int i = 0; i < 100; ++i) loop.post([&] { ran++; });
    // stop() returns after the queue has been worked off, which makes the count exactly 100. Later
    // posts and invokes return false and their functions do not run.
    loop.stop();
    EXPECT_EQ(ran, 100);
    EXPECT_FALSE(loop.post([&] { ran++; }));
    EXPECT_FALSE(loop.invoke([&] { ran++; }));
    loop.stop();  // again: nothing to do
  }
  EXPECT_EQ(ran, 100);
  // Stopped at once after it starts, and by its destructor alone.
  { LoopThread quick; }
}

TEST(LoopThread, StopEndsATimerSourceAttachedToIt) {
  LoopThread loop;
  std::atomic<int> ticks{0};
  GSrc timer(g_timeout_source_new(1));
  g_source_set_callback(
      timer.get(),
      [](gpointer p) noexcept -> gboolean {
        (*static_cast<std::atomic<int>*>(p))++;
        // The timer would go on for good, so only the stop below can end it.
        return G_SOURCE_CONTINUE;
      },
      &ticks, nullptr);
  g_source_attach(timer.get(), loop.context());
  while (ticks < 3) std::this_thread::sleep_for(1ms);
  loop.stop();
  // No callback may still be running when this is read. A surviving 1 ms timer would raise the
  // count during the following 20 ms.
  int after = ticks;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks, after);
}
