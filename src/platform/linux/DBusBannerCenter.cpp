/*
 * Sends banners to the notification server and routes clicks back to their posters. A banner goes
 * straight out when the server's capabilities are known; otherwise it waits in one list until the
 * capability reply, a failed query or the connection timer empties it. Once the server returns an
 * id, the activation callback is kept under it until a click or a closing signal removes it.
 * Callbacks carry a plain pointer to this object, so the destructor cancels running calls and
 * drops the subscriptions.
 */
#include "platform/linux/DBusBannerCenter.h"

#include "library/GlibPtr.h"

namespace quillet::platform::linux_desktop {

namespace {

constexpr int kCallTimeoutMs = 5000;
// The action keys: a click on the banner itself, its action button, its other (close) button.
constexpr const char* kDefaultAction = "default";
constexpr const char* kActionButton = "action";
constexpr const char* kOtherButton = "other";

std::string escaped(const std::string& text) {
  GlibPtr<gchar> escaped(g_markup_escape_text(text.c_str(), -1));
  return escaped.get();
}

// The destructor is what cancels calls, so callbacks test this before touching the object.
bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

// Subtitle "Tea" and text "Ready" are joined by one newline. If either is empty no newline is
// added, and if both are, the body is empty.
std::string bannerBody(const Banner& banner, bool markup) {
  std::string body;
  if (!banner.subtitle.empty()) body = markup ? "<b>" + escaped(banner.subtitle) + "</b>" : banner.subtitle;
  if (!banner.informativeText.empty()) {
    if (!body.empty()) body += "\n";
    body += markup ? escaped(banner.informativeText) : banner.informativeText;
  }
  return body;
}

DBusBannerCenter::DBusBannerCenter(std::string applicationName, SystemLog& log)
    : applicationName_(std::move(applicationName)), cancellable_(g_cancellable_new()) {
  bus_ = std::make_unique<SessionBus>(
      log,
      [this](GDBusConnection* connection) {
        // Subscribing comes before the query, and so before the waiting banners are sent, so that
        // their clicks are heard.
        subscribe(connection);
        // Otherwise the timer could decline banners that are now waiting for the server's answer.
        connectionWait_.stop();
        if (!waitingForCapabilities_.empty()) askCapabilities();
      },
      [this] {
        // A new connection may reach another server: its capabilities and ids are its own.
        subscriptions_.clear();
        // Unset, this sends the next banner through the capability query again.
        bodyMarkup_.reset();
        shown_.clear();
      });
}

DBusBannerCenter::~DBusBannerCenter() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (GDBusConnection* connection = bus_->connection())
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection, id);
}

void DBusBannerCenter::subscribe(GDBusConnection* connection) {
  // Only the server's own signals count: the sender is the name's owner.
  for (const char* member : {"ActionInvoked", "NotificationClosed"})
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        connection, kBannerServerName, kBannerServerInterface, member, kBannerServerPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &DBusBannerCenter::onSignal, this, nullptr));
}

void DBusBannerCenter::deliver(const Banner& banner, std::function<void()> declined,
                               std::function<void(BannerActivation)> activated) {
  auto delivery = std::make_shared<Delivery>(Delivery{banner, std::move(declined), std::move(activated)});
  if (bus_->connection() && bodyMarkup_) return sendNotify(std::move(delivery));
  // Queued before asking, because the reply handler serves whatever the list holds. A query
  // already running picks this banner up too.
  waitingForCapabilities_.push_back(std::move(delivery));
  if (bus_->connection()) return askCapabilities();
  // The connection is still being made (at start-up) or the bus is away: wait for it a while.
  if (!connectionWait_.active())
    connectionWait_.start(kCallTimeoutMs / 1000.0, false, [this] {
      // One timer covers the whole list: a banner that joins 3 seconds into the 5-second wait is
      // declined 2 seconds later. The list is emptied before the callbacks run, so a callback that
      // delivers another banner does not alter the list being walked.
      auto waiting = std::move(waitingForCapabilities_);
      waitingForCapabilities_.clear();
      for (auto& delivery : waiting) delivery->declined();
    });
}

