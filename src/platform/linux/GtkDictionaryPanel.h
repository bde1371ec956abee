#pragma once
// The definition window on the Linux desktop, shown by the GTK module, which is loaded the first
// time a window is shown.

#include <functional>

#include "library/SystemLog.h"
#include "platform/DictionaryPanel.h"
#include "platform/Geometry.h"
#include "platform/linux/GtkMenuModule.h"

namespace quillet::platform::linux_desktop {

class GtkDictionaryPanel final : public DictionaryPanel {
public:
  // rootOrigin: where the main screen's top-left corner is on the X root window.
  GtkDictionaryPanel(SystemLog& log, std::function<Point()> rootOrigin)
      : log_(log), rootOrigin_(std::move(rootOrigin)) {}
  void show(const DictionaryPanelContent& content) override;

private:
  SystemLog& log_;
  std::function<Point()> rootOrigin_;
  GtkDictionaryPanelShow show_ = nullptr;
  bool moduleFailed_ = false;
};

}  // namespace quillet::platform::linux_desktop
