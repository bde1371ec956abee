#pragma once
// Decides whether a notification is printed: the first one of each (name, object) pair always is,
// a repeated one only while "dontPrintSameNotification" is false. The pair is kept as two parts,
// so name "AB" without object and name "A" with object "B" are different notifications. Pairs
// seen stay remembered whatever the default says, but only the most recently seen ones: at most
// kMaxRememberedPairs of them and kMaxRememberedBytes of names and objects, so that a session full
// of distinct notifications does not grow Earshot without end. A pair forgotten prints again.

#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "earshot/EarshotDefaults.h"
#include "earshot/Notification.h"

namespace earshot {

class RepeatFilter {
public:
  static constexpr size_t kMaxRememberedPairs = 10000;
  static constexpr size_t kMaxRememberedBytes = size_t(4) << 20;

  explicit RepeatFilter(EarshotDefaults& defaults) : defaults_(defaults) {}
  RepeatFilter(const RepeatFilter&) = delete;
  RepeatFilter& operator=(const RepeatFilter&) = delete;

  bool shouldPrint(const Notification& notification);

  size_t rememberedPairs() const { return recent_.size(); }
  size_t rememberedBytes() const { return rememberedBytes_; }

private:
  using Pair = std::pair<std::string, std::optional<std::string>>;
  // Views into the pairs of recent_, whose nodes stay where they are.
  using PairView = std::pair<std::string_view, std::optional<std::string_view>>;
  static size_t bytesOf(const Pair& pair) { return pair.first.size() + (pair.second ? pair.second->size() : 0); }

  EarshotDefaults& defaults_;
  std::list<Pair> recent_;  // most recently seen first
  std::map<PairView, std::list<Pair>::iterator> index_;
  size_t rememberedBytes_ = 0;
};

}  // namespace earshot
