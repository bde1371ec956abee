#pragma once
// Global hot keys through the desktop portal's GlobalShortcuts interface
// (org.freedesktop.portal.GlobalShortcuts), for sessions where no X server sees every key
// (Wayland). The portal binds shortcuts per session and has no call that withdraws one, so the
// applet's whole set is bound anew, in a session of its own, whenever the set changes (once per
// loop turn however many changed in it). The desktop may ask the user to confirm a binding and
// may bind another trigger than the one asked for; each hot key's name is its shortcut id, so
// that the user's choice is kept from one run to the next. A press arrives as Activated.
//
// Where the session has no portal, or its portal no GlobalShortcuts, the registrations go to the
// fallback (the X server's grabs through Xwayland, which see keys only while an X application has
// the focus), said once in the log; without a fallback hot keys are absent, also said once, and
// every registration after that is refused.

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/SystemLog.h"
#include "platform/HotKeyRegistry.h"
#include "platform/linux/PortalInterface.h"

namespace quillet::platform::linux_desktop {

inline constexpr const char* kGlobalShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

// The trigger in the notation of the freedesktop shortcuts list ("CTRL+ALT+s"): the modifiers of
// a Carbon mask, then the name of the key symbol the layout's key types; empty without a key.
std::string shortcutTrigger(const KeyboardLayout& layout, uint16_t keyCode, uint32_t modifiers);

class PortalHotKeyRegistry final : public HotKeyRegistry {
public:
  PortalHotKeyRegistry(SystemLog& log, std::unique_ptr<HotKeyRegistry> fallback);
  // Closes the portal session: the desktop forgets the bindings of this run.
  ~PortalHotKeyRegistry() override;
  PortalHotKeyRegistry(const PortalHotKeyRegistry&) = delete;
  PortalHotKeyRegistry& operator=(const PortalHotKeyRegistry&) = delete;

  // Until the portal has answered, a registration is accepted and bound when it does; once it is
  // known to be absent, the fallback answers.
  bool registerHotKey(uint32_t id, std::string_view name, uint16_t keyCode, uint32_t modifiers) override;
  void unregisterHotKey(uint32_t id) override;
  // The compositor's own keymap is not readable from here: names come from the default layout
  // (XKB_DEFAULT_LAYOUT, or "us").
  std::unique_ptr<KeyboardLayout> currentKeyboardLayout() override;
  std::optional<std::string> unavailableReason() const override;

private:
  struct Shortcut {
    uint32_t id;
    std::string shortcutId;  // unique within the set
    std::string trigger;
    uint16_t keyCode;
    uint32_t modifiers;
  };
  enum class Portal { Unknown, Offered, Absent };

  void markAbsent(const std::string& why);
  // Binds the current set in the next loop turn.
  void scheduleBinding();
  void bind();
  void closeSession();
  void sessionCreated(uint32_t response, GVariant* results);
  void shortcutsBound(uint32_t response, GVariant* results);
  // A request the portal did not grant: the binding under way ends.
  bool granted(uint32_t response);
  void activated(const std::string& session, const std::string& shortcutId);

  SystemLog& log_;
  std::unique_ptr<HotKeyRegistry> fallback_;
  std::vector<Shortcut> shortcuts_;
  Portal portal_ = Portal::Unknown;
  std::string absence_;      // why the portal offers no shortcuts, once known
  std::string session_;      // the open session's object path
  bool binding_ = false;     // a CreateSession or BindShortcuts is answered next
  bool changed_ = false;     // the set changed since the binding under way began
  guint bindSource_ = 0;
  std::unique_ptr<PortalInterface> portalShortcuts_;  // last: its callbacks use everything above
};

}  // namespace quillet::platform::linux_desktop
