// Readers of what the desktop portal sends: a request's Response, the entries
// of its results, and shortcut lists. Any peer on the bus can shape these
// values, so each reader takes whatever type arrives and reads only what it
// checked.
#pragma once

#include <glib.h>

#include <string>

#include "common/bus/portalrequest.h"
#include "common/error.h"
#include "common/gobj.h"

namespace wv::keys {

// A Response's results on code 0 (null when they are no a{sv}), else the
// error the code (or an odd body) means.
Result<GVar> responseResults(const bus::PortalResponse& response);

// The session's object path in CreateSession's results: a string or an object
// path; empty when neither, or when the text is no object path.
std::string sessionHandle(GVariant* results);

// Whether a shortcut list, a(sa{sv}), has the shortcut `id`.
bool shortcutsHave(GVariant* list, const char* id);

// Whether results list a shortcut with `id` as bound (the "shortcuts" entry).
bool listsShortcut(GVariant* results, const char* id);

// Whether a BindShortcuts Response says the shortcut `id` is bound: code 0,
// or any code with `id` in its results (GNOME 48.0 answers 2 even when the
// person chose Add, but lists the shortcut then).
bool bindAccepted(const bus::PortalResponse& response, const char* id);

}  // namespace wv::keys
