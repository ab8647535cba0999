#include "keys/x11.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "keys/hub.h"
#include "tests/fakes/fakehub.h"
#include "tests/keys/xclient.h"
#include "tests/support/desktop.h"

namespace wv::keys {
namespace {

using namespace std::chrono_literals;
using test::kXA;
using test::kXB;
using test::kXCtrl;
using test::kXShift;
using voicekey::Key;

const Key kCtrlA{"KeyA", true};

// Every mask a test probes: the four modifiers and the two locks in the
// combinations that matter.
const std::uint16_t kProbeMasks[] = {0x0000, 0x0001, 0x0002, 0x0004, 0x0005, 0x0006, 0x0008, 0x000C,
                                     0x0010, 0x0012, 0x0014, 0x0016, 0x0040, 0x0044, 0x0054, 0x0017};

// The back end on a private X server, with a second client beside it.
class KeysX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = newX11(events, xvfb.display());
    ASSERT_TRUE(made) << errorText(made.error());
    x = std::move(*made);
  }

  // The next value on the events queue, or nothing within the limit.
  std::optional<bool> next(std::chrono::milliseconds limit = 5s) {
    bool v;
    if (events.receiveFor(limit, v) != RecvStatus::kValue) return std::nullopt;
    return v;
  }

  // Which of the probe masks another client cannot grab for `code`.
  std::vector<std::uint16_t> heldMasks(std::uint8_t code) {
    std::vector<std::uint16_t> held;
    for (auto m : kProbeMasks)
      if (!other.free(code, m)) held.push_back(m);
    return held;
  }

  void pressCtrlA() {
    other.press(kXCtrl);
    other.press(kXA);
  }
  void releaseCtrlA() {
    other.release(kXA);
    other.release(kXCtrl);
  }

  test::Xvfb xvfb;
  test::XClient other{xvfb.display()};
  Channel<bool> events{8};
  std::unique_ptr<Backend> x;
};

TEST(KeysGrabMasks, KeyModifiersWithEachLockInOrder) {
  EXPECT_EQ(grabMasks(0x0004), (std::array<std::uint16_t, 4>{0x0004, 0x0006, 0x0014, 0x0016}));
  EXPECT_EQ(grabMasks(0x0000), (std::array<std::uint16_t, 4>{0x0000, 0x0002, 0x0010, 0x0012}));
}

TEST_F(KeysX11, HoldsExactlyTheFourLockVariantsUntilSetToNone) {
  ASSERT_TRUE(x->set(kCtrlA));
  EXPECT_EQ(heldMasks(38), (std::vector<std::uint16_t>{0x0004, 0x0006, 0x0014, 0x0016}));
  ASSERT_TRUE(x->set(Key{"KeyB"}));
  EXPECT_EQ(heldMasks(38), std::vector<std::uint16_t>{});
  EXPECT_EQ(heldMasks(kXB), (std::vector<std::uint16_t>{0x0000, 0x0002, 0x0010, 0x0012}));
  ASSERT_TRUE(x->set(std::nullopt));
  EXPECT_EQ(heldMasks(kXB), std::vector<std::uint16_t>{});
}

TEST_F(KeysX11, PressAndReleaseReachTheHubInOrderAndExtraModifiersGiveNothing) {
  test::TempDir dir;
  ::setenv("WRENVALE_STATE", dir.path().c_str(), 1);
  test::FakeHub hub(dir.path());
  KeyEventTask task(events, {}, 5s);
  ASSERT_TRUE(x->set(kCtrlA));

  // With Shift as well the grab does not match; this must not reach the hub.
  other.press(kXShift);
  pressCtrlA();
  releaseCtrlA();
  other.release(kXShift);
  pressCtrlA();
  releaseCtrlA();

  EXPECT_TRUE(hub.waitForRequests(2, 10s));
  task.finish();
  auto lines = hub.requests();
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"args\":{\"action\":\"down\"},\"op\":\"voice.key\"}\n",
                                             "{\"args\":{\"action\":\"up\"},\"op\":\"voice.key\"}\n"}));
}

