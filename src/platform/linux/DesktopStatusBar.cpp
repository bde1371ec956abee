/*
 * Gives each status item a notifier item and, while no watcher runs, a tray icon. setWatcher takes
 * the watcher's state from the bus callbacks or a timeout and has the items choose again;
 * chooseHost then makes or drops the icon. Titles, images and menus go to the notifier item and
 * are also kept for the tray. Tray clicks open the menu or go to the actions, and reportPlace logs
 * where the items show. Items list themselves in the bar by raw pointer, so the bar must outlive
 * them.
 */
#include "platform/linux/DesktopStatusBar.h"

#include <algorithm>

#include "model/HtmlText.h"
#include "platform/linux/LinuxStatusBar.h"
#include "platform/linux/TrayEvents.h"

namespace quillet::platform::linux_desktop {
namespace {

// How long the bus may take to say whether a watcher runs before the tray shows the item: it
// does not say when there is no bus at all.
constexpr double kUndecidedSeconds = 1;

}  // namespace

// --- One item

DesktopStatusItem::DesktopStatusItem(DesktopStatusBar& bar, std::unique_ptr<StatusBarItem> notifierItem,
                                     uint64_t clickMask, StatusItemActions actions)
    : bar_(bar), notifierItem_(std::move(notifierItem)), clickMask_(clickMask), actions_(std::move(actions)) {
  // Listed first, because chooseHost may call reportPlace, which does nothing for a bar without
  // items.
  bar_.items_.push_back(this);
  chooseHost();
}

DesktopStatusItem::~DesktopStatusItem() { std::erase(bar_.items_, this); }

void DesktopStatusItem::setTitle(const std::string& title) {
  // Kept even without an icon, so that chooseHost can start a new one with the current picture.
  picture_.title = title;
  notifierItem_->setTitle(title);
  if (trayIcon_) trayIcon_->setPicture(picture_);
}

void DesktopStatusItem::setStyledTitle(const StyledText& title) {
  // The tray shows plain text only.
  picture_.title = title.plain();
  notifierItem_->setStyledTitle(title);
  if (trayIcon_) trayIcon_->setPicture(picture_);
}

void DesktopStatusItem::setImage(const std::optional<quillet::Image>& image) {
  picture_.image = image;
  notifierItem_->setImage(image);
  if (trayIcon_) trayIcon_->setPicture(picture_);
}

void DesktopStatusItem::setMenu(std::shared_ptr<quillet::Menu> menu) {
  menu_ = menu;
  notifierItem_->setMenu(std::move(menu));
}

void DesktopStatusItem::popUpMenu(std::shared_ptr<quillet::Menu> menu) {
  // An icon that exists but is not docked does not count; the notifier item then takes the
  // request.
  if (inTray())
    openMenuAtIcon(MenuKind::PopupMenu, std::move(menu));
  else
    notifierItem_->popUpMenu(std::move(menu));
}

void DesktopStatusItem::performClick(StatusClick click) {
  if (inTray())
    trayClick(click);
  else
    notifierItem_->performClick(click);
}

void DesktopStatusItem::chooseHost() {
  // Unknown is treated like Present here, so no icon is put in the tray before the bus has
  // answered or the timeout has passed.
  if (bar_.watcher_ != DesktopStatusBar::Watcher::Absent) {
    trayIcon_.reset();
    bar_.reportPlace();
    return;
  }
  if (trayIcon_ || !bar_.x_ || !bar_.x_->alive()) return;
  // A press on an earlier icon must not pair with a release on this one.
  std::fill(std::begin(pressedInTray_), std::end(pressedInTray_), false);
  trayIcon_ = std::make_unique<XEmbedTrayIcon>(bar_.x_, picture_,
                                               [this](unsigned button, bool pressed) { trayButton(button, pressed); });
  bar_.reportPlace();
}

void DesktopStatusItem::trayButton(unsigned button, bool pressed) {
  // The tray's gestures are those a StatusNotifierItem panel sends: left activates, middle is
  // the second activation, right asks for the context. The wheel does nothing.
  std::optional<StatusClick> click;
  if (button == 1) click = StatusClick::Left;
  if (button == 2) click = StatusClick::Double;
  if (button == 3) click = StatusClick::Right;
  if (!click) return;
  if (pressed) {
    pressedInTray_[button] = true;
    // A right click acts on the press; the others on a release over the icon that they pressed.
    if (*click == StatusClick::Right) trayClick(*click);
    return;
  }
  // A release with no press noted on this icon does nothing. The flag is cleared before trayClick,
  // after which this item may be gone.
  if (!pressedInTray_[button]) return;
  pressedInTray_[button] = false;
  if (*click != StatusClick::Right) trayClick(*click);
}

void DesktopStatusItem::trayClick(StatusClick click) {
  // With a menu set, left and middle clicks open it and no action is sent; a right click goes to
  // the actions regardless.
  if (click != StatusClick::Right && menu_) {
    openMenuAtIcon(MenuKind::Menu, menu_);
    return;
  }
  // Runs script, which may remove this item: nothing of it is touched after.
  sendClickAction(actions_, clickMask_, click);
}

void DesktopStatusItem::openMenuAtIcon(MenuKind kind, std::shared_ptr<quillet::Menu> menu) {
  const std::optional<Rect> frame = trayIcon_ ? trayIcon_->rootFrame() : std::nullopt;
  if (!frame) return;
  // Last: closing a menu open elsewhere runs script, which may remove this item.
  const auto openMenuAt = bar_.openMenuAt_;
  // The function and its arguments are all locals, so the call reads nothing of an item that may
  // be gone.
  openMenuAt(kind, std::move(menu), *frame);
}

// --- The bar and the watcher it looks for

DesktopStatusBar::DesktopStatusBar(std::unique_ptr<StatusBar> notifierItems, std::shared_ptr<X11Connection> x,
                                   OpenMenuAt openMenuAt, SystemLog& log)
    : notifierItems_(std::move(notifierItems)),
      x_(std::move(x)),
      openMenuAt_(std::move(openMenuAt)),
      log_(log),
      bus_(
          log, [this](GDBusConnection* connection) { connected(connection); },
          [this] {
            if (watch_) g_bus_unwatch_name(watch_);
            // Zero keeps the destructor from ending the same watch twice.
            watch_ = 0;
            // Without a bus no panel can show a StatusNotifierItem.
            setWatcher(Watcher::Absent);
          }) {
  undecided_.start(kUndecidedSeconds, false, [this] {
    // The bus may have answered before the timer was started, so the state is checked again.
    if (watcher_ == Watcher::Unknown) setWatcher(Watcher::Absent);
  });
  if (x_ && x_->alive()) listener_ = x_->addListener([this](const _XEvent& event) { onEvent(event); });
}

DesktopStatusBar::~DesktopStatusBar() {
  if (listener_) x_->removeListener(listener_);
  if (watch_) g_bus_unwatch_name(watch_);
}

void DesktopStatusBar::onEvent(const _XEvent& event) {
  if (watcher_ == Watcher::Absent && !items_.empty() && tellsOfTrayChange(event, x_->root()))
    placeCheck_.start(0, false, [this] { reportPlace(); });
}

void DesktopStatusBar::reportPlace() {
  if (items_.empty() || watcher_ == Watcher::Unknown) return;
  Place place = Place::Watcher;
  if (watcher_ == Watcher::Absent) {
    // One docked icon is enough: with two items and one of them docked, the place is Tray.
    const bool docked = std::any_of(items_.begin(), items_.end(), [](const DesktopStatusItem* item) {
      return item->trayIcon() && item->trayIcon()->docked();
    });
    place = docked ? Place::Tray : Place::Nowhere;
  }
  // place_ starts as Unknown, a value not chosen above, so the first report is always logged.
  if (place == place_) return;
  place_ = place;
  switch (place) {
    case Place::Watcher: log_.write("The status item is shown by the panels of the session bus's StatusNotifierWatcher"); break;
    case Place::Tray: log_.write("No StatusNotifierWatcher on the session bus; the status item is in the XEmbed system tray"); break;
    case Place::Nowhere:
      log_.write("No StatusNotifierWatcher on the session bus; the status item shows when a panel starts one");
      break;
    case Place::Unknown: break;
  }
}

std::unique_ptr<StatusBarItem> DesktopStatusBar::addItem(double length, uint64_t clickMask, StatusItemActions actions) {
  // The notifier item and the tray side get the same mask and actions, so clicks end at the same
  // handlers from either host.
  return std::make_unique<DesktopStatusItem>(*this, notifierItems_->addItem(length, clickMask, actions), clickMask,
                                             actions);
}

void DesktopStatusBar::setWatcher(Watcher watcher) {
  if (watcher == watcher_) return;
  watcher_ = watcher;
  undecided_.stop();
  // A copy is walked, so that a change to items_ during a call does not upset the loop.
  for (DesktopStatusItem* item : std::vector(items_)) item->chooseHost();
}

void DesktopStatusBar::connected(GDBusConnection* connection) {
  // GLib calls one of the two handlers even when the name has no owner yet, which settles the
  // Unknown state without the timeout.
  watch_ = g_bus_watch_name_on_connection(connection, kStatusNotifierWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &DesktopStatusBar::onWatcherAppeared, &DesktopStatusBar::onWatcherVanished,
                                          this, nullptr);
}

void DesktopStatusBar::onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  static_cast<DesktopStatusBar*>(self)->setWatcher(Watcher::Present);
}

void DesktopStatusBar::onWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<DesktopStatusBar*>(self)->setWatcher(Watcher::Absent);
}

}  // namespace quillet::platform::linux_desktop
