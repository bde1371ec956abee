#pragma once
// What the control channel runs: operations and parts of the `state` answer, each bound to the
// component it reads or drives. Features add theirs when they are installed; the channel, made
// later and only when a driver asks for one, finds them here.

#include <nlohmann/json.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/BoundToTarget.h"

namespace quillet {

// What an operation answers: the fields to add to {"ok":true}, or an error text.
struct ControlError {
  std::string message;
};
using ControlAnswer = std::variant<nlohmann::json, ControlError>;

template <class Target>
struct ControlOpFor {
  std::string_view op;
  ControlAnswer (*run)(Target& target, const nlohmann::json& request);
};

// Adds a component's part of the `state` answer.
template <class Target>
using StateContributorFor = void (*)(Target& target, nlohmann::json& state);

class ControlRegistry {
public:
  using Run = std::function<ControlAnswer(const nlohmann::json& request)>;

  // The target is named by the component; the table may be a plain array. Throws
  // std::logic_error for an operation known already.
  template <class Target>
  void addOps(std::type_identity_t<std::span<const ControlOpFor<Target>>> ops, Target& target) {
    for (const auto& op : ops)
      addOp(op.op, boundToTarget(op.run, target));
  }
  void addOp(std::string_view op, Run run);

  template <class Target>
  void addStateContributors(std::type_identity_t<std::span<const StateContributorFor<Target>>> contributors,
                            Target& target) {
    for (auto contribute : contributors)
      stateContributors_.push_back(boundToTarget(contribute, target));
  }

  // Nothing for an unknown operation.
  const Run* find(std::string_view op) const;
  // Every operation's name, in the order they were added.
  std::vector<std::string_view> opNames() const;
  // Every contributor's part.
  nlohmann::json state() const;

private:
  std::vector<std::pair<std::string_view, Run>> ops_;
  std::vector<std::function<void(nlohmann::json&)>> stateContributors_;
};

}  // namespace quillet
