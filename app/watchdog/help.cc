#include "app/watchdog/help.h"

#include <fcntl.h>
#include <glib.h>

#include <array>
#include <string_view>
#include <utility>

#include "common/child.h"
#include "common/envfile.h"
#include "common/fd.h"
#include "common/log.h"

namespace wv::app {
namespace {

constexpr std::string_view kTitle = "Wrenvale hub isn't running";

struct HelpStep {
  std::string_view text;
  std::string_view command;
};

constexpr std::array<HelpStep, 6> kSteps{{
    {"See what the service says:", "systemctl status wrenvale-hub"},
    {"Read its last log lines. They usually say why it stopped:", "journalctl -u wrenvale-hub -n 50"},
    {"Start it again:", "sudo systemctl restart wrenvale-hub"},
    {"If it was switched off or never started:", "sudo systemctl enable --now wrenvale-hub"},
    {"Check the disk and the memory (a full disk is the usual cause):", "df -h /\nfree -h"},
    {"Still nothing: update Wrenvale. Your account and chats are not lost.",
     "sudo apt update && sudo apt install wrenvale-hub"},
}};

std::string escapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string hubHelpPage() {
  std::string page = "<!doctype html><meta charset=utf-8><title>";
  page += escapeHtml(kTitle);
  page += "</title>";
  page +=
      "<style>body{font:16px/1.5 system-ui,sans-serif;max-width:42rem;margin:2rem auto;padding:0 "
      "1rem;color:#222}pre{background:#f3f3f3;padding:.6rem .8rem;border-radius:6px;overflow:auto}li{"
      "margin:.8rem 0}</style>";
  page += "<h1>";
  page += escapeHtml(kTitle);
  page += "</h1>";
  page +=
      "<p>The Wrenvale hub is the part that runs your AI agents on this computer. Wrenvale tried to "
      "restart it 5 times and it did not come back. Until it runs, your other devices can't reach this "
      "computer. Wrenvale will not try again by itself.</p>";
  page += "<p>Try these in order:</p><ol>";
  for (const auto& step : kSteps) {
    page += "<li>";
    page += escapeHtml(step.text);
    if (!step.command.empty()) {
      page += "<pre>";
      page += escapeHtml(step.command);
      page += "</pre>";
    }
    page += "</li>";
  }
  page +=
      "</ol><p>When the hub is running again, Wrenvale notices by itself and this notice goes away. If "
      "it still doesn't start, send the last log lines to Wrenvale support.</p>";
  return page;
}

std::string hubHelpPath() { return joinPath(appDataDir(homeDir()), "hub-not-running.html"); }

void showHubHelp() {
  g_mkdir_with_parents(appDataDir(homeDir()).c_str(), 0700);
  const std::string path = hubHelpPath();
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  auto written = fd ? writeAll(fd.get(), hubHelpPage(), Clock::now() + kLocalFileWriteLimit, "write " + path)
                    : failErrno("open " + path, errno);
  if (written) written = closeChecked(std::move(fd), "close " + path);
  if (!written) {
    logLine("hub watchdog: help page: " + written.error().message);
    return;
  }
  // The page opens on its own; a missing or failing opener stays silent.
  (void)spawnDetached({"xdg-open", path});
}

}  // namespace wv::app
