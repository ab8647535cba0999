// What the packaging tests share: running the desktop's own tools, and a
// wrenvale: link opened the way a desktop opens it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/desktop.h"

namespace wv::test {

struct ToolRun {
  int status = -1;  // -1: still running at the limit
  std::string out;  // standard output and error
};
ToolRun runTool(const std::vector<std::string>& argv, Process::Options o = {});

// A value of the desktop entry's main group, or empty.
std::string entryValue(const std::string& entryFile, const char* key);

// In a private session whose PATH is `path`: the desktop's handler lookup
// (xdg-mime) names the launcher entry for wrenvale: links, `gio open` of
// wrenvale://open?to=chat reaches `program`, running as the instance, at the
// chat place, and the window's class is the entry's StartupWMClass.
// `userEntry`, when not empty, is installed into the session's own data folder.
void expectDesktopOpensLinkInWindow(const std::string& program, const std::string& path,
                                    const std::string& entry, bool userEntry);

}  // namespace wv::test
