// The XEmbed icon's slot: what it asks of trays that size their icons in different ways, and what
// it draws into a slot too narrow for its title.
#include "platform/linux/XEmbedTrayIcon.h"
#include "platform/linux/X11Fixture.h"  // first: it includes GoogleTest before Xlib

#include <cmath>
#include <functional>
#include <vector>

#include "support/MainLoopWait.h"

namespace quillet::platform::linux_desktop {
namespace {

using quillet::testing::iterateMainLoopUntil;

// A tray as the icon meets it: the slot it gives for the size asked.
using TrayRule = std::function<SlotSize(SlotSize asked)>;

struct Negotiation {
  SlotSize slot;
  size_t requests = 0;  // the size the icon was made at included
};

// Plays the icon against the tray until the icon asks nothing more (or 20 rounds: a storm).
Negotiation negotiate(TraySlotRequests& sizing, const TrayRule& tray, std::optional<SlotSize> request) {
  Negotiation result;
  for (int round = 0; round < 20 && request; ++round) {
    ++result.requests;
    result.slot = tray(*request);
    request = sizing.given(result.slot);
  }
  return result;
}

TEST(TraySlotRequests, TheIconAsksAFewTimesAtMostAndKeepsTheSlotEachTrayGives) {
  const struct {
    const char* tray;
    TrayRule rule;
    SlotSize slot;
    size_t requests;
    SlotSize slotAfterChange;  // once the title is longer
    size_t requestsAfterChange;
  } cases[] = {
      {"the width asked, at its own height (trayer)", [](SlotSize asked) { return SlotSize{asked.width, 24}; },
       {103, 24}, 2, {127, 24}, 1},
      {"a square slot whatever is asked (i3bar, polybar, awesome)", [](SlotSize) { return SlotSize{19, 19}; },
       {19, 19}, 2, {19, 19}, 0},
      {"the size asked fitted into its own width (icewm)",
       [](SlotSize asked) {
         if (asked.width <= 32) return SlotSize{32, 24};
         return SlotSize{32, int(std::lround(asked.height * 32.0 / asked.width))};
       },
       {32, 24}, 2, {32, 24}, 0},
      {"another size for every request", [](SlotSize asked) { return SlotSize{asked.width - 1, asked.height + 1}; },
       {92, 23}, 3, {92, 23}, 0},
      {"what is asked", [](SlotSize asked) { return asked; }, {95, 22}, 1, {117, 22}, 1},
  };
  for (const auto& c : cases) {
    int perHeight = 4;  // the title's width at a height
    TraySlotRequests sizing([&](int height) { return perHeight * height + 7; });
    const Negotiation first = negotiate(sizing, c.rule, sizing.dock(22));
    EXPECT_EQ(first.slot, c.slot) << c.tray;
    EXPECT_EQ(first.requests, c.requests) << c.tray;

    perHeight = 5;
    const Negotiation changed = negotiate(sizing, c.rule, sizing.pictureChanged());
    EXPECT_EQ(changed.requests, c.requestsAfterChange) << c.tray;
    EXPECT_EQ(changed.requests ? changed.slot : first.slot, c.slotAfterChange) << c.tray;
  }
}

// A system tray of one square slot, as i3bar keeps one: the icon is reparented into the slot
// and held at its size whatever it asks.
class SquareSlotTray {
public:
  static constexpr int kSide = 19;
  static constexpr unsigned long kBackground = 0x204060;

  explicit SquareSlotTray(X11Connection& x) : x_(x) {
    Display* display = x.display();
    manager_ = XCreateSimpleWindow(display, x.root(), -10, -10, 1, 1, 0, 0, 0);
    slot_ = XCreateSimpleWindow(display, x.root(), 0, 0, kSide, kSide, 0, 0, kBackground);
    XSelectInput(display, slot_, SubstructureRedirectMask);
    XMapWindow(display, slot_);
    XSetSelectionOwner(display, x.atom("_NET_SYSTEM_TRAY_S0"), manager_, CurrentTime);
    listener_ = x.addListener([this](const XEvent& event) { handle(event); });
    XSync(display, False);
  }
  ~SquareSlotTray() { x_.removeListener(listener_); }

