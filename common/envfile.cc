/*
 * Looks settings up in KEY=value files and in the environment, and builds the paths that depend on
 * them. Both file lookups read the file afresh on each call and match a key the same way; they
 * differ in which matching line wins and in how its value is cleaned. The state directory rule
 * takes one of the two as a parameter, so its callers share the order of sources but keep their
 * own reading of the file.
 */
#include "common/envfile.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace wv {
namespace {

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  if (!in) return lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The value after "key=" on a trimmed line, or nullopt when it does not match.
std::optional<std::string_view> valueAfterKey(std::string_view trimmedLine, const std::string& key) {
  // The size test comes first so that the index key.size() is in range. The "=" must follow the
  // key directly: for key "A", neither "AB=1" nor "A =1" matches, while "A=" matches with an empty
  // value.
  if (trimmedLine.size() <= key.size() || trimmedLine.compare(0, key.size(), key) != 0 ||
      trimmedLine[key.size()] != '=')
    return std::nullopt;
  return trimmedLine.substr(key.size() + 1);
}

}  // namespace

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string envValue(const std::string& path, const std::string& key) {
  std::string found;
  for (const auto& line : readLines(path)) {
    auto v = valueAfterKey(trimSpace(line), key);
    if (!v) continue;
    // Quotes come off after the trimming, so spaces inside them survive: K=" a " gives " a " with
    // both spaces.
    std::string_view value = trimSpace(*v);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    // A later match replaces an earlier one even when it is empty: "A=1" followed by "A=" gives an
    // empty result.
    found = std::string(value);
  }
  return found;
}

std::string envFirstValue(const std::string& path, const std::string& key) {
  for (const auto& line : readLines(path)) {
    auto v = valueAfterKey(trimSpace(line), key);
    // An empty match is passed over and the search goes on. Quotes stay part of the value here,
    // unlike in envValue.
    if (v && !v->empty()) return std::string(*v);
  }
  return {};
}

std::string homeDir() {
  std::string home = getEnv("HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd* out = nullptr;
  std::vector<char> buf(16384);
  // getpwuid_r also returns 0 when the user has no entry, and then leaves out null. pw_dir points
  // into buf, so it is copied into the returned string before buf goes.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir) return out->pw_dir;
  return {};
}

std::string joinPath(const std::string& dir, const std::string& name) {
  // Without a directory the name stays relative instead of turning into "/name".
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string appDataDir(const std::string& home) {
  return joinPath(joinPath(joinPath(home, ".local"), "share"), "wrenvale-app");
}

std::string appCacheDir(const std::string& home) {
  return joinPath(joinPath(home, ".cache"), "wrenvale-app");
}

namespace {
using EnvReader = std::string (*)(const std::string&, const std::string&);

std::string stateDirRule(EnvReader readFile, const std::string& userEnvFile) {
  std::string env = getEnv("WRENVALE_STATE");
  // getEnv gives an empty string for both an unset and an empty variable, so either one falls
  // through to the file.
  if (!env.empty()) return env;
  std::string fromFile = readFile(userEnvFile, "WRENVALE_STATE");
  if (!fromFile.empty()) return fromFile;
  return joinPath(homeDir(), ".wrenvale");
}
}  // namespace

std::string appStateDirFrom(const std::string& userEnvFile) { return stateDirRule(envValue, userEnvFile); }

std::string keysStateDirFrom(const std::string& userEnvFile) {
  return stateDirRule(envFirstValue, userEnvFile);
}

}  // namespace wv
