/*
 * Keeps the wanted hot keys in shortcuts_ and turns changes of that set into one asynchronous
 * chain: scheduleBinding queues an idle callback, bind closes the old session and requests a new
 * one, sessionCreated sends the set, and shortcutsBound logs what the desktop gave. portal_
 * decides where a registration goes: into the set while Unknown or Offered, to the fallback once
 * Absent. binding_ keeps a second chain from starting while one is under way, and changed_ has
 * shortcutsBound start another for changes made meanwhile. A press comes back as a session path
 * and a shortcut id, which activated maps to the caller's number.
 */
#include "platform/linux/PortalHotKeyRegistry.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "library/GlibPtr.h"
#include "platform/InputState.h"

namespace quillet::platform::linux_desktop {
namespace {

// Hot-key modifier bits and their names in a shortcut trigger, in the order triggers list them.
constexpr std::pair<uint32_t, const char*> kTriggerModifiers[] = {
    {HotKeyBit::kControl, "CTRL"},
    {HotKeyBit::kOption, "ALT"},
    {HotKeyBit::kShift, "SHIFT"},
    {HotKeyBit::kCommand, "LOGO"}};

// Gives "" both for a missing key and for a value that is not a string. "&s" lends a pointer into
// the dictionary, so the text is copied into the result.
std::string textOf(GVariant* dictionary, const char* key) {
  const gchar* text = nullptr;
  return g_variant_lookup(dictionary, key, "&s", &text) && text ? text : "";
}

std::string objectPathOf(GVariant* dictionary, const char* key) {
  // Portals differ on whether a handle is a text or an object path.
  const gchar* text = nullptr;
  // g_variant_lookup fails on a type mismatch, so the second attempt covers the other form. The
  // path check matters because the result is later packed as an "o" value, which must be a valid
  // object path.
  if (g_variant_lookup(dictionary, key, "&o", &text) || g_variant_lookup(dictionary, key, "&s", &text))
    return text && g_variant_is_object_path(text) ? text : "";
  return "";
}

}  // namespace

// The order comes from the table, not from the mask: Command and Shift with a key named F5 give
// "SHIFT+LOGO+F5". An empty result makes registerHotKey refuse the key.
std::string shortcutTrigger(const KeyboardLayout& layout, uint16_t keyCode, uint32_t modifiers) {
  const auto key = layout.symbolNameOfVirtualKey(keyCode);
  if (!key) return {};
  std::string trigger;
  for (auto [bit, name] : kTriggerModifiers)
    if (modifiers & bit) trigger += std::string(name) + "+";
  return trigger + *key;
}

PortalHotKeyRegistry::PortalHotKeyRegistry(SystemLog& log, std::unique_ptr<HotKeyRegistry> fallback)
    : log_(log), fallback_(std::move(fallback)) {
  if (fallback_)
    fallback_->onPress = [this](uint32_t id) {
      // onPress is looked up at the press, so the owner may set or replace it after construction.
      if (onPress) onPress(id);
    };
  portalShortcuts_ = std::make_unique<PortalInterface>(
      kGlobalShortcutsInterface, "version", log,
      PortalInterface::Events{
          .offered =
              [this](GVariant*) {
                portal_ = Portal::Offered;
                portalShortcuts_->subscribe(
                    "Activated",
                    [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer self) {
                      const gchar *session = nullptr, *id = nullptr;
                      // g_variant_get requires a matching format, so a signal of another shape is
                      // dropped first. The strings are borrowed from parameters, and the two null
                      // pointers skip the time stamp and the options.
                      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
                      g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
                      static_cast<PortalHotKeyRegistry*>(self)->activated(session, id);
                    },
                    this);
                // Registrations accepted before the portal answered have waited in shortcuts_
                // until now.
                if (!shortcuts_.empty()) scheduleBinding();
              },
          .absent = [this](const std::string& why) { markAbsent(why); },
          .gone =
              [this] {
                // One that comes back binds anew.
                session_.clear();
                // Without this reset, bind would keep waiting for the answer of a portal that has
                // left.
                binding_ = false;
                // Absent stays Absent, because the registrations may already have moved to the
                // fallback.
                if (portal_ == Portal::Offered) portal_ = Portal::Unknown;
              },
      });
}

PortalHotKeyRegistry::~PortalHotKeyRegistry() {
  // The idle callback holds a bare pointer to this object, so a pending one must not outlive it.
  if (bindSource_) g_source_remove(bindSource_);
  closeSession();
}

std::optional<std::string> PortalHotKeyRegistry::unavailableReason() const {
  // Unknown counts as available, in step with registerHotKey, which accepts keys in that state.
  if (portal_ != Portal::Absent) return std::nullopt;
  return fallback_ ? fallback_->unavailableReason() : std::optional<std::string>(absence_);
}

std::unique_ptr<KeyboardLayout> PortalHotKeyRegistry::currentKeyboardLayout() {
  if (portal_ == Portal::Absent && fallback_) return fallback_->currentKeyboardLayout();
  return KeyboardLayout::fromNames({});
}

bool PortalHotKeyRegistry::registerHotKey(uint32_t id, std::string_view name, uint16_t keyCode, uint32_t modifiers) {
  if (portal_ == Portal::Absent) return fallback_ && fallback_->registerHotKey(id, name, keyCode, modifiers);
  auto layout = currentKeyboardLayout();
  std::string trigger = layout ? shortcutTrigger(*layout, keyCode, modifiers) : "";
  if (trigger.empty()) return false;
  // Two registrations named "Paste" with ids 3 and 7 become "Paste" and "Paste#7". The ids must
  // differ because activated takes the first match.
  std::string shortcutId(name.empty() ? "hotkey" : name);
  if (std::ranges::any_of(shortcuts_, [&](const Shortcut& s) { return s.shortcutId == shortcutId; }))
    shortcutId += fmt::format("#{}", id);
  // The raw key code and modifiers are kept beside the trigger so that markAbsent can repeat the
  // registration on the fallback.
  shortcuts_.push_back({id, std::move(shortcutId), std::move(trigger), keyCode, modifiers});
  scheduleBinding();
  // True means accepted into the set, not bound: a later refusal by the desktop shows only in the
  // log.
  return true;
}

void PortalHotKeyRegistry::unregisterHotKey(uint32_t id) {
  if (portal_ == Portal::Absent && fallback_) return fallback_->unregisterHotKey(id);
  // An unknown id erases nothing, and so causes no new binding.
  if (std::erase_if(shortcuts_, [&](const Shortcut& s) { return s.id == id; })) scheduleBinding();
}

void PortalHotKeyRegistry::markAbsent(const std::string& why) {
  if (portal_ == Portal::Absent) return;
  portal_ = Portal::Absent;
  absence_ = "this session has no global hot keys: " + why;
  if (!fallback_) {
    log_.write(fmt::format("Hot keys are absent: {} (org.freedesktop.portal.GlobalShortcuts).", why));
    shortcuts_.clear();
    return;
  }
  log_.write(fmt::format("Hot keys go to the X server through Xwayland, where they fire only while an X application "
                         "has the focus: {} (org.freedesktop.portal.GlobalShortcuts).",
                         why));
  // The exchange empties the set while handing it over. Each key keeps its id, so a press from the
  // fallback reaches onPress with the number the caller knows.
  for (const auto& shortcut : std::exchange(shortcuts_, {}))
    if (!fallback_->registerHotKey(shortcut.id, shortcut.shortcutId, shortcut.keyCode, shortcut.modifiers))
      log_.write(fmt::format("Hot key \"{}\": the X server did not grant {}.", shortcut.shortcutId, shortcut.trigger));
}

void PortalHotKeyRegistry::scheduleBinding() {
  // A pending source already covers this change: three registrations in one loop turn give one
  // bind.
  if (bindSource_) return;
  bindSource_ = g_idle_add(
      [](gpointer self) {
        auto& registry = *static_cast<PortalHotKeyRegistry*>(self);
        // Cleared before bind, since the source ends with this call: a stale id would block later
        // scheduling and be removed again by the destructor.
        registry.bindSource_ = 0;
        registry.bind();
        return G_SOURCE_REMOVE;
      },
      this);
}

void PortalHotKeyRegistry::bind() {
  if (portal_ != Portal::Offered) return;  // bound once the portal answers
  // The set under way may already have been sent, so the change is only noted here and
  // shortcutsBound schedules the next round.
  if (binding_) {
    changed_ = true;
    return;
  }
  // Closing comes before the check for an empty set, so that removing the last hot key also ends
  // its session.
  closeSession();
  if (shortcuts_.empty()) return;
  binding_ = true;
  changed_ = false;
  const std::string sessionToken = portalShortcuts_->requests().token("session");
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
  portalShortcuts_->requests().call(
      kGlobalShortcutsInterface, "CreateSession", options,
      [](GVariantBuilder* options) { return g_variant_new("(a{sv})", options); },
      [this](uint32_t response, GVariant* results) { sessionCreated(response, results); });
}

// Response 0 is success and 1 is the user's refusal. On failure shortcuts_ stays as it is and
// binding_ is cleared, so the next change of the set tries all of it again.
bool PortalHotKeyRegistry::granted(uint32_t response) {
  if (response == 0) return true;
  binding_ = false;
  log_.write(fmt::format("The desktop did not bind the hot keys ({}).",
                         response == 1 ? "the user declined"
                         : response == PortalRequests::kCallFailed ? "the portal refused the call"
                                                                   : "the portal failed"));
  return false;
}

void PortalHotKeyRegistry::sessionCreated(uint32_t response, GVariant* results) {
  if (!granted(response)) return;
  session_ = objectPathOf(results, "session_handle");
  if (session_.empty()) {
    binding_ = false;
    log_.write("The desktop portal opened no session for the hot keys.");
    return;
  }
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  // Reads the set as it is now, not as it was when bind ran, so a key added while the session was
  // being created is already included.
  for (const auto& shortcut : shortcuts_) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(shortcut.shortcutId.c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(shortcut.trigger.c_str()));
    // Adding the builder as a{sv} ends it, which is why each shortcut starts a fresh one.
    g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut.shortcutId.c_str(), &properties);
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  portalShortcuts_->requests().call(
      kGlobalShortcutsInterface, "BindShortcuts", options,
      [&](GVariantBuilder* options) {
        // This lambda refers to the local builder, so it has to run before sessionCreated returns.
        // The one for the answer captures only this.
        return g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", options);
      },
      [this](uint32_t response, GVariant* results) { shortcutsBound(response, results); });
}

