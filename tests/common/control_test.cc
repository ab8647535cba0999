/*
 * Checks the hub's control protocol from the client's side: one JSON line out, one JSON line back,
 * then the raw result or an error. The line builder and the decoder are tested alone first. Then
 * controlExchange runs against a FakeHub that answers properly, oddly, late or not at all, to show
 * that the deadline or a stop token ends the wait. The last test works one layer lower, on
 * connectUnix with a listener whose queue is full.
 */
#include "common/control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

#include "common/fd.h"
#include "tests/fakes/fakehub.h"
#include "tests/support/desktop.h"

using namespace wv;
using namespace std::chrono_literals;
using wv::test::FakeHub;
using wv::test::HubReply;
using wv::test::TempDir;

TEST(ControlRequest, LineFormats) {
  EXPECT_EQ(controlRequestLine("app.info", nlohmann::json::object()), "{\"args\":{},\"op\":\"app.info\"}\n");
  EXPECT_EQ(controlRequestLine("app.info", nlohmann::json::object()).size(), 28u);
  EXPECT_EQ(controlRequestLine("voice.desktop", nullptr), "{\"args\":null,\"op\":\"voice.desktop\"}\n");
  // The members are given as state, app, detail and come out in alphabetical order, because
  // nlohmann's object type keeps its keys sorted. This makes the request line predictable byte for
  // byte.
  EXPECT_EQ(controlRequestLine("voice.report", {{"state", "ok"}, {"app", "keys"}, {"detail", ""}}),
            "{\"args\":{\"app\":\"keys\",\"detail\":\"\",\"state\":\"ok\"},\"op\":\"voice.report\"}\n");
}

TEST(ControlResponse, DecodingRules) {
  struct Case {
    const char* line;
    bool ok;
    // The result is the text as the hub wrote it, so {"a": 1} keeps its blank. A success without a
    // result gives an empty text, and a refusal without an error gives an empty message.
    const char* want;  // result text, or the error message
  } cases[] = {
      {"{\"ok\":true,\"result\":{\"a\": 1}}\n", true, "{\"a\": 1}"},
      {"{\"ok\":true}\n", true, ""},
      {"{\"ok\":false}\n", false, ""},
      {"{\"ok\":false,\"error\":\"no such op\"}\n", false, "no such op"},
      {"{\"error\":\"x\",\"result\":1}\n", false, "x"},             // missing ok counts as false
      {"{\"OK\":true,\"RESULT\":[1]}\n", true, "[1]"},              // names without regard to case
      {"{\"ok\":true,\"result\":1}\n{\"ok\":false}\n", true, "1"},  // only the first line
      {"{\"ok\":true,\"result\":\"s\"}", true, "\"s\""},            // no final newline
      {"null\n", false, ""},
      {"{\"ok\":true,\"result\":2,\"extra\":[]}\n", true, "2"},
  };
  for (const auto& c : cases) {
    auto r = decodeControlResponse(c.line);
    ASSERT_EQ(r.has_value(), c.ok) << c.line;
    EXPECT_EQ(c.ok ? *r : r.error().message, c.want) << c.line;
  }
  // Malformed answers must bring a message of their own, which tells them from a plain
  // {"ok":false} with its empty one.
  for (const char* bad :
       {"garbage\n", "[1,2]\n", "{\"ok\":\"yes\"}\n", "{\"ok\":false,\"error\":7}\n", "\n"}) {
    auto r = decodeControlResponse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_FALSE(r.error().message.empty()) << bad;
  }
}

class ControlExchange : public ::testing::Test {
 protected:
  // Must stand before hub: the hub puts its socket into this directory, and members are destroyed
  // in reverse order, so the directory outlives the socket.
  TempDir dir;
  FakeHub hub{dir.path()};
  Result<std::string> exchange(std::chrono::milliseconds deadline = 2s) {
    return controlExchange(hub.socketPath(), "app.info", nlohmann::json::object(), deadline, 500ms);
  }
};

TEST_F(ControlExchange, SendsOneLineAndReturnsRawResult) {
  // The two blanks before "linked" would vanish if the result were parsed and written again, so
  // finding them below shows the text is passed through untouched.
  hub.on("app.info", HubReply::ok("{\"appUrl\":\"https://x\",  \"linked\":true}"));
  auto r = exchange();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "{\"appUrl\":\"https://x\",  \"linked\":true}");
  ASSERT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(hub.requests()[0], "{\"args\":{},\"op\":\"app.info\"}\n");
}

