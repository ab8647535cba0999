/*
 * Decides, as the program starts, whether its page is drawn without the GPU, from a one-line
 * record in the cache folder. The StartGuard constructor reads the record, lets planStart turn it
 * into a plan, then carries that out: it updates the file, logs the reason and arms a Comeback
 * where the plan wants one. planStart touches neither files nor the environment, so its arguments
 * alone settle the outcome.
 */
#include "app/shell/startguard.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "app/shell/comeback.h"
#include "app/shell/replacement.h"
#include "app/shell/supervision.h"
#include "common/gobj.h"
#include "common/log.h"
#include "common/text.h"

namespace wv::shell {

namespace {

constexpr std::string_view kStartedWord = "started ";
constexpr std::string_view kSoftwareWord = "software ";
constexpr const char* kLastEnded = "the last start ended while its page was loading";
constexpr const char* kEarlierEnded = "an earlier start ended while its page was loading";

// One to 200 printable ASCII characters without a space; a record whose identity breaks this
// counts as none.
bool identityText(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (char c : id)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace

StartRecord parseStartRecord(std::string_view text) {
  text = trimSpace(text);
  for (auto [word, kind] : {std::pair{kStartedWord, StartRecord::Kind::kStarted},
                            std::pair{kSoftwareWord, StartRecord::Kind::kSoftware}}) {
    if (text.starts_with(word) && identityText(text.substr(word.size())))
      return {kind, std::string(text.substr(word.size()))};
  }
  return {};
}

std::string formatStartRecord(const StartRecord& record) {
  switch (record.kind) {
    case StartRecord::Kind::kStarted:
      return std::string(kStartedWord) + record.program + "\n";
    case StartRecord::Kind::kSoftware:
      return std::string(kSoftwareWord) + record.program + "\n";
    case StartRecord::Kind::kNone:
      break;
  }
  return {};
}

// The change time catches a file rewritten in place, which keeps its inode and perhaps its size.
// Device 2049, inode 77, 5000 bytes, changed at 12 s and 34 ns gives "2049:77:5000:12.000000034".
std::string programIdentity(const struct stat& file) {
  char text[128];
  std::snprintf(text, sizeof text, "%" PRIuMAX ":%" PRIuMAX ":%" PRIdMAX ":%" PRIdMAX ".%09ld",
                uintmax_t(file.st_dev), uintmax_t(file.st_ino), intmax_t(file.st_size),
                intmax_t(file.st_ctim.tv_sec), long(file.st_ctim.tv_nsec));
  return text;
}

StartPlan planStart(const StartRecord& previous, std::string_view program, StartKind kind, bool switchAllowed,
                    bool returned) {
  using Kind = StartRecord::Kind;
  // The user chose a drawing path: nothing to guard, nothing to switch.
  if (!switchAllowed) return {};
  const bool same = previous.program == program;
  // `returned` is enough without a matching record, as writing that may have failed. Such a start
  // gets kStayDead, so that a second death cannot set off an endless round of restarts.
  if (returned || (same && previous.kind == Kind::kStarted))
    return {.software = true,
            .reason = kLastEnded,
            .write = StartRecord{Kind::kSoftware, std::string(program)},
            .onEarlyDeath = returned ? OnEarlyDeath::kStayDead : OnEarlyDeath::kNothing};
  // The record already says this, so it is left alone and keeps later starts of the same file on
  // software drawing.
  if (same && previous.kind == Kind::kSoftware)
    return {.software = true,
            .reason = kEarlierEnded,
            .write = std::nullopt,
            .onEarlyDeath = OnEarlyDeath::kNothing};
  // A record of another program file is an update: the GPU is tried again,
  // and the record has no more to say.
  StartPlan plan;
  // An empty record asks for the file's removal, while nullopt would leave it in place.
  if (previous.kind != Kind::kNone) plan.write = StartRecord{};
  if (kind == StartKind::kShown) plan.onEarlyDeath = OnEarlyDeath::kComeBack;
  return plan;
}

namespace {

StartRecord readRecord(const std::string& path) {
  gchar* text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &text, &size, nullptr)) return {};
  GStr owned(text);
  // Bounds what is parsed; a valid record is far shorter, at most 9 + 200 characters and a
  // newline.
  return parseStartRecord(std::string_view(text, std::min<gsize>(size, 4096)));
}

void writeRecord(const std::string& path, const StartRecord& record) {
  if (record.kind == StartRecord::Kind::kNone) {
    // A file that is already gone is the wanted result, not an error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      logLine("could not remove " + path + " (" + g_strerror(errno) + ")");
    return;
  }
  const std::string text = formatStartRecord(record);
  GError* raw = nullptr;
  if (!g_file_set_contents_full(path.c_str(), text.data(), gssize(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw)) {
    GErr error(raw);
    logLine("could not write " + path + " (" + error->message + ")");
  }
}

// Follows the link to the file this process really runs, even after an update put another at its
// path. Empty on failure, which the constructor takes as no guard.
std::string runningProgram() {
  struct stat file {};
  return ::stat("/proc/self/exe", &file) == 0 ? programIdentity(file) : std::string();
}

}  // namespace

StartGuard::StartGuard(const char* cacheDir, StartKind kind) {
  // Read once and removed at once, whatever else happens: a program this
  // start runs later (a browser, which may start us again) must not take
  // itself for a start that came back.
  const char* marker = g_getenv(kReturnedVariable);
  // Copied before the unset, which may invalidate the pointer g_getenv returned.
  const std::string returnedFrom = marker ? marker : "";
  g_unsetenv(kReturnedVariable);

  const std::string program = runningProgram();
  if (!cacheDir || !*cacheDir || program.empty()) return;
  const std::string path = std::string(cacheDir) + "/" + kStartGuardFile;
  // Only the same program file comes back; an update started in its place
  // later is a start of its own.
  const bool returned = !returnedFrom.empty() && program == returnedFrom;
  // No view exists yet, so only the environment variables can forbid the switch.
  plan_ = planStart(readRecord(path), program, kind, softwareSwitchAllowedNow(nullptr), returned);
  if (returned) endWebKitChildren();  // the children of the image that died
  if (plan_.write) writeRecord(path, *plan_.write);
  if (plan_.software)
    logLine(std::string(plan_.reason) +
            ": drawing the page without the GPU until the program is updated (delete " + path +
            " to try the GPU again)");
  if (plan_.onEarlyDeath != OnEarlyDeath::kNothing)
    comeback_ = std::make_unique<Comeback>(plan_.onEarlyDeath == OnEarlyDeath::kComeBack, program, path);
}

StartGuard::~StartGuard() = default;

// Dropping the come-back disarms it; calling this again does no harm.
void StartGuard::pageLoaded() { comeback_.reset(); }

}  // namespace wv::shell
