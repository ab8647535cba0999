// Downloads under a real X server with the real WebKitGTK: each arrives in
// the Downloads folder beside the user's files of the same name, whatever
// started it; one that fails leaves nothing behind; the end brings a
// notification whose action opens the file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/fd.h"
#include "tests/fakes/filemanager.h"
#include "tests/fakes/notifications.h"
#include "tests/shell/window_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace wv::test {
namespace {

namespace fs = std::filesystem;

// A server that promises a file of kSize bytes, sends a part of it and holds
// there (so that the download has made its files and shows its progress)
// until the test lets it send the rest, or hang up.
class HeldServer {
 public:
  static constexpr std::size_t kPart = 256 * 1024, kSize = 4 * 1024 * 1024;

  HeldServer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_.get(), 4) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("held server: no socket");
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this] { serveOne(); });
  }
  ~HeldServer() {
    end(false);
    ::shutdown(listener_.get(), SHUT_RDWR);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The rest of the file goes, or the connection ends where it is.
  void end(bool whole) {
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      ended_ = true;
      whole_ = whole;
    }
    cv_.notify_all();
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
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(kSize) + "\r\nConnection: close\r\n\r\n";
    const std::string part(kPart, 'x'), rest(kSize - kPart, 'x');
    if (!writeAll(client.get(), head) || !writeAll(client.get(), part)) return;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_; });
    if (whole_) writeAll(client.get(), rest);
  }
  static bool writeAll(int fd, const std::string& data) {
    for (std::size_t at = 0; at < data.size();) {
      const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
      if (n <= 0) return false;
      at += std::size_t(n);
    }
    return true;
  }

  UniqueFd listener_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false, whole_ = false;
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

  // xdotool with these arguments, on the session's display.
  void xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process run(argv, desk.options());
    ASSERT_EQ(run.wait(10s), 0);
  }
  // Shown menus, which GTK names after the program.
  std::vector<unsigned> menus() { return visibleWindows(desk.display(), "com.wrenvale.Desktop"); }
  // The window's context menu on (x, y), and its second item: "Save Link
  // As…" on a link (after "Open Link").
  void saveLinkAs(int x, int y) {
    xdo({"mousemove", "--window", std::to_string(window()), std::to_string(x), std::to_string(y), "click",
         "3"});
    ASSERT_TRUE(waitFor([&] { return !menus().empty(); }, 20s)) << "no menu";
    xdo({"key", "Down", "Down", "Return"});
  }
  // In the file chooser, once it shows: `name` in place of the suggested
  // name, and Save.
  void choose(const std::string& name) {
    std::vector<unsigned> chooser;
    ASSERT_TRUE(
        waitFor([&] { return !(chooser = visibleWindows(desk.display(), "Save File")).empty(); }, 20s))
        << "no file chooser\n"
        << log();
    xdo({"windowfocus", "--sync", std::to_string(chooser[0])});
    xdo({"key", "--clearmodifiers", "ctrl+a"});
    xdo({"type", "--delay", "30", name});
    xdo({"key", "Return"});
  }
  // The chooser's question whether to replace the file, the one shown
  // window without a name: Replace.
  void replace() {
    std::vector<unsigned> question;
    ASSERT_TRUE(waitFor([&] { return !(question = visibleWindows(desk.display(), "")).empty(); }, 20s))
        << "no question\n"
        << log();
    xdo({"windowfocus", "--sync", std::to_string(question[0])});
    xdo({"key", "Return"});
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
  // Ended, not only begun: WebKit writes beside the file until then.
  ASSERT_TRUE(noticeOf("bundle.zip")) << log();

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

// "Save Link As…" through GTK's own chooser (there is no portal here): the
// file goes where the person said; a file there they agreed to replace
// stays as it was until the download is whole, and for good when it fails.
TEST_F(Downloads, SaveAsPutsTheFileWhereChosenAndReplacesOnlyWithAWholeOne) {
  writeFile(folder() + "/mine.bin", "my own\n");
  web.file("/small.txt", "a small file\n", "text/plain",
           {{"Content-Disposition", "attachment; filename=\"small.txt\""}});
  HeldServer cut, whole;
  web.page("/links",
           "<style>a{display:block;height:150px}</style><a href=\"/small.txt\">small</a><a href=\"" +
               cut.url("/mine.bin") + "\">cut</a><a href=\"" + whole.url("/mine.bin") + "\">whole</a>");
  start({.path = "/links"});
  ASSERT_TRUE(web.next("load")) << log();

  saveLinkAs(200, 80);
  choose("chosen.txt");
  ASSERT_TRUE(arrived("chosen.txt", "a small file\n")) << log();

  // Onto the user's file, cut short: theirs is untouched, nothing is left.
  saveLinkAs(200, 230);
  choose("mine.bin");
  replace();
  ASSERT_TRUE(waitFor([&] { return files().size() > 2; }, 30s)) << "the download goes beside the file\n"
                                                                << log();
  EXPECT_EQ(saved("mine.bin"), "my own\n");
  cut.end(false);
  auto failed = notifications->waitForCall(2);
  ASSERT_TRUE(failed) << log();
  EXPECT_EQ(failed->title, "Download failed");
  EXPECT_EQ(saved("mine.bin"), "my own\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"chosen.txt", "mine.bin"}));

  // Whole: it takes the file's place only at its end.
  saveLinkAs(200, 380);
  choose("mine.bin");
  replace();
  ASSERT_TRUE(waitFor([&] { return files().size() > 2; }, 30s)) << log();
  EXPECT_EQ(saved("mine.bin"), "my own\n");
  whole.end(true);
  EXPECT_TRUE(waitFor([&] { return fs::file_size(folder() + "/mine.bin") == HeldServer::kSize; }, 30s))
      << log();
  auto done = notifications->waitForCall(3);
  ASSERT_TRUE(done) << log();
  EXPECT_EQ(done->title, "Download finished");
  EXPECT_EQ(files(), (std::vector<std::string>{"chosen.txt", "mine.bin"}));
}

TEST_F(Downloads, AFailedDownloadLeavesNothingAndSaysSo) {
  HeldServer cut;
  start({});
  ASSERT_TRUE(web.next("load")) << log();
  startDownload(cut.url("/big.bin"));
  // Its files exist while it runs, and it shows its progress ...
  EXPECT_TRUE(waitFor([&] { return fs::exists(folder() + "/big.bin"); }, 30s)) << log();
  EXPECT_TRUE(waitFor([&] { return progressPixels() > 50; }, 10s));
  cut.end(false);
  auto call = notifications->waitForCall(1);
  ASSERT_TRUE(call) << log();
  EXPECT_EQ(call->title, "Download failed");
  EXPECT_NE(call->body.find("big.bin"), std::string::npos) << call->body;
  // ... and none once it failed.
  EXPECT_TRUE(files().empty()) << files().front();
}

}  // namespace
}  // namespace wv::test
