/*
 * Fills a Shell with the window module's entry points, all or nothing: one missing symbol fails
 * the whole load, so a caller that gets a Shell may call each pointer unchecked.
 */
#include "app/instance/loader.h"

#include "app/instance/module.h"

namespace wv::app {

Result<Shell> loadShell() {
  // The handle is not kept: the module is never closed, so the pointers stay valid.
  auto handle = loadModule(kShellModuleName);
  if (!handle) return fail("window module: " + handle.error().message);
  Shell shell;
  shell.run = moduleSymbol<decltype(shell.run)>(*handle, "wv_run");
  shell.navigateAsync = moduleSymbol<decltype(shell.navigateAsync)>(*handle, "wv_navigate_async");
  shell.presentAsync = moduleSymbol<decltype(shell.presentAsync)>(*handle, "wv_present_async");
  shell.quitAsync = moduleSymbol<decltype(shell.quitAsync)>(*handle, "wv_quit_async");
  shell.setStartupIdAsync =
      moduleSymbol<decltype(shell.setStartupIdAsync)>(*handle, "wv_set_startup_id_async");
  if (!shell.run || !shell.navigateAsync || !shell.presentAsync || !shell.quitAsync ||
      !shell.setStartupIdAsync)
    return fail(std::string("window module: ") + kShellModuleName + " lacks the wv_ functions");
  return shell;
}

}  // namespace wv::app
