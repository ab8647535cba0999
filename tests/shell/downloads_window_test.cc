// Downloads under a real X server with the real WebKitGTK: each arrives in
// the Downloads folder beside the user's files of the same name, whatever
// started it; one that fails leaves nothing behind; the end brings a
// notification whose action opens the file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/fd.h"
#include "tests/fakes/filemanager.h"
#include "tests/fakes/notifications.h"
#include "tests/shell/window_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace wv::test {
namespace {

namespace fs = std::filesystem;

// A server that promises a large file, sends a part of it, waits a few
// seconds (so that the download has made its files and shows its progress)
// and hangs up.
class CutServer {
 public:
  CutServer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_.get(), 4) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cut server: no socket");
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this] { serveOne(); });
  }
  ~CutServer() { ::shutdown(listener_.get(), SHUT_RDWR); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void serveOne() {
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) return;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(client.get(), buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, std::size_t(n));
    }
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 50000000\r\n"
        "Connection: close\r\n\r\n";
    const std::string part(256 * 1024, 'x');
    if (::write(client.get(), head.data(), head.size()) < 0 ||
        ::write(client.get(), part.data(), part.size()) < 0)
      return;
    std::this_thread::sleep_for(4s);
  }

  UniqueFd listener_;
  int port_ = 0;
  std::jthread thread_;
};

// Starts what the test names when its fragment changes: a script navigation
// to an address, or a link that saves a blob under a name.
constexpr const char* kStarter = R"HTML(<script>
addEventListener("hashchange", function () {
  var what = decodeURIComponent(location.hash.slice(1));
  if (what === "blob") {
    var a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob(["from the page\n"], {type: "text/plain"}));
    a.download = "notes.txt";
    document.body.appendChild(a);
    a.click();
  } else if (what) {
    location.href = what;
  }
});
</script>)HTML";

class Downloads : public Window {
 protected:
  void SetUp() override {
    fs::create_directories(folder());
    writeFile(desk.path("config/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    notifications.emplace(desk.busAddress(), std::vector<std::string>{"actions", "body"});
    web.page("/", kStarter);
  }
  std::string folder() const { return desk.home() + "/Downloads"; }
  std::string saved(const std::string& name) const { return readFile(folder() + "/" + name); }
  bool arrived(const std::string& name, const std::string& content) {
    return waitFor([&] { return saved(name) == content; }, 30s);
  }
  // The page starts `what` (see kStarter).
  void startDownload(const std::string& what) { send("navigate " + web.origin() + "/#" + what); }
  // The notification that names `name`, once it came.
  std::optional<NotifyCall> noticeOf(const std::string& name) {
    std::optional<NotifyCall> found;
    waitFor(
        [&] {
          for (const auto& c : notifications->calls())
            if (c.body.find(name) != std::string::npos) found = c;
          return found.has_value();
        },
        20s);
    return found;
  }
  bool wasOpened(const std::string& path) {
    return waitFor(
        [&] {
          auto o = desk.opened();
          return std::find(o.begin(), o.end(), path) != o.end();
        },
        20s);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Dark pixels at the foot of the window, where a download's progress shows
  // over the white page.
  std::size_t progressPixels() {
    Pixels p = windowPixels(desk.display(), window());
    std::size_t n = 0;
    for (int y = p.height - 60; y > 0 && y < p.height - 12; ++y)
      for (int x = p.width - 300; x > 0 && x < p.width - 12; ++x)
        if ((p.rgb[std::size_t(y) * std::size_t(p.width) + std::size_t(x)] & 0xff) < 0x80) ++n;
    return n;
  }

  std::optional<FakeNotifications> notifications;
};

TEST_F(Downloads, EachArrivesBesideTheUsersFileOfTheSameNameAndTheEndOffersToOpenIt) {
  writeFile(folder() + "/report.txt", "mine\n");
  writeFile(folder() + "/notes.txt", "my notes\n");
  web.file("/report.txt", "from the server\n", "text/plain",
           {{"Content-Disposition", "attachment; filename=\"report.txt\""}});
  // No name and a type the view cannot show: a download all the same.
  web.file("/bundle.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), "application/zip");
  start({});
  ASSERT_TRUE(web.next("load")) << log();

  startDownload(web.origin() + "/report.txt");
  ASSERT_TRUE(arrived("report (1).txt", "from the server\n")) << log();
  startDownload(web.origin() + "/report.txt?again");
  ASSERT_TRUE(arrived("report (2).txt", "from the server\n")) << log();
  startDownload("blob");
  ASSERT_TRUE(arrived("notes (1).txt", "from the page\n")) << log();
  startDownload(web.origin() + "/bundle.zip");
  ASSERT_TRUE(waitFor([&] { return fs::exists(folder() + "/bundle.zip"); }, 30s)) << log();

  EXPECT_EQ(saved("report.txt"), "mine\n");
  EXPECT_EQ(saved("notes.txt"), "my notes\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"bundle.zip", "notes (1).txt", "notes.txt", "report (1).txt",
                                               "report (2).txt", "report.txt"}));

  auto first = noticeOf("report (1).txt");
  ASSERT_TRUE(first) << log();
  EXPECT_EQ(first->title, "Download finished");
  ASSERT_EQ(first->actions, (std::vector<std::string>{"open", "Open", "show", "Show in folder"}));
  notifications->invokeAction(first->id, "open");
  EXPECT_TRUE(wasOpened(folder() + "/report (1).txt")) << "opened: " << testing::PrintToString(desk.opened());
  // One choice per notification: a later one is not the user's.
  notifications->invokeAction(first->id, "show");

  // Show in folder, where no file manager is on the bus: the folder opens.
  auto second = noticeOf("report (2).txt");
  ASSERT_TRUE(second) << log();
  notifications->invokeAction(second->id, "show");
  EXPECT_TRUE(wasOpened(folder())) << "opened: " << testing::PrintToString(desk.opened());

  // Where one is, it shows the file picked out, with the token of the click.
  FakeFileManager fileManager(desk.busAddress());
  auto third = noticeOf("notes (1).txt");
  ASSERT_TRUE(third) << log();
  notifications->sendToken(third->id, "kwin-7_TIME9");
  notifications->invokeAction(third->id, "show");
  ASSERT_TRUE(waitFor([&] { return !fileManager.calls().empty(); }, 20s)) << log();
  const ShowItemsCall shown = fileManager.calls()[0];
  EXPECT_EQ(shown.uris, (std::vector<std::string>{"file://" + folder() + "/notes%20(1).txt"}));
  EXPECT_EQ(shown.startupId, "kwin-7_TIME9");
  EXPECT_EQ(desk.opened(), (std::vector<std::string>{folder() + "/report (1).txt", folder()}));
}

TEST_F(Downloads, AFailedDownloadLeavesNothingAndSaysSo) {
  CutServer cut;
  start({});
  ASSERT_TRUE(web.next("load")) << log();
  startDownload(cut.url("/big.bin"));
  // Its files exist while it runs, and it shows its progress ...
  EXPECT_TRUE(waitFor([&] { return fs::exists(folder() + "/big.bin"); }, 30s)) << log();
  EXPECT_TRUE(waitFor([&] { return progressPixels() > 50; }, 10s));
  auto call = notifications->waitForCall(1);
  ASSERT_TRUE(call) << log();
  EXPECT_EQ(call->title, "Download failed");
  EXPECT_NE(call->body.find("big.bin"), std::string::npos) << call->body;
  // ... and none once it failed.
  EXPECT_TRUE(files().empty()) << files().front();
}

}  // namespace
}  // namespace wv::test
