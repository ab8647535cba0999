#include "keys/xcb.h"

#include <X11/Xauth.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/fd.h"

namespace wv::keys {
namespace {

constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";

struct AuthFree {
  void operator()(Xauth* a) const noexcept { XauDisposeAuth(a); }
};
using AuthPtr = std::unique_ptr<Xauth, AuthFree>;

// The cookie of display `number` on this host in the user's authority file,
// looked up as libxcb does for a connection on the local socket.
AuthPtr localCookie(int number) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return nullptr;
  const std::string num = std::to_string(number);
  char* names[] = {const_cast<char*>(kCookieName)};
  const int lengths[] = {int(sizeof kCookieName - 1)};
  return AuthPtr(XauGetBestAuthByAddr(FamilyLocal, (unsigned short)std::strlen(host), host,
                                      (unsigned short)num.size(), num.c_str(), 1, names, lengths));
}

bool isSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

Result<XcbConn> connectX(const std::string& display, int& screen, std::chrono::milliseconds limit,
                         std::stop_token stop) {
  char* rawHost = nullptr;
  int number = 0;
  if (!xcb_parse_display(display.c_str(), &rawHost, &number, &screen))
    return fail(connectionErrorText(XCB_CONN_CLOSED_PARSE_ERR, display));
  std::unique_ptr<char, XcbFree> host(rawHost);
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
  // libxcb connects and reads the server's greeting without a time limit. On
  // the local socket we connect ourselves, and cut the socket should the
  // greeting not come in time; other displays (a TCP one, a server listening
  // on the abstract socket only) keep libxcb's own way.
  if ((*host && std::strcmp(host.get(), "unix") != 0) || !isSocket(socket)) {
    XcbConn conn(xcb_connect(display.c_str(), &screen));
    if (int err = xcb_connection_has_error(conn.get())) return fail(connectionErrorText(err, display));
    return conn;
  }
  const auto deadline = Clock::now() + limit;
  auto fd = connectUnix(socket, limit, stop);
  if (!fd) return fail("cannot open display " + display + " (" + fd.error().message + ")");
  AuthPtr cookie = localCookie(number);
  xcb_auth_info_t auth{};
  if (cookie) auth = {cookie->name_length, cookie->name, cookie->data_length, cookie->data};
  const int sock = fd->get();
  XcbConn conn;
  bool cut = false;
  {
    CutAt guard(sock, deadline, stop);
    conn.reset(xcb_connect_to_fd(fd->release(), cookie ? &auth : nullptr));
    cut = guard.cut();
  }
  if (int err = xcb_connection_has_error(conn.get())) {
    if (cut) return fail("the X server at " + display + " did not answer in time");
    return fail(connectionErrorText(err, display));
  }
  if (screen < 0 || screen >= xcb_setup_roots_length(xcb_get_setup(conn.get())))
    return fail(connectionErrorText(XCB_CONN_CLOSED_INVALID_SCREEN, display));
  return conn;
}

std::string connectionErrorText(int code, const std::string& display) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "cannot open display " + display;
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "the server lacks a required extension";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "display name " + display + " is not valid";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "display " + display + " has no such screen";
    default:
      return "connection to display " + display + " failed (error " + std::to_string(code) + ")";
  }
}

std::string xErrorText(const xcb_generic_error_t& e) {
  return "X error " + std::to_string(e.error_code) + " on request " + std::to_string(e.major_code) + "." +
         std::to_string(e.minor_code);
}

xcb_screen_t* screenOf(xcb_connection_t* conn, int number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // xcb_connect has already refused a screen number the server lacks.
  for (int i = 0; i < number && it.rem > 0; ++i) xcb_screen_next(&it);
  return it.data;
}

}  // namespace wv::keys
