/*
 * Sends keys and clicks as D-Bus calls on a RemoteDesktop session, or hands them to the fallback.
 * The public methods except endTyping first ask ready(), which moves state_ forward from Unknown
 * and blocks, while the loop runs, until the portal and then the user have answered. start() opens
 * the session by three requests, each sent from the answer to the one before, and the last answer
 * sets Started. A failure on the way ends in refuse(), which logs the reason once and leaves the
 * work to the fallback if there is one.
 */
#include "platform/linux/PortalInputSynthesis.h"

#include <fmt/format.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>

#include "library/loop/ScriptInterrupt.h"
#include "platform/KeyboardLayout.h"

namespace quillet::platform::linux_desktop {
namespace {

// Device types of the RemoteDesktop interface.
constexpr uint32_t kKeyboardDevice = 1, kPointerDevice = 2;
// How long the first key waits for the portal to say whether it offers the interface, and for the
// user's answer to the desktop's question.
constexpr auto kOfferWait = std::chrono::seconds(2);
constexpr auto kConsentWait = std::chrono::seconds(60);
// How long one key waits for the portal to take it.
constexpr int kNotifyTimeoutMs = 1000;

// Tells whether done came true, not merely whether the wait ended: the deadline also stops the
// loop, so done is asked once more afterwards. The steady clock keeps changes of the system time
// out of the limit.
bool waitUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  return scriptInterrupt::iterateUntil([&] { return done() || std::chrono::steady_clock::now() >= until; }) && done();
}

// The array is a floating reference that the enclosing g_variant_new takes over, so each call
// needs a new one.
GVariant* noOptions() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

}  // namespace

PortalInputSynthesis::PortalInputSynthesis(SystemLog& log, std::unique_ptr<InputSynthesis> fallback)
    : log_(log), fallback_(std::move(fallback)) {
  portal_ = std::make_unique<PortalInterface>(
      kRemoteDesktopInterface, "AvailableDeviceTypes", log,
      PortalInterface::Events{
          .offered =
              [this](GVariant* types) {
                // A property of another type counts as 0, which is refused below. The value is a
                // bit mask: 3 offers keyboard and pointer, 2 only a pointer and is refused too.
                const uint32_t available = g_variant_is_of_type(types, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(types) : 0;
                if (!(available & kKeyboardDevice)) return refuse("the desktop portal offers no keyboard to control");
                // Only Unknown moves on, so an earlier refusal stands when the portal comes back.
                if (state_ == State::Unknown) state_ = State::Offered;
              },
          .absent = [this](const std::string& why) { refuse(why); },
          .gone =
              [this] {
                session_.clear();
                // The session went with the portal. Back in Unknown, the next key waits for a new
                // offer and opens another session.
                if (state_ == State::Started || state_ == State::Starting) state_ = State::Unknown;
              },
      });
}

PortalInputSynthesis::~PortalInputSynthesis() {
  if (!session_.empty()) portal_->tell(session_, "org.freedesktop.portal.Session", "Close", nullptr);
}

void PortalInputSynthesis::refuse(const std::string& why) {
  // Keeps the log to one message however many keys follow.
  if (state_ == State::Refused) return;
  state_ = State::Refused;
  log_.write(fallback_ ? fmt::format("Keys and mouse go to the X server of Xwayland, so they reach X applications "
                                     "only: {} (org.freedesktop.portal.RemoteDesktop).",
                                     why)
                       : fmt::format("Keys and mouse are absent: {} (org.freedesktop.portal.RemoteDesktop).", why));
}

// Each step falls through to the next. A first key may find Unknown, wait up to 2 s for Offered,
// call start() and wait up to 60 s more for Started. Later keys find Started or Refused and return
// at once. A wait that ends without an answer becomes a refusal, so it is not repeated for every
// key.
bool PortalInputSynthesis::ready() {
  if (state_ == State::Unknown) waitUntil([&] { return state_ != State::Unknown; }, kOfferWait);
  if (state_ == State::Unknown) refuse("the desktop portal did not answer");
  if (state_ == State::Offered) start();
  if (state_ == State::Starting) waitUntil([&] { return state_ != State::Starting; }, kConsentWait);
  if (state_ == State::Starting) refuse("the user gave no answer to the desktop's question");
  return state_ == State::Started;
}

void PortalInputSynthesis::start() {
  // Set before the first request, since ready() waits for as long as the state is Starting.
  state_ = State::Starting;
  PortalRequests& requests = portal_->requests();
  // Captured by value in the callbacks below, which run after start() has returned.
  const auto failed = [this](uint32_t response) {
    refuse(response == 1 ? "the user declined the desktop's question" : "the desktop portal refused a session");
  };
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  const std::string token = requests.token("session");
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
  requests.call(
      kRemoteDesktopInterface, "CreateSession", options,
      [](GVariantBuilder* options) { return g_variant_new("(a{sv})", options); },
      [this, failed](uint32_t response, GVariant* results) {
        const gchar* session = nullptr;
        // The handle may come as a string or as an object path. Success without a handle also
        // counts as a failure, reported as a refused session.
        if (response != 0 || !(g_variant_lookup(results, "session_handle", "&s", &session) ||
                               g_variant_lookup(results, "session_handle", "&o", &session)))
          return failed(response);
        // Copied, because the looked-up text belongs to results; the two later requests name the
        // session by it.
        session_ = session;
        GVariantBuilder select;
        g_variant_builder_init(&select, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice | kPointerDevice));
        // The devices must be chosen before Start, so the requests are nested rather than sent
        // together.
        portal_->requests().call(
            kRemoteDesktopInterface, "SelectDevices", select,
            [this](GVariantBuilder* options) { return g_variant_new("(oa{sv})", session_.c_str(), options); },
            [this, failed](uint32_t response, GVariant*) {
              if (response != 0) return failed(response);
              GVariantBuilder none;
              g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
              portal_->requests().call(
                  kRemoteDesktopInterface, "Start", none,
                  [this](GVariantBuilder* options) { return g_variant_new("(osa{sv})", session_.c_str(), "", options); },
                  [this, failed](uint32_t response, GVariant* results) {
                    uint32_t devices = 0;
                    if (response != 0) return failed(response);
                    // If the answer names no devices, the value stays 0 and the session is
                    // refused.
                    g_variant_lookup(results, "devices", "u", &devices);
                    if (!(devices & kKeyboardDevice)) return refuse("the desktop granted no keyboard");
                    // A grant of 1 is keyboard only: keys then go through the portal while clicks
                    // still go to the fallback.
                    pointerGranted_ = devices & kPointerDevice;
                    state_ = State::Started;
                  });
            });
      });
}

