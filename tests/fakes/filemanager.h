// A stand-in file manager on a private bus (org.freedesktop.FileManager1):
// it records every ShowItems call.
#pragma once

#include <string>
#include <vector>

#include "tests/support/buspeer.h"

namespace wv::test {

struct ShowItemsCall {
  std::vector<std::string> uris;
  std::string startupId;
};

class FakeFileManager : public BusPeer {
 public:
  explicit FakeFileManager(const std::string& address);
  ~FakeFileManager() override;

  std::vector<ShowItemsCall> calls() const;

 private:
  static void onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* params, GDBusMethodInvocation* inv, gpointer data) noexcept;

  guint objectId_ = 0;
  std::vector<ShowItemsCall> calls_;
};

}  // namespace wv::test