void DBusBannerCenter::askCapabilities() {
  // One query serves all the waiting banners. The reply clears the flag, so a later banner can ask
  // again after a failure.
  if (askingCapabilities_) return;
  askingCapabilities_ = true;
  g_dbus_connection_call(bus_->connection(), kBannerServerName, kBannerServerPath, kBannerServerInterface,
                         "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         cancellable_, &DBusBannerCenter::onCapabilities, this);
}

void DBusBannerCenter::onCapabilities(GObject* source, GAsyncResult* result, gpointer data) {
  GError* rawError = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &rawError);
  GErrorPtr error(rawError);
  // This must precede any use of data, as the object may be gone after a cancelled call.
  if (error && cancelled(error.get())) return;
  auto& self = *static_cast<DBusBannerCenter*>(data);
  self.askingCapabilities_ = false;
  // Taken out first, because declining or sending can run callbacks that queue new banners.
  auto waiting = std::move(self.waitingForCapabilities_);
  self.waitingForCapabilities_.clear();
  if (!reply) {
    // No server owns the name (or it does not answer): the banners go elsewhere.
    for (auto& delivery : waiting) delivery->declined();
    return;
  }
  bool markup = false;
  GVariantIter* names;
  g_variant_get(reply, "(as)", &names);
  const gchar* name;
  // Each name points into the reply and must not be freed here.
  while (g_variant_iter_loop(names, "&s", &name))
    if (std::string_view(name) == "body-markup") markup = true;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  // False means the server answered without offering markup; unset means it has not answered.
  self.bodyMarkup_ = markup;
  for (auto& delivery : waiting) self.sendNotify(std::move(delivery));
}

void DBusBannerCenter::sendNotify(std::shared_ptr<Delivery> delivery) {
  GDBusConnection* connection = bus_->connection();
  if (!connection) return delivery->declined();
  const Banner& banner = delivery->banner;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions are a flat list of key and label pairs. A banner with just an action button titled
  // "Open" gives "default", "", "action", "Open".
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", "");
  if (banner.actionButtonTitle) {
    g_variant_builder_add(&actions, "s", kActionButton);
    g_variant_builder_add(&actions, "s", banner.actionButtonTitle->c_str());
  }
  if (banner.otherButtonTitle) {
    g_variant_builder_add(&actions, "s", kOtherButton);
    g_variant_builder_add(&actions, "s", banner.otherButtonTitle->c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  switch (banner.sound) {
    case Banner::Sound::Default:
      g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(kDefaultBannerSound));
      break;
    case Banner::Sound::Named:
      g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(banner.soundName.c_str()));
      break;
    case Banner::Sound::Silent:
      // Silence is stated by its own hint and not left to be inferred from a missing sound name.
      g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
      break;
  }
  const std::string body = bannerBody(banner, bodyMarkup_.value_or(false));
  // The 0 asks for a new banner instead of replacing one, and -1 leaves its time on screen to the
  // server. Both builders are consumed here, and the call takes over the floating result.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", applicationName_.c_str(), 0u, "", banner.title.c_str(),
                                       body.c_str(), &actions, &hints, -1);
  struct Call {
    DBusBannerCenter* self;
    std::shared_ptr<Delivery> delivery;
  };
  g_dbus_connection_call(
      connection, kBannerServerName, kBannerServerPath, kBannerServerInterface, "Notify", parameters,
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Taking ownership first frees the call data on each way out, cancellation included.
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* rawError = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &rawError);
        GErrorPtr error(rawError);
        if (error && cancelled(error.get())) return;
        if (!reply) return call->delivery->declined();
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        call->self->shown_[id] = std::move(call->delivery->activated);
      },
      new Call{this, std::move(delivery)});
}

void DBusBannerCenter::onSignal(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                                const gchar* member, GVariant* parameters, gpointer data) {
  auto& self = *static_cast<DBusBannerCenter*>(data);
  if (std::string_view(member) == "NotificationClosed") {
    // g_variant_get needs a matching format, so a signal with other argument types is dropped.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // After a click the entry is already gone, and this erases nothing.
    self.shown_.erase(id);
    return;
  }
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* key = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &key);
  const auto found = self.shown_.find(id);
  if (found == self.shown_.end()) return;
  // Removed before the callback runs, so a repeated signal for this id finds nothing and the
  // callback may deliver new banners.
  auto activated = std::move(found->second);
  self.shown_.erase(found);
  // With no callback or cancellable, this call refers to nothing in this object and may finish
  // after it is gone.
  g_dbus_connection_call(connection, kBannerServerName, kBannerServerPath, kBannerServerInterface,
                         "CloseNotification", g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kCallTimeoutMs, nullptr, nullptr, nullptr);
  const std::string_view action(key);
  activated(action == kDefaultAction    ? BannerActivation::ContentsClicked
            : action == kActionButton ? BannerActivation::ActionButtonClicked
                                      : BannerActivation::Other);
}

}  // namespace quillet::platform::linux_desktop
