// Runs the window module on its own, as wrenvale-app would, so tests can set
// every launch value (also the ones main never passes, like NULL texts):
//   shellhost MODULE COMMANDS LOAD_URL ORIGIN DATA CACHE VERSION LB_PORT LB_HASH HAS_TRAY START_HIDDEN DEVICE
// "(null)" stands for a NULL text. Lines read from COMMANDS (a FIFO) are
// commands from another thread: "present", "quit" or "navigate URL". Prints
// "returned" when wv_run returns.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "app/shell/shell.h"

namespace {
const char* text(const char* arg) { return std::string(arg) == "(null)" ? nullptr : arg; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 13) {
    std::cerr
        << "usage: shellhost MODULE COMMANDS LOAD_URL ORIGIN DATA CACHE VERSION LB_PORT LB_HASH HAS_TRAY "
           "START_HIDDEN DEVICE\n";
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

  run(argv[3], text(argv[4]), argv[5], argv[6], text(argv[7]), std::atoi(argv[8]), text(argv[9]),
      std::atoi(argv[10]), std::atoi(argv[11]), text(argv[12]));
  std::cout << "returned" << std::endl;
  std::_Exit(0);
}
