// Readers of what the desktop portal sends: a request's Response, the entries
// of its results, and the shortcut signals. Any peer on the bus can shape
// these values, so each reader takes whatever type arrives and reads only
// what it checked.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/gobj.h"

namespace wv::keys {

// A Response's body: the results on code 0 (null when they are no a{sv}),
// else the error the code means.
Result<GVar> responseResults(GVariant* body);

// The session's object path in CreateSession's results: a string or an object
// path; empty when neither, or when the text is no object path.
std::string sessionHandle(GVariant* results);

// Whether results list a shortcut with `id` as bound (the "shortcuts" entry).
bool listsShortcut(GVariant* results, const char* id);

// Whether a BindShortcuts Response says the shortcut `id` is bound: code 0,
// or any code with `id` in its results (GNOME 48.0 answers 2 even when the
// person chose Add, but lists the shortcut then).
bool bindAccepted(GVariant* body, const char* id);

// Whether a ShortcutsChanged body (session, a(sa{sv})) lists `id`.
bool changeListsShortcut(GVariant* body, const char* id);

// What a GlobalShortcuts signal means for the shortcut `id`: pressed,
// released, or nothing (another member, another shortcut, an odd body).
enum class ShortcutEdge { kNone, kActivated, kDeactivated };
ShortcutEdge shortcutEdge(std::string_view member, GVariant* body, const char* id);

}  // namespace wv::keys