  Window icon() const { return icon_; }

private:
  void handle(const XEvent& event) {
    Display* display = x_.display();
    if (event.type == ClientMessage && event.xclient.window == manager_ &&
        event.xclient.message_type == x_.atom("_NET_SYSTEM_TRAY_OPCODE") && event.xclient.data.l[1] == 0) {
      icon_ = Window(event.xclient.data.l[2]);
      XReparentWindow(display, icon_, slot_, 0, 0);
      XResizeWindow(display, icon_, kSide, kSide);
      XMapWindow(display, icon_);
    } else if (event.type == ConfigureRequest && event.xconfigurerequest.window == icon_) {
      XResizeWindow(display, icon_, kSide, kSide);
    }
    XFlush(display);
  }

  X11Connection& x_;
  Window manager_ = 0, slot_ = 0, icon_ = 0;
  uint64_t listener_ = 0;
};

// The light glyph pixels of a drawn window, as a grid.
struct GlyphMask {
  int width = 0, height = 0;
  std::vector<bool> light;
  bool at(int x, int y) const { return light[size_t(y * width + x)]; }
};
GlyphMask readGlyphs(Display* display, Window window, int width, int height) {
  GlyphMask mask{width, height, std::vector<bool>(size_t(width * height))};
  XImage* image = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (!image) return mask;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const int brightness = int((pixel >> 16 & 0xff) + (pixel >> 8 & 0xff) + (pixel & 0xff)) / 3;
      mask.light[size_t(y * width + x)] = brightness >= 128;
    }
  XDestroyImage(image);
  return mask;
}

// The heights of the letters drawn: the connected runs of light pixels at least 4 rows high
// (an ellipsis's or a colon's dots are lower).
std::vector<int> letterHeights(const GlyphMask& mask) {
  std::vector<bool> seen(mask.light.size());
  std::vector<int> heights;
  for (int y0 = 0; y0 < mask.height; ++y0)
    for (int x0 = 0; x0 < mask.width; ++x0) {
      if (!mask.at(x0, y0) || seen[size_t(y0 * mask.width + x0)]) continue;
      int top = y0, bottom = y0;
      std::vector<std::pair<int, int>> stack{{x0, y0}};
      seen[size_t(y0 * mask.width + x0)] = true;
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= mask.width || ny >= mask.height || !mask.at(nx, ny)) continue;
          if (seen[size_t(ny * mask.width + nx)]) continue;
          seen[size_t(ny * mask.width + nx)] = true;
          stack.emplace_back(nx, ny);
        }
      }
      if (bottom - top + 1 >= 4) heights.push_back(bottom - top + 1);
    }
  return heights;
}

using XEmbedSquareSlot = X11Fixture;

TEST_F(XEmbedSquareSlot, ATitleTooWideForTheSlotIsDrawnLegiblyWithMoreThanTwoLetters) {
  SquareSlotTray tray(*driver);
  XEmbedTrayIcon icon(x, TrayPicture{std::nullopt, "Probe 12:30"}, [](unsigned, bool) {});
  GlyphMask glyphs;
  std::vector<int> letters;
  // Drawn once the tray has mapped it; it then keeps the tray's slot.
  ASSERT_TRUE(iterateMainLoopUntil([&] {
    if (!tray.icon()) return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d(), tray.icon(), &attributes) || attributes.map_state != IsViewable) return false;
    glyphs = readGlyphs(d(), tray.icon(), SquareSlotTray::kSide, SquareSlotTray::kSide);
    letters = letterHeights(glyphs);
    return !letters.empty();
  })) << "nothing was drawn in the slot";
  XWindowAttributes attributes{};
  XGetWindowAttributes(d(), tray.icon(), &attributes);
  EXPECT_EQ(attributes.width, SquareSlotTray::kSide);
  EXPECT_EQ(attributes.height, SquareSlotTray::kSide);

  EXPECT_GT(letters.size(), 2u) << "the title is cut to two letters or fewer";
  EXPECT_GE(*std::max_element(letters.begin(), letters.end()), 7) << "the letters are too small to read";
  // Nothing runs off the slot's sides: the title is fitted, not cut.
  for (int y = 0; y < glyphs.height; ++y) {
    EXPECT_FALSE(glyphs.at(0, y)) << "row " << y;
    EXPECT_FALSE(glyphs.at(glyphs.width - 1, y)) << "row " << y;
  }
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
