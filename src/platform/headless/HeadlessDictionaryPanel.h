#pragma once
// Definition windows kept in memory: every one shown, in order, for a driver to read.

#include <vector>

#include "platform/DictionaryPanel.h"

namespace quillet::platform::headless {

class HeadlessDictionaryPanel final : public DictionaryPanel {
public:
  void show(const DictionaryPanelContent& content) override { shown_.push_back(content); }
  const std::vector<DictionaryPanelContent>& shown() const { return shown_; }

private:
  std::vector<DictionaryPanelContent> shown_;
};

}  // namespace quillet::platform::headless
