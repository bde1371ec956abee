#pragma once
// What the registries keep of a feature's static rows: each row's plain function bound to the
// component the feature installs it with. The registries differ in how they order and find their
// rows, not in this.

#include <functional>
#include <utility>

namespace quillet {

// run with its first argument fixed to target, which outlives what is returned.
template <class Target, class Result, class... Args>
std::function<Result(Args...)> boundToTarget(Result (*run)(Target&, Args...), Target& target) {
  return [run, &target](Args... args) -> Result { return run(target, std::forward<Args>(args)...); };
}

}  // namespace quillet