// Blocks for up to kNotifyTimeoutMs. No error is asked for, so a key the portal did not take is
// dropped without a word. The floating parameters are consumed by the call.
void PortalInputSynthesis::notify(const char* method, GVariant* parameters) {
  // The portal serves each call on a thread of its own, so two calls under way may reach the
  // desktop in either order: each waits for the one before it.
  GVariant* reply = g_dbus_connection_call_sync(portal_->connection(), portal_->owner().c_str(), kPortalPath,
                                                kRemoteDesktopInterface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kNotifyTimeoutMs, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

void PortalInputSynthesis::focusApplication(int64_t processIdentifier) {
  // The desktop moves the focus itself; only the X server of Xwayland lets another do it.
  if (!ready() && fallback_) fallback_->focusApplication(processIdentifier);
}

void PortalInputSynthesis::postKey(uint16_t keyCode, bool down) {
  if (!ready()) {
    if (fallback_) fallback_->postKey(keyCode, down);
    return;
  }
  // A key without an evdev code gives 0 and is not sent.
  const unsigned evdev = evdevCodeOfVirtualKey(keyCode);
  if (evdev)
    notify("NotifyKeyboardKeycode", g_variant_new("(o@a{sv}iu)", session_.c_str(), noOptions(), gint32(evdev),
                                                  guint32(down ? 1 : 0)));
}

void PortalInputSynthesis::beginTyping() {
  if (!ready() && fallback_) fallback_->beginTyping();
}

void PortalInputSynthesis::endTyping() {
  // Looks at state_ instead of calling ready(), so that the end of typing neither opens a session
  // nor waits for one.
  if (state_ != State::Started && fallback_) fallback_->endTyping();
}

bool PortalInputSynthesis::typeUnmappedCharacter(char32_t character) {
  if (!ready()) return fallback_ && fallback_->typeUnmappedCharacter(character);
  // Characters without a symbol of their own map to 0x01000000 plus the code point: U+1F600
  // becomes 0x0101F600. Where there is no symbol at all, nothing is sent and the caller gets
  // false.
  const xkb_keysym_t symbol = xkb_utf32_to_keysym(character);
  if (symbol == XKB_KEY_NoSymbol) return false;
  // The press (1) and then the release (0); notify waits for each, so they cannot change places.
  for (guint32 state : {1u, 0u})
    notify("NotifyKeyboardKeysym", g_variant_new("(o@a{sv}iu)", session_.c_str(), noOptions(), gint32(symbol), state));
  return true;
}

void PortalInputSynthesis::movePointer(Point at) {
  if (!ready()) {
    if (fallback_) fallback_->movePointer(at);
    return;
  }
  // The position is dropped on every call, but the reason is logged only on the first.
  if (movesSaid_) return;
  movesSaid_ = true;
  log_.write("The mouse is not moved on this Wayland session: the desktop portal places a pointer only on a "
             "screen it casts (org.freedesktop.portal.RemoteDesktop); clicks happen where the pointer is.");
}

void PortalInputSynthesis::sendButton(MouseButton button, bool down) {
  // Any button other than right or middle is sent as the left one.
  const gint32 code = button == MouseButton::Right ? BTN_RIGHT : button == MouseButton::Middle ? BTN_MIDDLE : BTN_LEFT;
  notify("NotifyPointerButton", g_variant_new("(o@a{sv}iu)", session_.c_str(), noOptions(), code, guint32(down)));
}

void PortalInputSynthesis::pressButton(MouseButton button, Point at, int64_t clickCount, uint64_t modifierFlags) {
  // ready() has to come first, because the session it starts is what sets pointerGranted_.
  if (!ready() || !pointerGranted_) {
    if (fallback_) fallback_->pressButton(button, at, clickCount, modifierFlags);
    return;
  }
  // Moves nothing here; it is called for the one-time message in the log.
  movePointer(at);
  clicks_.press(
      button, at, clickCount, modifierFlags, [this](uint16_t keyCode, bool down) { postKey(keyCode, down); },
      [this, button](bool down) { sendButton(button, down); });
}

void PortalInputSynthesis::releaseButton(MouseButton button, Point at) {
  if (!ready() || !pointerGranted_) {
    if (fallback_) fallback_->releaseButton(button, at);
    return;
  }
  sendButton(button, false);
  clicks_.released(button, at);
}

}  // namespace quillet::platform::linux_desktop
