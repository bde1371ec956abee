#pragma once
// Banners and launch requests kept in memory: every banner delivered and every request made, in
// order, for a driver to read; the driver acts on a banner as a user would.

#include <string>
#include <vector>

#include "platform/Banners.h"
#include "platform/Launcher.h"

namespace quillet::platform::headless {

class HeadlessBannerCenter final : public BannerCenter {
public:
  struct Delivered {
    Banner banner;
    std::function<void(BannerActivation)> activated;  // empty once acted on
  };
  void deliver(const Banner& banner, std::function<void()> declined,
               std::function<void(BannerActivation)> activated) override;
  const std::vector<Delivered>& delivered() const { return delivered_; }
  // Acts on the banner at that index of delivered() as the user would; false when there is no
  // such banner or it was acted on already.
  bool activate(size_t index, BannerActivation activation);

private:
  std::vector<Delivered> delivered_;
};

class HeadlessLauncher final : public Launcher {
public:
  bool openURL(const std::string& url) override {
    record("openURL", url);
    return true;
  }
  bool openFile(const std::string& path) override {
    record("openFile", path);
    return true;
  }
  void selectFile(const std::string& path) override { record("selectFile", path); }
  void activateApplication(int64_t processIdentifier) override {
    record("activateApplication", std::to_string(processIdentifier));
  }
  void launchApplication(const std::string& name) override { record("launchApplication", name); }
  void showSearchResults(const std::string& query) override { record("showSearchResults", query); }

  // "request argument", in order.
  const std::vector<std::string>& requests() const { return requests_; }

private:
  void record(const char* request, const std::string& argument) { requests_.push_back(std::string(request) + " " + argument); }
  std::vector<std::string> requests_;
};

}  // namespace quillet::platform::headless