TEST_F(KeysX11, ReleasingControlFirstEndsTheTalk) {
  ASSERT_TRUE(x->set(kCtrlA));
  pressCtrlA();
  EXPECT_EQ(next(), true);
  other.release(kXCtrl);
  EXPECT_EQ(next(), false);
  other.release(kXA);
  // The letter's release gave nothing: the next value is the next talk. A
  // release and a press with one time stamp are an auto-repeat pair, so let
  // the server's millisecond clock move on first.
  std::this_thread::sleep_for(5ms);
  pressCtrlA();
  EXPECT_EQ(next(), true);
  releaseCtrlA();
  EXPECT_EQ(next(), false);
}

TEST_F(KeysX11, AKeyHeldElsewhereIsTakenAndLeavesNoGrab) {
  for (std::uint16_t variant : grabMasks(0x0004)) {
    ASSERT_TRUE(other.grab(kXA, variant));
    auto set = x->set(kCtrlA);
    ASSERT_FALSE(set) << variant;
    EXPECT_TRUE(std::holds_alternative<TakenError>(set.error()));
    EXPECT_EQ(errorText(set.error()), kTakenText);
    other.ungrab(kXA, variant);
    EXPECT_EQ(heldMasks(kXA), std::vector<std::uint16_t>{}) << variant;
  }
  // The hold was cleared: the key does nothing until it is set again.
  pressCtrlA();
  releaseCtrlA();
  ASSERT_TRUE(x->set(kCtrlA));
  pressCtrlA();
  EXPECT_EQ(next(), true);
  releaseCtrlA();
  EXPECT_EQ(next(), false);
}

TEST_F(KeysX11, UnknownCodeIsUnavailableAndReleasesTheOldKey) {
  ASSERT_TRUE(x->set(kCtrlA));
  auto set = x->set(Key{"CapsLock"});
  ASSERT_FALSE(set);
  EXPECT_TRUE(isUnavailable(set.error()));
  EXPECT_EQ(errorText(set.error()), kUnknownKeyText);
  EXPECT_EQ(heldMasks(kXA), std::vector<std::uint16_t>{});
}

TEST_F(KeysX11, ANewKeyWhileTalkingEndsTheTalkFirst) {
  ASSERT_TRUE(x->set(kCtrlA));
  pressCtrlA();
  EXPECT_EQ(next(), true);
  ASSERT_TRUE(x->set(Key{"KeyB"}));
  EXPECT_EQ(next(), false);
  releaseCtrlA();
  other.press(kXB);
  EXPECT_EQ(next(), true);
  other.release(kXB);
  EXPECT_EQ(next(), false);
}

TEST(KeysX11Connect, NoDisplayOrNoServerIsUnavailable) {
  Channel<bool> events(8);
  auto none = newX11(events, "");
  ASSERT_FALSE(none);
  EXPECT_TRUE(isUnavailable(none.error()));
  EXPECT_EQ(errorText(none.error()), kNoDisplayText);

  int n = 4000;
  struct stat st;
  while (::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0) ++n;
  auto gone = newX11(events, ":" + std::to_string(n));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(isUnavailable(gone.error()));
  EXPECT_EQ(errorText(gone.error()), "Can't reach the X server: cannot open display :" + std::to_string(n));
}

TEST(KeysX11ServerGone, EndsTheTalkAndRefusesNewKeys) {
  Channel<bool> events(8);
  std::optional<test::Xvfb> xvfb(std::in_place);
  auto made = newX11(events, xvfb->display());
  ASSERT_TRUE(made);
  {
    test::XClient other(xvfb->display());
    ASSERT_TRUE((*made)->set(kCtrlA));
    other.press(kXCtrl);
    other.press(kXA);
    bool v = false;
    ASSERT_EQ(events.receiveFor(5s, v), RecvStatus::kValue);
    EXPECT_TRUE(v);
  }
  xvfb.reset();
  bool v = true;
  ASSERT_EQ(events.receiveFor(10s, v), RecvStatus::kValue) << "a down must be followed by its up";
  EXPECT_FALSE(v);
  auto set = (*made)->set(Key{"KeyB"});
  ASSERT_FALSE(set);
  EXPECT_TRUE(isUnavailable(set.error()));
}

}  // namespace
}  // namespace wv::keys
