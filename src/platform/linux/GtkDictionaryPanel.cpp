/*
 * Shows a definition window through an entry point of the GTK module, looked up on the first call
 * and kept in show_. Once loading it or starting GTK fails, moduleFailed_ makes later calls return
 * without another attempt or log line.
 */
#include "platform/linux/GtkDictionaryPanel.h"

#include <string>

#include "library/RuntimeModule.h"

namespace quillet::platform::linux_desktop {

void GtkDictionaryPanel::show(const DictionaryPanelContent& content) {
  if (!show_ && !moduleFailed_) {
    void* symbol = nullptr;
    std::string error;
    if (openRuntimeModule(kGtkMenuModuleName, {{kGtkDictionaryPanelShowSymbol, &symbol}}, &error)) {
      show_ = reinterpret_cast<GtkDictionaryPanelShow>(symbol);
    } else {
      moduleFailed_ = true;
      log_.write("the dictionary window cannot be shown: " + error);
    }
  }
  if (!show_) return;
  // Content at 100, 50 with the root origin at 1920, 0 opens at 2020, 50.
  const Point origin = rootOrigin_();
  if (!show_(content.term.c_str(), content.definition ? content.definition->c_str() : nullptr, int(content.x + origin.x),
             int(content.y + origin.y))) {
    // GTK that could not start once never does: said once, and not tried again.
    show_ = nullptr;
    moduleFailed_ = true;
    log_.write("the dictionary window cannot be shown: GTK cannot start");
  }
}

}  // namespace quillet::platform::linux_desktop
