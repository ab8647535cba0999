// After a sleep the page's connections, held by WebKit's network process,
// are dead. A wake is found on the tick; once the app's server accepts a
// connection again the network process is ended, so that every connection is
// opened anew, and the page reloads.
#include "app/shell/wake.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/shell/globals.h"
#include "app/shell/handlers.h"
#include "common/fd.h"
#include "common/gobj.h"

namespace wv::shell {

bool wakeDue(int64_t& fakeAtUs, int64_t monoNowUs, int64_t realPassedUs, int64_t monoPassedUs) {
  if (fakeAtUs != 0 && monoNowUs >= fakeAtUs) {
    fakeAtUs = 0;
    return true;
  }
  return realPassedUs - monoPassedUs > kWakeGapUs;
}

int64_t leadingNumber(const char* text) { return text ? std::strtoll(text, nullptr, 10) : 0; }

std::optional<ProcStat> parseProcStat(std::string_view text) {
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || open > close) return std::nullopt;
  // After the name: a blank, the state letter, a blank, the parent.
  if (close + 2 > text.size()) return std::nullopt;
  std::string rest(text.substr(close + 2));
  int parent = 0;
  if (std::sscanf(rest.c_str(), "%*c %d", &parent) != 1) return std::nullopt;
  return ProcStat{std::string(text.substr(open + 1, close - open - 1)), pid_t(parent)};
}

std::vector<pid_t> childrenNamed(const std::string& procDir, pid_t parent, std::string_view namePrefix) {
  std::vector<pid_t> found;
  struct CloseDir {
    void operator()(DIR* d) const noexcept { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(opendir(procDir.c_str()));
  if (!dir) return found;
  while (const dirent* entry = readdir(dir.get())) {
    const pid_t pid = pid_t(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string path = procDir + "/" + std::to_string(pid) + "/stat";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) continue;
    char buf[512];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    auto stat = parseProcStat(std::string_view(buf, std::size_t(n)));
    if (stat && stat->parent == parent && stat->name.starts_with(namePrefix)) found.push_back(pid);
  }
  return found;
}

namespace {

constexpr const char* kNetworkProcessName = "WebKitNetworkPr";  // the kernel keeps 15 characters

gboolean startServerCheck(gpointer) noexcept;

gboolean reloadAfterWake(gpointer) noexcept {
  g_message("wrenvale-app: reloading the page (%s)", "the computer woke from sleep and the server answers");
  probeReset(probe);
  if (webkit_web_view_get_uri(webView))
    webkit_web_view_reload(webView);
  else if (appOrigin)
    webkit_web_view_load_uri(webView, appOrigin);
  return G_SOURCE_REMOVE;
}

void endNetworkProcess() {
  for (pid_t pid : childrenNamed("/proc", ::getpid(), kNetworkProcessName)) {
    g_message("wrenvale-app: ending the network process (%d): its connections are from before the sleep",
              int(pid));
    ::kill(pid, SIGKILL);
  }
}

void onServerCheckDone(GObject* client, GAsyncResult* result, gpointer) noexcept {
  GError* raw = nullptr;
  GObj<GSocketConnection> connection(
      g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(client), result, &raw));
  GErr error(raw);
  serverCheckRunning = false;
  if (connection) {
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    if (!g_getenv("WV_TEST_KEEP_CONNECTIONS")) endNetworkProcess();
    g_timeout_add(500, reloadAfterWake, nullptr);
    return;
  }
  g_message("wrenvale-app: after the wake, the server doesn't answer yet (%s): again in 10 s",
            error ? error->message : "?");
  serverRetrySource = g_timeout_add_seconds(10, startServerCheck, nullptr);
}

// A plain TCP connection to the origin's host and port, name lookup included.
gboolean startServerCheck(gpointer) noexcept {
  serverRetrySource = 0;
  if (serverCheckRunning || !appOrigin) return G_SOURCE_REMOVE;
  serverCheckRunning = true;
  GObj<GSocketClient> client(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), 8);
  // The running connection holds its own reference to the client.
  g_socket_client_connect_to_uri_async(client.get(), appOrigin, 443, nullptr, onServerCheckDone, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

gint64 fakeWakeFromEnv(gint64 startMonoUs) {
  const char* at = g_getenv("WV_TEST_WAKE_AT");
  return at ? startMonoUs + leadingNumber(at) * kSecondUs : 0;
}

void handleWake() {
  if (programFileReplaced()) replaceProgram("the computer woke from sleep");
  g_message(
      "wrenvale-app: the computer woke from sleep: checking the server, then loading the page again on "
      "new connections");
  if (serverRetrySource) {
    g_source_remove(serverRetrySource);
    serverRetrySource = 0;
  }
  probeReset(probe);
  startServerCheck(nullptr);
}

}  // namespace wv::shell