TEST_F(ControlExchange, AwkwardHubs) {
  // Without a newline, it is the closing of the connection that ends the answer.
  hub.on("app.info", HubReply::raw("{\"ok\":true,\"result\":5}", HubReply::Mode::kNoNewline));
  EXPECT_EQ(exchange().value_or("?"), "5");

  hub.on("app.info", {HubReply::Mode::kTwoLines, "{\"ok\":false,\"error\":\"first\"}", "{\"ok\":true}", {}});
  EXPECT_EQ(exchange().error().message, "first");

  hub.on("app.info", HubReply::raw("not json"));
  EXPECT_FALSE(exchange());

  // The hub closes without sending a byte, and an empty answer is a failure rather than an empty
  // result.
  hub.on("app.info", HubReply::raw("", HubReply::Mode::kCloseEarly));
  EXPECT_FALSE(exchange());

  hub.on("app.info", {HubReply::Mode::kLine, "{\"ok\":true,\"result\":1}", "", 100ms});
  EXPECT_EQ(exchange().value_or("?"), "1");  // a slow answer within the deadline
}

TEST_F(ControlExchange, HungHubEndsAtTheDeadline) {
  hub.on("app.info", HubReply::raw("", HubReply::Mode::kHang));
  auto start = Clock::now();
  auto r = exchange(300ms);
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("timeout"), std::string::npos) << r.error().message;
  // The lower bound shows that the call did wait and did not fail for another reason; the 50 ms
  // below the deadline leave room for timer tolerance.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
}

// The owner of a task whose hub hangs ends the wait through its stop token.
TEST_F(ControlExchange, StopEndsAHungExchange) {
  hub.on("app.info", HubReply::raw("", HubReply::Mode::kHang));
  std::stop_source stop;
  // The stop comes at 200 ms while the deadline is 60 s, so ending within 30 s can only be due to
  // the token.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto start = Clock::now();
  auto r =
      controlExchange(hub.socketPath(), "app.info", nlohmann::json::object(), 60s, 500ms, stop.get_token());
  EXPECT_FALSE(r);
  EXPECT_LT(Clock::now() - start, 30s);
  EXPECT_FALSE(controlExchange(hub.socketPath(), "app.info", nlohmann::json::object(), 60s, 500ms,
                               stop.get_token()));  // already stopped: no exchange at all
}

TEST(ControlExchangeNoHub, MissingSocketFailsAtOnce) {
  TempDir dir;
  auto r = controlExchange(dir / "control.sock", "app.info", nlohmann::json::object(), 5s);
  ASSERT_FALSE(r);
  // The system's own text must reach the caller, so a hub that is not running can be told from one
  // that does not answer.
  EXPECT_NE(r.error().message.find("No such file"), std::string::npos) << r.error().message;
}

// A listener whose queue is full: the connection waits for room until the
// limit, and never comes back as connected when it is not.
TEST(ConnectUnix, FullQueueWaitsForRoomOrFailsAtTheLimit) {
  TempDir dir;
  const std::string path = dir / "full.sock";
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies no terminator; the zeroed addr supplies it.
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  std::vector<UniqueFd> queued;
  // With a limit of 0 ms a connection that finds no room fails at once, and that failure marks the
  // queue as full.
  for (int i = 0; i < 64; ++i) {  // more than any queue of length 0 takes
    auto c = connectUnix(path, 0ms);
    if (!c) break;
    queued.push_back(std::move(*c));
  }
  // Without this the checks below would prove nothing, since a queue with room accepts the next
  // connection right away.
  ASSERT_LT(queued.size(), 64u);
  auto refused = connectUnix(path, 200ms);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("i/o timeout"), std::string::npos) << refused.error().message;

  // Accepting one connection after 300 ms frees one place. It takes the oldest in the queue, not
  // the one waiting below.
  std::thread taker([&] {
    std::this_thread::sleep_for(300ms);
    UniqueFd served(::accept(listener.get(), nullptr, nullptr));
  });
  auto waited = connectUnix(path, 30s);
  taker.join();
  ASSERT_TRUE(waited);
  // The new connection now sits in the queue itself, unserved, and a write succeeds only if it is
  // really established.
  EXPECT_TRUE(writeAll(waited->get(), "x", Clock::now() + 1s)) << "connected for real";
}
