/*
 * Registers a push-to-talk key as a custom shortcut in GNOME's settings, so that the desktop
 * catches the key and runs a command. Binding fills in the entry, then adds its path to the shared
 * list; unbinding takes the path off first, then clears the entry. GLib aborts the program when
 * asked for a schema that is not installed, so each public function that touches the settings
 * looks its schemas up first.
 */
#include "keys/gnomebinding.h"

#include <gio/gio.h>

#include <algorithm>

#include "common/gobj.h"

namespace wv::keys {

std::string gnomeAccelerator(const voicekey::Key& key) {
  // Ctrl and Shift with a key named F8 give "<Control><Shift>F8"; without modifiers the bare name
  // is left.
  std::string accel;
  if (key.ctrl) accel += "<Control>";
  if (key.alt) accel += "<Alt>";
  if (key.shift) accel += "<Shift>";
  if (key.meta) accel += "<Super>";
  return accel + voicekey::code(key.code)->sym;
}

std::vector<std::string> withPath(std::vector<std::string> paths, std::string_view path) {
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.emplace_back(path);
  return paths;
}

std::vector<std::string> withoutPath(std::vector<std::string> paths, std::string_view path) {
  // Removes repeated copies too; a path that is not listed leaves the list equal, so writeList
  // then writes nothing.
  std::erase(paths, path);
  return paths;
}

namespace {

constexpr const char* kListKey = "custom-keybindings";
constexpr const char* kKeyboardSchema = "org.gnome.desktop.peripherals.keyboard";

bool installed(std::string_view schema) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  // TRUE also searches the parent sources, without which schemas in the other data folders would
  // be missed. A schema found comes with a reference that must be given back.
  GSettingsSchema* found = g_settings_schema_source_lookup(source, std::string(schema).c_str(), TRUE);
  if (!found) return false;
  g_settings_schema_unref(found);
  return true;
}

GObj<GSettings> mediaKeys() { return GObj<GSettings>(g_settings_new(std::string(kMediaKeysSchema).c_str())); }

GObj<GSettings> ourEntry() {
  // This schema has no fixed path of its own, so the path must be supplied here.
  return GObj<GSettings>(
      g_settings_new_with_path(std::string(kCustomKeySchema).c_str(), std::string(kCustomKeyPath).c_str()));
}

std::vector<std::string> readList(GSettings* settings) {
  g_auto(GStrv) raw = g_settings_get_strv(settings, kListKey);
  std::vector<std::string> paths;
  for (char** p = raw; p && *p; ++p) paths.emplace_back(*p);
  return paths;
}

// Written only when it differs, so an unchanged list makes no change signal.
void writeList(GSettings* settings, const std::vector<std::string>& before,
               const std::vector<std::string>& after) {
  if (before == after) return;
  std::vector<const char*> raw;
  // These pointers borrow from `after`, which outlives the call; GLib finds the array's end by the
  // null added last.
  for (const auto& p : after) raw.push_back(p.c_str());
  raw.push_back(nullptr);
  g_settings_set_strv(settings, kListKey, raw.data());
}

}  // namespace

Repeat keyboardRepeat() {
  Repeat r;
  if (!installed(kKeyboardSchema)) return r;
  GObj<GSettings> keyboard(g_settings_new(kKeyboardSchema));
  r.on = g_settings_get_boolean(keyboard.get(), "repeat");
  r.delay = std::chrono::milliseconds(g_settings_get_uint(keyboard.get(), "delay"));
  r.interval = std::chrono::milliseconds(g_settings_get_uint(keyboard.get(), "repeat-interval"));
  return r;
}

bool customKeysInstalled() { return installed(kMediaKeysSchema) && installed(kCustomKeySchema); }

Result<void> bindCustomKey(const voicekey::Key& key, const std::string& command) {
  if (!customKeysInstalled()) return fail(std::string(kNoMediaKeysText));
  auto entry = ourEntry();
  // The entry is complete before it is listed: gnome-settings-daemon grabs a
  // listed entry's key as soon as it sees it.
  g_settings_set_string(entry.get(), "name", std::string(kCustomKeyName).c_str());
  g_settings_set_string(entry.get(), "command", command.c_str());
  g_settings_set_string(entry.get(), "binding", gnomeAccelerator(key).c_str());
  auto list = mediaKeys();
  auto before = readList(list.get());
  writeList(list.get(), before, withPath(before, kCustomKeyPath));
  g_settings_sync();
  return {};
}

Result<void> unbindCustomKey() {
  if (!customKeysInstalled()) return fail(std::string(kNoMediaKeysText));
  auto list = mediaKeys();
  auto before = readList(list.get());
  // Unlisted first, so that no listed entry is ever seen with its values already reset.
  writeList(list.get(), before, withoutPath(before, kCustomKeyPath));
  auto entry = ourEntry();
  for (const char* k : {"name", "command", "binding"}) g_settings_reset(entry.get(), k);
  g_settings_sync();
  return {};
}

}  // namespace wv::keys
