// Env files (KEY=value lines under /etc and /opt) and the environment.
#pragma once

#include <string>

namespace wv {

inline constexpr const char* kUserEnvFile = "/etc/wrenvale/user.env";
inline constexpr const char* kHubEnvFile = "/etc/wrenvale/hub.env";
inline constexpr const char* kChannelEnvFile = "/opt/wrenvale/app/channel.env";

// The environment variable's value, empty when unset.
std::string getEnv(const char* name);

// The last line of the file that begins with key + "=" (after trimming), its
// value trimmed and stripped of leading and trailing double quotes. Empty when
// the file is unreadable or no line matches.
std::string envValue(const std::string& path, const std::string& key);

// The rest of the first line that begins with key + "=" (after trimming) and
// has something after the "=", unchanged; empty when there is none.
std::string envFirstValue(const std::string& path, const std::string& key);

// The user's home directory, empty when it cannot be found.
std::string homeDir();

// wrenvale-app's folders below `home`: the web view's data (where the help
// page goes too), ~/.local/share/wrenvale-app, and its cache, ~/.cache/wrenvale-app.
std::string appDataDir(const std::string& home);
std::string appCacheDir(const std::string& home);

// Hub state directory as wrenvale-app reads it: WRENVALE_STATE, else the last
// WRENVALE_STATE line of the user env file, else ~/.wrenvale.
std::string appStateDirFrom(const std::string& userEnvFile);
// Hub state directory as wrenvale-keys reads it: WRENVALE_STATE, else the
// first non-empty WRENVALE_STATE line of the user env file, else ~/.wrenvale.
std::string keysStateDirFrom(const std::string& userEnvFile);

std::string joinPath(const std::string& dir, const std::string& name);

}  // namespace wv
