#pragma once
// Decides whether a notification is printed: the first one of each (name, object) pair always is,
// a repeated one only while "dontPrintSameNotification" is false. The pair is kept as two parts,
// so name "AB" without object and name "A" with object "B" are different notifications. Pairs
// seen stay remembered whatever the default says.

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "earshot/EarshotDefaults.h"
#include "earshot/Notification.h"

namespace earshot {

class RepeatFilter {
public:
  explicit RepeatFilter(EarshotDefaults& defaults) : defaults_(defaults) {}

  bool shouldPrint(const Notification& notification);

private:
  EarshotDefaults& defaults_;
  std::set<std::pair<std::string, std::optional<std::string>>> seen_;
};

}  // namespace earshot
