#pragma once
// Made-up keys and clicks through the desktop portal's RemoteDesktop interface
// (org.freedesktop.portal.RemoteDesktop, which GNOME and KDE implement), for Wayland compositors
// that offer no keyboard of the client's own. The desktop asks the user once whether the applet may
// control the keyboard and pointer, when the script first makes a key; the session that consent
// opens is kept for the rest of the run. Keys are the keyboard's own codes (evdev, by position);
// a character no key types is sent as its key symbol, which the compositor types for it. The
// portal places no pointer without a screen-cast stream, so the mouse is not moved: clicks happen
// where the pointer is.
//
// Where the portal offers no RemoteDesktop keyboard, or the user declines, keys go to the
// fallback (XTEST through Xwayland, which reaches X programs only), or nowhere; said once.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "library/SystemLog.h"
#include "platform/InputSynthesis.h"
#include "platform/linux/ClickSequence.h"
#include "platform/linux/PortalInterface.h"

namespace quillet::platform::linux_desktop {

inline constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";

class PortalInputSynthesis final : public InputSynthesis {
public:
  PortalInputSynthesis(SystemLog& log, std::unique_ptr<InputSynthesis> fallback);
  // Closes the session: the desktop takes the control back.
  ~PortalInputSynthesis() override;
  PortalInputSynthesis(const PortalInputSynthesis&) = delete;
  PortalInputSynthesis& operator=(const PortalInputSynthesis&) = delete;

  void focusApplication(int64_t processIdentifier) override;
  void postKey(uint16_t keyCode, bool down) override;
  void beginTyping() override;
  void endTyping() override;
  bool typeUnmappedCharacter(char32_t character) override;
  void movePointer(Point at) override;
  void pressButton(MouseButton button, Point at, int64_t clickCount, uint64_t modifierFlags) override;
  void releaseButton(MouseButton button, Point at) override;

private:
  enum class State { Unknown, Offered, Starting, Started, Refused };
  // Whether keys go through the portal: starts the session at the first use and waits for the
  // user's answer (or a quit).
  bool ready();
  void start();
  void refuse(const std::string& why);
  void notify(const char* method, GVariant* parameters);
  void sendButton(MouseButton button, bool down);

  SystemLog& log_;
  std::unique_ptr<InputSynthesis> fallback_;
  State state_ = State::Unknown;
  std::string session_;
  bool pointerGranted_ = false, movesSaid_ = false;
  ClickSequence clicks_;
  std::unique_ptr<PortalInterface> portal_;  // last: its callbacks use everything above
};

}  // namespace quillet::platform::linux_desktop
