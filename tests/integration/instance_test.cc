// The single-instance socket: what a second start sends, and how the running
// instance's listener judges what it reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/hub/origin.h"
#include "app/instance/handoff.h"
#include "app/instance/listener.h"
#include "app/instance/lock.h"
#include "common/fd.h"
#include "tests/support/desktop.h"

namespace wv::app {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

// The user's number goes into the name only under /tmp, a folder that holds every user's files.
// The shared flag set there is what makes both ends check who is at the other end, as
// SharedPathIgnoresOtherUsers and SharedPathTrustsNoOtherUsersListener show.
TEST(SocketPath, RuntimeDirElseSharedTmp) {
  auto a = socketPathFor("/run/user/1000", 1000);
  EXPECT_EQ(a.path, "/run/user/1000/wrenvale-app.sock");
  EXPECT_FALSE(a.shared);
  auto b = socketPathFor("", 1000);
  EXPECT_EQ(b.path, "/tmp/wrenvale-app-1000.sock");
  EXPECT_TRUE(b.shared);
}

TEST(SocketPath, OnlyAPrivateRuntimeFolderOfOursIsUsed) {
  // A null problem means the folder may be used. Each refused row breaks one rule only, so its
  // message is settled whatever the order of the checks. Reading by others is allowed (0755),
  // writing is not (0770), and the sticky bit of 01777 does not make up for the write bits.
  struct Case {
    mode_t mode;
    uid_t owner;
    const char* problem;
  } cases[] = {
      {S_IFDIR | 0700, 1000, nullptr},
      {S_IFDIR | 0755, 1000, nullptr},
      {S_IFDIR | 0700, 0, "it belongs to another user"},
      {S_IFDIR | 0770, 1000, "other users may write to it"},
      {S_IFDIR | 01777, 1000, "other users may write to it"},
      {S_IFDIR | 0500, 1000, "it is not writable"},
      {S_IFREG | 0700, 1000, "it is not a folder"},
  };
  for (const auto& c : cases) {
    // Mode and owner are filled in by hand, so the check can be tried on a folder of another user
    // without root.
    struct stat st {};
    st.st_mode = c.mode;
    st.st_uid = c.owner;
    const char* problem = runtimeDirProblem(st, 1000);
    // EXPECT_STREQ takes two null pointers as equal and a null and a text as different, so the
    // accepted rows need no branch of their own.
    EXPECT_STREQ(problem, c.problem) << std::oct << c.mode << " of " << std::dec << c.owner;
  }
}

TEST(HandOffLine, ShowOrOpen) {
  EXPECT_EQ(handOffLine(""), "show\n");
  EXPECT_EQ(handOffLine("/#chat"), "open /#chat\n");
}

TEST(ActivationToken, HandOffAddsAnAcceptableTokenThatFits) {
  // The fixed parts come to 19 bytes: 12 for the request line with its newline, 6 for "token " and
  // 1 for the last newline. That leaves 237 for the token, and the message is exactly 256 bytes
  // long. With one more the token is dropped whole, not cut, and the request line goes out alone.
  const std::string longest(256 - std::string("open /#chat\ntoken \n").size(), 'x');
  // A token with a space, a control character, DEL, NUL or a byte outside ASCII is left out while
  // the request is still sent. A newline in a token would otherwise start a line of its own in the
  // message.
  struct Case {
    std::string deepPath, token, want;
  } cases[] = {
      {"", "", "show\n"},
      {"/#chat", "", "open /#chat\n"},
      {"", "a1b2c3", "show\ntoken a1b2c3\n"},
      {"/#chat", "gnome-shell/wrenvale/1234-0-host_TIME5678",
       "open /#chat\ntoken gnome-shell/wrenvale/1234-0-host_TIME5678\n"},
      {"/#chat", longest, "open /#chat\ntoken " + longest + "\n"},
      {"/#chat", longest + "x", "open /#chat\n"},
      {"", "two words", "show\n"},
      {"", "line\nshow", "show\n"},
      {"", "tab\t", "show\n"},
      {"", "caf\xc3\xa9", "show\n"},
      {"", std::string("nul\0", 4), "show\n"},
      {"", "del\x7f", "show\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(handOffMessage(c.deepPath, c.token), c.want) << c.token;
}

TEST(ActivationToken, WaylandsVariableFirstAndTakingClearsBoth) {
  // A null pointer stands for an unset variable, "" for one that is set but empty. Both, like a
  // value that is no acceptable token, let the second variable have its turn.
  struct Case {
    const char *xdg, *startup, *want;
  } cases[] = {
      {"wl-token", "x11-id_TIME1", "wl-token"},
      {nullptr, "x11-id_TIME1", "x11-id_TIME1"},
      {"", "x11-id_TIME1", "x11-id_TIME1"},
      {"not a token", "x11-id_TIME1", "x11-id_TIME1"},
      {"wl-token", nullptr, "wl-token"},
      {nullptr, nullptr, ""},
      {"bad token", "", ""},
  };
  for (const auto& c : cases) {
    // Both variables are set or unset anew for each row, so nothing from the row before or from
    // the environment of the test run shows through.
    for (auto [name, value] :
         {std::pair{"XDG_ACTIVATION_TOKEN", c.xdg}, std::pair{"DESKTOP_STARTUP_ID", c.startup}})
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    // Reading has to leave the variables as they are, or the taking call on the next line would
    // find nothing.
    EXPECT_EQ(activationToken(), c.want);
    EXPECT_EQ(takeActivationToken(), c.want);
    // Taking removes both variables, also the one that was not chosen and one whose value was
    // refused, as in the "bad token" row.
    EXPECT_EQ(::getenv("XDG_ACTIVATION_TOKEN"), nullptr);
    EXPECT_EQ(::getenv("DESKTOP_STARTUP_ID"), nullptr);
    EXPECT_EQ(activationToken(), "");
  }
}

TEST(ParseHandOff, SecondLineCarriesAToken) {
  // The request line keeps its newline if it had one. A token counts only on the second line,
  // after exactly "token " in small letters, and only once its own newline has come; without that
  // it could be the front part of a longer one. Bytes after that newline are ignored.
  struct Case {
    std::string bytes, line, token;
  } cases[] = {
      {"show\n", "show\n", ""},
      {"show", "show", ""},
      {"show\ntoken abc123\n", "show\n", "abc123"},
      {"open /#chat\ntoken abc123\n", "open /#chat\n", "abc123"},
      {"open /#chat\ntoken abc123", "open /#chat\n", ""},  // cut off: not the token
      {"show\ntoken a b\n", "show\n", ""},
      {"show\ntoken \n", "show\n", ""},
      {"show\ntoken abc\r\n", "show\n", ""},
      {"show\nTOKEN abc\n", "show\n", ""},
      {"show\n token abc\n", "show\n", ""},
      {"show\nnoise\ntoken abc\n", "show\n", ""},
      {"show\ntoken abc\nmore", "show\n", "abc"},
  };
  for (const auto& c : cases) {
    auto r = parseHandOff(c.bytes);
    EXPECT_EQ(r.line, c.line) << c.bytes;
    EXPECT_EQ(r.token, c.token) << c.bytes;
  }
}

TEST(RequestedPath, OnlyAcceptedDeepPathsNavigate) {
  // Blanks before the word and a line end after the path are dropped, but between the two there
  // must be exactly one space. The path must be one the program accepts: /#monitors is refused
  // while /#health/monitoring/monitors passes. The last row gives its length, 13, so that the NUL
  // and the x behind it are part of the string.
  struct Case {
    std::string line;
    std::optional<std::string> want;
  } cases[] = {
      {"open /#chat\n", "/#chat"},
      {"  open /\r\n", "/"},
      {"open /#health/monitoring/monitors", "/#health/monitoring/monitors"},
      {"open /#monitors\n", std::nullopt},
      {"open  /#chat\n", std::nullopt},
      {"OPEN /#chat\n", std::nullopt},
      {"open https://evil.example/\n", std::nullopt},
      {"open /#chat\n/#x", std::nullopt},
      {"show\n", std::nullopt},
      {"", std::nullopt},
      {std::string("open /#chat\0x", 13), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(requestedPath(c.line), c.want) << c.line;
}

// A listener in a temporary folder whose window commands are recorded.
class Listener : public ::testing::Test {
 protected:
  // The callbacks only write down what they were asked to do, so a test compares one list of texts
  // in order. A shorter readLimit keeps a test with a silent peer quick.
  void start(bool shared = false, std::chrono::milliseconds readLimit = kInstanceReadLimit) {
    sock = {dir / "app.sock", shared};
    listener =
        InstanceListener::start(sock,
                                {.navigate = [this](const std::string& url) { record("navigate " + url); },
                                 .present = [this] { record("present"); },
                                 .setStartupId = [this](const std::string& id) { record("startup " + id); },
                                 .appOrigin = [] { return std::string("https://app.example.com"); }},
                                readLimit);
    ASSERT_TRUE(listener);
  }
  void record(std::string what) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(what));
  }
  // Waits for at least n entries and then returns all there are. When the time runs out the result
  // is ignored and the short list returned, so the caller's comparison prints what did arrive. The
  // lock is let go between polls, or record() could not add anything.
  std::vector<std::string> waitSeen(std::size_t n) {
    waitFor([&] {
      std::lock_guard lock(mu);
      return seen.size() >= n;
    });
    std::lock_guard lock(mu);
    return seen;
  }
  // Writes bytes that handOff() would not send, such as a bad token or a line without a newline.
  // The descriptor is closed on return, which tells the listener that no more will come.
  void sendRaw(const std::string& bytes) {
    auto fd = connectUnix(sock.path, 1s);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(writeAll(fd->get(), bytes, Clock::now() + 1s));
  }

  test::TempDir dir;
  SocketPath sock;
  std::unique_ptr<InstanceListener> listener;
  // Guards seen, which the callbacks fill while the test thread is polling it in waitSeen().
  std::mutex mu;
  std::vector<std::string> seen;
};

TEST_F(Listener, JudgesEachLineAndNeverAnswers) {
  start();
  EXPECT_EQ(::access(sock.path.c_str(), F_OK), 0);
  struct stat st {};
  ::stat(sock.path.c_str(), &st);
  // Only the owner may connect: on Linux that takes write permission on the socket file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The binary entry gives its length, 11, since a plain literal would end at the NUL in its third
  // byte.
  const std::string lines[] = {
      "open /#chat\n",
      "open /#monitors\n",
      "show\n",
      "open /#settings",                             // no newline: judged as it is
      "open /#help" + std::string(300, 'a') + "\n",  // cut at 256 bytes: a rejected path
      std::string("\xff\xfe\x00\x01 binary", 11),
      "open /\n",
  };
  for (const auto& l : lines) sendRaw(l);
  // Seven connections give seven commands in the order sent. Only the three accepted paths
  // navigate; the refused path, the overlong one and the binary bytes bring the window forward
  // just as "show" does.
  EXPECT_EQ(waitSeen(7),
            (std::vector<std::string>{"navigate https://app.example.com/#chat", "present", "present",
                                      "navigate https://app.example.com/#settings", "present", "present",
                                      "navigate https://app.example.com/"}));
}

TEST_F(Listener, TokenGoesToTheWindowBeforeItComesForward) {
  start();
  EXPECT_TRUE(handOff(sock, "/#chat", "tok-1"));
  EXPECT_TRUE(handOff(sock, "", "tok-2"));
  sendRaw("show\ntoken bad token\n");  // junk: ignored, the window still comes forward
  sendRaw("open /#settings\n");        // as an older program sends it
  {
    // The token line in a later write than the request line still counts.
    auto fd = connectUnix(sock.path, 1s);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(writeAll(fd->get(), "show\n", Clock::now() + 1s));
    // The pause lets the request line arrive by itself. The listener must go on reading after it,
    // or tok-3 would be lost.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(writeAll(fd->get(), "token tok-3\n", Clock::now() + 1s));
  }
  // Eight entries from five connections: two for each of the three with a good token, one for the
  // bad token and one for the request without any. Each token stands directly before the command
  // it belongs to.
  EXPECT_EQ(waitSeen(8),
            (std::vector<std::string>{
                "startup tok-1", "navigate https://app.example.com/#chat", "startup tok-2", "present",
                "present", "navigate https://app.example.com/#settings", "startup tok-3", "present"}));
}

TEST_F(Listener, SilentPeerIsCutOffSoLaterHandOffsGetThrough) {
  start(false, 300ms);
  // Has to stay open to the end of the test: closing it would end the read at once, and the 300 ms
  // limit would never be reached.
  auto silent = connectUnix(sock.path, 1s);
  ASSERT_TRUE(silent);
  EXPECT_TRUE(handOff(sock, "/#chat", ""));
  // The silent connection came first and is dealt with first. Having sent nothing, it counts as a
  // plain request to show the window once its time is up, and the hand-off behind it follows.
  EXPECT_EQ(waitSeen(2), (std::vector<std::string>{"present", "navigate https://app.example.com/#chat"}));
}

TEST_F(Listener, ReplacesALeftOverFileAndRemovesItOnClose) {
  // A socket file with nothing listening, as an ended instance leaves it.
  {
    // Closing a bound Unix socket leaves its file in place, so after this block the path exists
    // but a connect to it is refused.
    UniqueFd old(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = dir / "app.sock";
    // The terminating NUL is not copied; it comes from the zeroed addr, so the path has to be
    // shorter than sun_path.
    std::memcpy(addr.sun_path, p.c_str(), p.size());
    ASSERT_EQ(::bind(old.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  // The file alone does not count as a running instance: the hand-off reports failure, and the
  // caller can go on to start its own listener.
  EXPECT_FALSE(handOff({dir / "app.sock", false}, "", ""));
  start();
  EXPECT_TRUE(handOff(sock, "", ""));
  EXPECT_EQ(waitSeen(1), std::vector<std::string>{"present"});
  listener.reset();
  EXPECT_NE(::access(sock.path.c_str(), F_OK), 0);
}

TEST_F(Listener, LeavesASocketFileThatIsNoLongerItsOwn) {
  start();
  // Another program took the path meanwhile (removed ours, bound its own).
  ASSERT_EQ(::unlink(sock.path.c_str()), 0);
  UniqueFd other(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, sock.path.c_str(), sock.path.size());
  // Binding is enough to create the file. It has the same name as the listener's but is another
  // file, so on closing the listener cannot go by the path alone.
  ASSERT_EQ(::bind(other.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  listener.reset();
  EXPECT_EQ(::access(sock.path.c_str(), F_OK), 0) << "the other program's socket file must stay";
}

TEST(InstanceLock, BesideTheSocketPrivateAndExclusive) {
  EXPECT_EQ(lockPathFor(socketPathFor("/run/user/1000", 1000)), "/run/user/1000/wrenvale-app.lock");
  EXPECT_EQ(lockPathFor(socketPathFor("", 1000)), "/tmp/wrenvale-app-1000.lock");
  // The ending .sock is replaced by .lock; a name with any other ending keeps it and gets .lock
  // added.
  EXPECT_EQ(lockPathFor({"/x/app.socket", false}), "/x/app.socket.lock");

  test::TempDir dir;
  const std::string path = dir / "wrenvale-app.lock";
  LockAttempt first = tryInstanceLock(path);
  ASSERT_EQ(first.outcome, LockOutcome::kTaken);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // This second attempt comes from the same process, so it fails only because the lock belongs to
  // the open file, as with flock(). A POSIX record lock would be granted to its own process again.
  EXPECT_EQ(tryInstanceLock(path).outcome, LockOutcome::kHeld);
  first.fd.reset();  // the holder ends
  EXPECT_EQ(tryInstanceLock(path).outcome, LockOutcome::kTaken);
  // A lock file that cannot be opened is told apart from a held one, since only a held lock means
  // that another start is there.
  EXPECT_EQ(tryInstanceLock(dir / "missing/wrenvale-app.lock").outcome, LockOutcome::kUnusable);
}

TEST(InstanceLock, OnlyARegularFileOfThisUserThatNoOneElseMayOpen) {
  const uid_t me = ::getuid();
  // A null want means the file is acceptable. What counts is read or write permission for group or
  // others, the bits 066: 0611 has none of them, 0620 and 0604 have one each. Reading matters too,
  // because flock() works on a file opened only for reading, so whoever can open the file can hold
  // the lock.
  struct Case {
    mode_t mode;
    uid_t owner;
    const char* want;
  } cases[] = {
      {S_IFREG | 0600, me, nullptr},
      {S_IFREG | 0700, me, nullptr},
      {S_IFREG | 0400, me, nullptr},
      {S_IFREG | 0611, me, nullptr},  // execute bits let no one open it
      {S_IFREG | 0666, me, "other users may open it"},
      {S_IFREG | 0620, me, "other users may open it"},
      {S_IFREG | 0604, me, "other users may open it"},
      {S_IFREG | 0600, me + 1, "it belongs to another user"},
      {S_IFIFO | 0600, me, "it is not a regular file"},
      {S_IFDIR | 0700, me, "it is not a regular file"},
      {S_IFSOCK | 0600, me, "it is not a regular file"},
  };
  for (const auto& c : cases) {
    struct stat st {};
    st.st_mode = c.mode;
    st.st_uid = c.owner;
    const char* got = lockFileProblem(st, me);
    EXPECT_EQ(got ? std::string(got) : "", c.want ? std::string(c.want) : "") << std::oct << c.mode;
  }

  // The same through the lock itself: a file others may open, a link.
  test::TempDir dir;
  // The chmod below sets exactly 0666, which a umask could have narrowed at creation.
  const std::string open = dir / "open.lock";
  test::writeFile(open, "", 0600);
  ::chmod(open.c_str(), 0666);
  LockAttempt opened = tryInstanceLock(open);
  EXPECT_EQ(opened.outcome, LockOutcome::kUnusable);
  EXPECT_EQ(opened.problem, "other users may open it");
  // The link points to a file that does not exist. Following it would create that file, so its
  // absence afterwards shows that the link itself was refused.
  const std::string link = dir / "link.lock";
  ASSERT_EQ(::symlink((dir / "target").c_str(), link.c_str()), 0);
  EXPECT_EQ(tryInstanceLock(link).outcome, LockOutcome::kUnusable);
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

// In the shared temporary folder another user makes our lock file first,
// open to all, and holds a lock on it: our start still becomes the instance,
// at once, without that lock.
TEST(ClaimInstance, AnotherUsersLockFileDoesNotStopTheStart) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 01777);
  const SocketPath sock{dir / "wrenvale-app.sock", true};
  const std::string lock = lockPathFor(sock);
  // With umask 0 the shell creates the file open to all, takes the lock on descriptor 9 and then
  // becomes sleep, which inherits the descriptor. The lock is thus held as long as this process
  // lives.
  test::Process holder({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                        "umask 0; exec 9<>'" + lock + "' && flock 9 && exec sleep 600"});
  // Held once a lock of our own on the file would have to wait.
  ASSERT_TRUE(waitFor([&] {
    // Opened without O_CREAT, so that this poll, running as root, cannot create the file before
    // the other user does. A lock it does get is given up when fd closes at the end of the poll.
    UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }));
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 65534u);

  const auto begin = Clock::now();
  ::testing::internal::CaptureStderr();
  Claim claim = claimInstance(sock, "", "");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("instance lock " + lock + " not used: it belongs to another user"), std::string::npos)
      << log;
  EXPECT_EQ(claim.role, StartRole::kInstance);
  EXPECT_FALSE(claim.lock);
  // A start that treated the lock as held would keep trying for the whole window, so half of it
  // separates the two cases.
  EXPECT_LT(Clock::now() - begin, kHandOffRetryWindow / 2) << "no wait on the other user's lock";
  EXPECT_TRUE(holder.running());
}

// Starts that all find no listener at the same moment, as the log-in
// autostart and a click on the launcher do: one becomes the instance and
// listens, every other one's request reaches it.
TEST(ClaimInstance, SimultaneousFirstStartsLeaveOneInstanceAndEveryRequestLands) {
  for (int starts : {2, 10}) {
    test::TempDir dir;
    const SocketPath sock{dir / "wrenvale-app.sock", false};
    // Atomic because the callbacks count up while the test thread reads it in waitFor().
    std::atomic<int> served{0};
    std::atomic<bool> go{false};
    std::mutex mu;
    std::vector<StartRole> roles;
    std::vector<UniqueFd> locks;
    // Declared after locks and served, so destroyed before them: the listener closes while its
    // lock is still held and its counter still exists.
    std::vector<std::unique_ptr<InstanceListener>> listeners;
    std::vector<std::thread> threads;
    for (int i = 0; i < starts; ++i)
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        // The losers may call this before the winner has its listener up; they have to keep trying
        // until it answers, and must not take the role themselves.
        Claim claim = claimInstance(sock, "/#chat", "");
        std::unique_ptr<InstanceListener> listener;
        if (claim.role == StartRole::kInstance)
          listener = InstanceListener::start(
              sock, {.navigate = [&](const std::string&) { ++served; },
                     .present = [&] { ++served; },
                     .setStartupId = [](const std::string&) {},
                     .appOrigin = [] { return std::string("https://app.example.com"); }});
        std::lock_guard lock(mu);
        roles.push_back(claim.role);
        // The lock has to outlive the thread. Released here, it could be taken by a start that is
        // still trying, and there would be two instances.
        locks.push_back(std::move(claim.lock));
        if (listener) listeners.push_back(std::move(listener));
      });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(roles.begin(), roles.end(), StartRole::kInstance), 1) << starts << " starts";
    EXPECT_EQ(std::count(roles.begin(), roles.end(), StartRole::kHandedOff), starts - 1)
        << starts << " starts";
    EXPECT_EQ(listeners.size(), 1u);
    // The instance's own path is not sent to itself, so 10 starts make 9 requests. A hand-off can
    // return before its request has been read, hence the wait.
    EXPECT_TRUE(waitFor([&] { return served == starts - 1; })) << served << " of " << starts - 1;
  }
}

TEST(ClaimInstance, HeldLockWithoutAListenerIsReportedAfterTheRetryWindow) {
  test::TempDir dir;
  const SocketPath sock{dir / "wrenvale-app.sock", false};
  // Stands in for a start that has the lock but does not listen yet, or no longer does.
  LockAttempt holder = tryInstanceLock(lockPathFor(sock));
  ASSERT_EQ(holder.outcome, LockOutcome::kTaken);
  auto begin = Clock::now();
  Claim claim = claimInstance(sock, "", "", 300ms, 50ms);
  EXPECT_EQ(claim.role, StartRole::kUnanswered);
  EXPECT_GE(Clock::now() - begin, 300ms);
  // Well above the 300 ms window, to leave room for a slow machine while still catching a claim
  // that hangs.
  EXPECT_LT(Clock::now() - begin, 3s);
}

// Runs `body` in a child process as the user "nobody"; its exit status.
int asNobody(const std::function<int()>& body) {
  passwd* pw = ::getpwnam("nobody");
  if (!pw) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, because after setuid() the process no longer has the right to change
    // it. The child leaves through _exit() so that it does not run the exit handlers or flush the
    // buffered output it inherited from the test program.
    if (::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(99);
    ::_exit(body());
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(Listener, SharedPathIgnoresOtherUsers) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ::chmod(dir.path().c_str(), 0755);
  // Folder and socket file are opened up to others around this call, so file permissions do not
  // keep the other user out and only the listener's own check of its peer is left to do so.
  start(true);
  ::chmod(sock.path.c_str(), 0666);
  // Another user's hand-off is read by nobody (the listener may cut it off
  // before the write, so only the attempt counts).
  EXPECT_EQ(asNobody([&] {
              if (auto fd = connectUnix(sock.path, 1s))
                (void)writeAll(fd->get(), "open /#chat\n", Clock::now() + 1s);
              // Always 0, so the expectation fails only if the child could not become the other
              // user.
              return 0;
            }),
            0);
  EXPECT_TRUE(handOff(sock, "/#settings", ""));
  // Had the first request been accepted, /#chat would stand in this list before /#settings.
  EXPECT_EQ(waitSeen(1), std::vector<std::string>{"navigate https://app.example.com/#settings"});
}

TEST(HandOff, SharedPathTrustsNoOtherUsersListener) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  std::string path = dir / "app.sock";
  // The child writes its byte only after listen() has succeeded, so the read below holds the
  // parent back until there is a listener to connect to.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Another user listens at our path and keeps listening until we are done.
  pid_t pid = ::fork();
  if (pid == 0) {
    passwd* pw = ::getpwnam("nobody");
    if (!pw || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(99);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    // The child never accepts. The kernel completes up to the backlog of connections by itself,
    // which is enough for a peer to connect and write.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(98);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The same listener is refused on a shared path and accepted on a private one, so the flag alone
  // decides. The second result also shows that true means the request was sent, not that anyone
  // read it.
  EXPECT_FALSE(handOff({path, true}, "/#chat", ""));
  EXPECT_TRUE(handOff({path, false}, "/#chat", "")) << "a private runtime folder needs no check";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace wv::app
