/*
 * Shows the user a local page on what to do when the hub does not answer. hubHelpPage() fills the
 * HTML template with a title, words chosen by who asks and the list of steps; showHubHelp() writes
 * the result to a file in the app's data folder and opens it with the activation token. Nothing is
 * reported to the caller: a failed write is logged and no page opens.
 */
#include "app/watchdog/help.h"

#include <fcntl.h>
#include <glib.h>

#include <array>
#include <string_view>
#include <utility>

#include "app/notify/launch.h"
#include "app/watchdog/help_html.h"
#include "common/envfile.h"
#include "common/fd.h"
#include "common/gobj.h"
#include "common/log.h"

namespace wv::app {
namespace {

constexpr std::string_view kTitle = "Wrenvale hub isn't running";

// The page's words that depend on the way in: the watchdog has given up,
// while the window still tries (and may be seeing a restart under way).
struct HelpWords {
  // These go into the page unescaped, unlike the title and the steps, so an ampersand or angle
  // bracket in them must be written as HTML.
  std::string_view lead, after, back;
};

constexpr HelpWords kFromWatchdog{
    "Wrenvale tried to restart it 5 times and it did not come back.",
    " Wrenvale will not try again by itself.",
    "Wrenvale notices by itself and this notice goes away.",
};
constexpr HelpWords kFromWindow{
    "The Wrenvale window can't reach it right now: it may be starting again, or it has stopped.",
    " The window keeps trying by itself; if the hub doesn't come back within a minute or two, try the "
    "steps below.",
    "the window shows the app again by itself.",
};

struct HelpStep {
  std::string_view text;
  std::string_view command;
};

// The size must match the entries: too few would leave blank list items at the end.
constexpr std::array<HelpStep, 6> kSteps{{
    {"See what the service says:", "systemctl status wrenvale-hub"},
    {"Read its last log lines. They usually say why it stopped:", "journalctl -u wrenvale-hub -n 50"},
    {"Start it again:", "sudo systemctl restart wrenvale-hub"},
    {"If it was switched off or never started:", "sudo systemctl enable --now wrenvale-hub"},
    {"Check the disk and the memory (a full disk is the usual cause):", "df -h /\nfree -h"},
    {"Still nothing: update Wrenvale. Your account and chats are not lost.",
     "sudo apt update && sudo apt install wrenvale-hub"},
}};

// Works in one pass over the input, so the entities it writes are not escaped again: each
// ampersand in "update && install" is turned into one entity.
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

// Every `key` in `text` replaced by `value`; the values are not searched again.
std::string replaceAll(std::string text, std::string_view key, const std::string& value) {
  // `key` must not be empty: an empty one matches at each step and the loop would not end.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

}  // namespace

std::string hubHelpPage(HelpFrom from) {
  const HelpWords& words = from == HelpFrom::kWindow ? kFromWindow : kFromWatchdog;
  std::string steps;
  for (const auto& step : kSteps) {
    steps += "<li>";
    steps += escapeHtml(step.text);
    if (!step.command.empty()) {
      steps += "<pre>";
      steps += escapeHtml(step.command);
      steps += "</pre>";
    }
    steps += "</li>";
  }
  // The template's line ends are for its readers only: the page is one line.
  std::string page;
  for (char c : std::string_view(kHelpHtml))
    if (c != '\n') page += c;
  // Each call also searches the text put in by the earlier ones, so no value may contain a
  // placeholder that is filled later.
  page = replaceAll(std::move(page), "{{title}}", escapeHtml(kTitle));
  page = replaceAll(std::move(page), "{{lead}}", std::string(words.lead));
  page = replaceAll(std::move(page), "{{after}}", std::string(words.after));
  page = replaceAll(std::move(page), "{{back}}", std::string(words.back));
  // The steps come in after the template's line breaks were dropped, so the break between the df
  // and free commands survives and they show on two lines.
  return replaceAll(std::move(page), "{{steps}}", steps);
}

std::string hubHelpPath() { return joinPath(appDataDir(homeDir()), "hub-not-running.html"); }

void showHubHelp(const std::string& token, HelpFrom from) {
  g_mkdir_with_parents(appDataDir(homeDir()).c_str(), 0700);
  const std::string path = hubHelpPath();
  // Written anew each time, since the words depend on `from`. Mode 0600 counts only when the file
  // is first created.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  auto written =
      fd ? writeAll(fd.get(), hubHelpPage(from), Clock::now() + kLocalFileWriteLimit, "write " + path)
         : failErrno("open " + path, errno);
  // The checked close follows only a full write, so the first error is the one logged.
  if (written) written = closeChecked(std::move(fd), "close " + path);
  if (!written) {
    logLine("hub watchdog: help page: " + written.error().message);
    return;
  }
  // The page opens on its own; a missing or failing handler stays silent.
  GStr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (uri) (void)openWithToken(uri.get(), token);
}

}  // namespace wv::app
