/*
 * Turns one "app.info" answer into what the window needs to know. hubSnapshot asks the hub, and
 * snapshotOf hands that same answer to four readers, so origin, link state, version and device
 * come from one exchange. Each reader deals with a failed exchange or unreadable JSON on its own,
 * so a snapshot comes out even when the hub is down. CurrentApp is separate from this and holds an
 * origin behind a mutex.
 */
#include "app/hub/origin.h"

#include <re2/re2.h>

#include "app/hub/hub.h"
#include "app/hub/urlparts.h"
#include "common/envfile.h"
#include "common/jsonobj.h"
#include "common/text.h"

namespace wv::app {

std::optional<std::string> validApp(const std::string& s) {
  std::string text(trimSpace(s));
  while (!text.empty() && text.back() == '/') text.pop_back();
  auto url = parseUrl(text);
  if (!url) return std::nullopt;
  if (url->authority.empty() || url->hasUserinfo || url->authority.find('@') != std::string::npos)
    return std::nullopt;
  if (!(url->path.empty() || url->path == "/") || !url->query.empty() || !url->fragment.empty())
    return std::nullopt;
  bool secure = url->scheme == "https";
  bool loopbackHttp = url->scheme == "http" && (url->host == "localhost" || url->host == "127.0.0.1");
  if (!secure && !loopbackHttp) return std::nullopt;
  return url->scheme + "://" + url->authority;
}

std::string chooseAppURL(const Result<std::string>& appInfo, const std::vector<std::string>& candidates,
                         const std::string& defaultOrigin) {
  if (appInfo) {
    if (auto obj = JsonObject::parse(*appInfo)) {
      auto appUrl = obj->string("appUrl");
      if (appUrl && *appUrl)
        if (auto origin = validApp(**appUrl)) return *origin;
    }
  }
  for (const auto& c : candidates)
    if (auto origin = validApp(c)) return *origin;
  // The default skips validApp, so it must already be a bare origin: Instance::askHub appends a
  // path beginning with "/" to it.
  return defaultOrigin;
}

bool appInfoLinked(const Result<std::string>& appInfo) {
  if (!appInfo) return false;
  auto obj = JsonObject::parse(*appInfo);
  if (!obj) return true;
  auto linked = obj->boolean("linked");
  // An answer without a usable "linked" counts as linked, so only a clear no from a hub that did
  // answer reads as unlinked.
  if (!linked || !*linked) return true;
  return **linked;
}

std::string versionOf(const Result<std::string>& appInfo) {
  if (!appInfo) return {};
  auto obj = JsonObject::parse(*appInfo);
  if (!obj) return {};
  auto version = obj->string("version");
  return version && *version ? **version : std::string();
}

std::string deviceOf(const Result<std::string>& appInfo) {
  // Compiled once, on the first call. Without the anchors PartialMatch would accept an id inside
  // longer text; with them "abc" is too short and gives an empty device.
  static const RE2 kDeviceIdPattern("^[\\w-]{4,64}$");
  if (!appInfo) return {};
  auto obj = JsonObject::parse(*appInfo);
  if (!obj) return {};
  auto id = obj->string("deviceId");
  if (!id || !*id || !RE2::PartialMatch(**id, kDeviceIdPattern)) return {};
  return **id;
}

HubSnapshot snapshotOf(const Result<std::string>& appInfo, const std::vector<std::string>& candidates,
                       const std::string& defaultOrigin) {
  return {chooseAppURL(appInfo, candidates, defaultOrigin), appInfoLinked(appInfo), versionOf(appInfo),
          deviceOf(appInfo)};
}

HubSnapshot hubSnapshot(std::stop_token stop) {
  // A stop request ends up here as a failed exchange too: the snapshot then says unlinked, with
  // empty texts and a fall-back origin, just as for a hub that is down.
  const auto info = control("app.info", kControlDeadline, stop);
  return snapshotOf(info,
                    {getEnv("WRENVALE_APP"), envValue(kUserEnvFile, "WRENVALE_APP"),
                     envValue(kHubEnvFile, "WRENVALE_APP"), envValue(kChannelEnvFile, "WRENVALE_APP")},
                    WV_DEFAULT_APP);
}

void CurrentApp::set(std::string origin) {
  std::lock_guard lock(mu_);
  origin_ = std::move(origin);
}

std::string CurrentApp::get() const {
  // The copy is made while the lock is held, so a later set does not change what the caller got.
  // It is empty until the first set.
  std::lock_guard lock(mu_);
  return origin_;
}

}  // namespace wv::app
