#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillet {

// Most-recently-used list: every element equal to the object goes, the object moves to the
// front, and the list is cut to maxCount from the end (a negative maximum never cuts).
template <class T>
void addObjectToFront(std::vector<T>& list, T object, int32_t maxCount) {
  std::erase(list, object);  // object is our own copy, so it outlives the erase
  list.insert(list.begin(), std::move(object));
  if (maxCount >= 0 && list.size() > size_t(maxCount)) list.resize(size_t(maxCount));
}

}  // namespace quillet
