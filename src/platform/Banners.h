#pragma once
// Desktop banners: a notification with a title, a body, buttons and a sound, shown by the
// desktop's notification server, and the user's clicks on it.

#include <functional>
#include <optional>
#include <string>

namespace quillet::platform {

struct Banner {
  std::string title;
  std::string subtitle;
  std::string informativeText;
  std::optional<std::string> actionButtonTitle;
  std::optional<std::string> otherButtonTitle;  // the button that closes the banner
  enum class Sound { Default, Silent, Named };
  Sound sound = Sound::Default;
  std::string soundName;  // for Sound::Named
  friend bool operator==(const Banner&, const Banner&) = default;
};

// How the user dismissed a banner: a click on its contents, on its action button, or anything
// else (the other button, closing it).
enum class BannerActivation { ContentsClicked, ActionButtonClicked, Other };

class BannerCenter {
public:
  virtual ~BannerCenter() = default;
  // Shows the banner now. Later, on the main loop: declined when no server takes it; otherwise
  // activated, once, when the user acts on it (the banner is gone by then), or nothing.
  virtual void deliver(const Banner& banner, std::function<void()> declined,
                       std::function<void(BannerActivation)> activated) = 0;
};

}  // namespace quillet::platform
