// Lists of pointers that hold each entry at most once.
#pragma once

#include <algorithm>
#include <list>

namespace SPL {

template <typename T>
bool Contains(const std::list<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Appends item unless it is already there.
template <typename T>
void AppendOnce(std::list<T*>& list, T* item) {
  if (!Contains(list, item)) list.push_back(item);
}

// Removes the first entry equal to item, if any.
template <typename T>
void EraseFirst(std::list<T*>& list, const T* item) {
  auto found = std::find(list.begin(), list.end(), item);
  if (found != list.end()) list.erase(found);
}

}  // namespace SPL
