#pragma once
// What the round-trip checks of the fuzz targets count as the same value: equal as the runtime
// compares values, except that two opaque values (a script function held twice is two holders)
// and two NaNs (which equal nothing) are the same here.

#include <cmath>

#include "library/ScriptValue.h"

namespace quillet::fuzz {

inline bool sameValue(const ScriptValue& a, const ScriptValue& b) {
  using Kind = ScriptValue::Kind;
  if (a.kind() != b.kind()) return a == b;
  switch (a.kind()) {
    case Kind::Opaque: return true;
    case Kind::Real:
      return (std::isnan(a.realValue().value) && std::isnan(b.realValue().value)) || a == b;
    case Kind::List: {
      if (a.list().size() != b.list().size()) return false;
      for (size_t i = 0; i < a.list().size(); ++i)
        if (!sameValue(a.list()[i], b.list()[i])) return false;
      return true;
    }
    case Kind::Record: {
      if (a.record().size() != b.record().size()) return false;
      for (auto i = a.record().begin(), j = b.record().begin(); i != a.record().end(); ++i, ++j)
        if (!(i->first == j->first) || !sameValue(i->second, j->second)) return false;
      return true;
    }
    default: return a == b;
  }
}

}  // namespace quillet::fuzz