void PortalHotKeyRegistry::shortcutsBound(uint32_t response, GVariant* results) {
  if (!granted(response)) return;
  binding_ = false;
  GVariantIter* bound = nullptr;
  std::string list;
  if (g_variant_lookup(results, "shortcuts", "a(sa{sv})", &bound)) {
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    // g_variant_iter_loop releases properties on each round and at the end, so the body must
    // neither unref it nor leave the loop early.
    while (g_variant_iter_loop(bound, "(&s@a{sv})", &id, &properties)) {
      const std::string trigger = textOf(properties, "trigger_description");
      // Two shortcuts may read "Paste (Ctrl+V), Undo (no trigger yet)".
      list += fmt::format("{}{} ({})", list.empty() ? "" : ", ", id, trigger.empty() ? "no trigger yet" : trigger);
    }
    g_variant_iter_free(bound);
  }
  log_.write("Hot keys bound by the desktop: " + (list.empty() ? std::string("none") : list) + ".");
  if (changed_) scheduleBinding();
}

void PortalHotKeyRegistry::closeSession() {
  if (!session_.empty()) portalShortcuts_->tell(session_, "org.freedesktop.portal.Session", "Close", nullptr);
  // Forgotten at once, without waiting for the portal, so a late press from the closed session no
  // longer matches in activated.
  session_.clear();
}

void PortalHotKeyRegistry::activated(const std::string& session, const std::string& shortcutId) {
  if (session != session_ || !onPress) return;
  auto it = std::ranges::find(shortcuts_, shortcutId, &Shortcut::shortcutId);
  // A key taken out of the set can still be bound until the next round; its press finds no entry
  // and is ignored.
  if (it != shortcuts_.end()) onPress(it->id);
}

}  // namespace quillet::platform::linux_desktop
