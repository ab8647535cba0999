// When a failed load shows the window's own page, and how long it waits
// between its checks of the app's server.
#include "app/shell/outage.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

namespace wv::shell {
namespace {

TEST(Outage, OnlyAFailedLoadOfTheAppThatNoOneChoseShowsTheOwnPage) {
  const char* origin = "http://127.0.0.1:8080";
  const GQuark soup = g_quark_from_static_string("soup-http-error-quark");
  struct Case {
    const char* uri;
    GQuark domain;
    int code;
    bool shows;
  } cases[] = {
      {"http://127.0.0.1:8080/", soup, 4, true},  // connection refused
      {"http://127.0.0.1:8080/#chat", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, true},
      {"http://127.0.0.1:8080/", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, true},
      {"http://127.0.0.1:8080/", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true},
      {"http://127.0.0.1:8080/", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false},
      {"http://127.0.0.1:8080/", G_IO_ERROR, G_IO_ERROR_CANCELLED, false},
      {"http://127.0.0.1:8080/", WEBKIT_POLICY_ERROR,
       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, false},  // became a download
      {"http://127.0.0.1:8080/", WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK, false},
      {"https://elsewhere.example/", soup, 4, false},  // another site keeps WebKit's page
      {"http://127.0.0.1:80801/", soup, 4, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(showsOutage(origin, c.uri, c.domain, c.code), c.shows) << c.uri << " " << c.code;
  EXPECT_FALSE(showsOutage(nullptr, "http://127.0.0.1:8080/", soup, 4)) << "no origin, no app";
}

TEST(Outage, ChecksBackOffToEveryTenSeconds) {
  const int64_t expected[] = {1000, 2000, 4000, 8000, 10000, 10000};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(outageRetryMs(i), expected[i]) << i;
  EXPECT_EQ(outageRetryMs(1000), 10000);
}

}  // namespace
}  // namespace wv::shell
