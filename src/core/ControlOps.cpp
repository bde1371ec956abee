/*
 * Keeps named control operations in the order they were added and looks them up by exact name; a
 * state report is gathered from separate contributors.
 */
#include "core/ControlOps.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace quillet {

void ControlRegistry::addOp(std::string_view op, Run run) {
  // Names must be unique, because find stops at the first match and a second entry would be
  // unreachable.
  if (find(op)) throw std::logic_error(fmt::format("control operation \"{}\" added twice", op));
  ops_.emplace_back(op, std::move(run));
}

const ControlRegistry::Run* ControlRegistry::find(std::string_view op) const {
  auto found = std::find_if(ops_.begin(), ops_.end(), [&](const auto& known) { return known.first == op; });
  return found == ops_.end() ? nullptr : &found->second;
}

std::vector<std::string_view> ControlRegistry::opNames() const {
  std::vector<std::string_view> names;
  for (const auto& [name, run] : ops_) names.push_back(name);
  return names;
}

nlohmann::json ControlRegistry::state() const {
  nlohmann::json state = nlohmann::json::object();
  // Contributors share one object in turn, so a later one can overwrite an earlier one's key.
  for (const auto& contribute : stateContributors_) contribute(state);
  return state;
}

}  // namespace quillet
