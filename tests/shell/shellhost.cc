// Runs the window module on its own, as wrenvale-app would, so tests can set
// every launch value (also the ones main never passes, like NULL texts):
//   shellhost MODULE COMMANDS LOAD_URL ORIGIN DATA CACHE VERSION LB_PORT LB_HASH HAS_TRAY START_HIDDEN DEVICE
// "(null)" stands for a NULL text. Lines read from COMMANDS (a FIFO) are
// commands from another thread: "present", "quit" or "navigate URL". Prints
// "returned" when wv_run returns.
//
// Test machines have no microphone or camera, and WebKit fails a media
// request for want of a device before it asks for permission. So the host
// gives the module's view WebKit's mock capture devices, something the
// program itself never does, and a page's request reaches the permission
// decision.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/shell/shell.h"

namespace {
const char* text(const char* arg) { return std::string(arg) == "(null)" ? nullptr : arg; }

void useMockCaptureDevicesIn(GtkWidget* widget, gpointer) noexcept {
  if (WEBKIT_IS_WEB_VIEW(widget))
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget)),
                                                    TRUE);
  else if (GTK_IS_CONTAINER(widget))
    gtk_container_foreach(GTK_CONTAINER(widget), useMockCaptureDevicesIn, nullptr);
}

// Runs as the first thing of wv_run's main loop: the window and its view
// exist, and nothing the page does has reached this process yet, so the
// setting is in place before the page can ask for a device.
gboolean useMockCaptureDevices(gpointer) noexcept {
  std::unique_ptr<GList, decltype(&g_list_free)> windows(gtk_window_list_toplevels(), g_list_free);
  for (GList* w = windows.get(); w; w = w->next) useMockCaptureDevicesIn(GTK_WIDGET(w->data), nullptr);
  return G_SOURCE_REMOVE;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 13) {
    std::cerr
        << "usage: shellhost MODULE COMMANDS LOAD_URL ORIGIN DATA CACHE VERSION LB_PORT LB_HASH HAS_TRAY "
           "START_HIDDEN DEVICE\n";
    // Tests that make the module start a program in its place read what it got.
    std::cerr << "shellhost got:";
    for (int i = 1; i < argc; ++i) std::cerr << " " << argv[i];
    std::cerr << std::endl;
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::cerr << dlerror() << "\n";
    return 2;
  }
  auto run = reinterpret_cast<decltype(&wv_run)>(dlsym(module, "wv_run"));
  auto navigate = reinterpret_cast<decltype(&wv_navigate_async)>(dlsym(module, "wv_navigate_async"));
  auto present = reinterpret_cast<decltype(&wv_present_async)>(dlsym(module, "wv_present_async"));
  auto quit = reinterpret_cast<decltype(&wv_quit_async)>(dlsym(module, "wv_quit_async"));

  std::string commands = argv[2];
  std::thread([=] {
    std::ifstream in(commands);
    for (std::string line; std::getline(in, line);) {
      if (line == "present") present();
      if (line == "quit") quit();
      if (line.starts_with("navigate ")) {
        std::string url = line.substr(9);
        navigate(url.c_str());
        // The module keeps its own copy.
        url.assign(url.size(), 'x');
      }
    }
  }).detach();

  g_idle_add_full(G_PRIORITY_HIGH, useMockCaptureDevices, nullptr, nullptr);
  run(argv[3], text(argv[4]), argv[5], argv[6], text(argv[7]), std::atoi(argv[8]), text(argv[9]),
      std::atoi(argv[10]), std::atoi(argv[11]), text(argv[12]));
  std::cout << "returned" << std::endl;
  std::_Exit(0);
}
