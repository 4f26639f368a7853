#pragma once
// Reading order of boxes on a screen: rows top to bottom, each row left to right. Boxes whose
// vertical middle lies within the first box of a row belong to that row, so the cells of one table
// row (recognised as separate lines a few pixels apart) keep their order.
//
//   sort_reading_order(blocks, [](const Block& b) { return Box{b.x1, b.y1, b.x2, b.y2}; });
#include <algorithm>
#include <cstdint>
#include <vector>

namespace app_lib {

struct Box {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

template <class T, class BoxOf>
void sort_reading_order(std::vector<T>& items, BoxOf box_of) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    const Box ba = box_of(a), bb = box_of(b);
    return ba.y1 != bb.y1 ? ba.y1 < bb.y1 : ba.x1 < bb.x1;
  });
  for (size_t start = 0; start < items.size();) {
    const Box anchor = box_of(items[start]);
    size_t end = start + 1;
    while (end < items.size()) {
      const Box b = box_of(items[end]);
      const int64_t middle = (int64_t(b.y1) + b.y2) / 2;
      if (middle < anchor.y1 || middle > anchor.y2) break;
      ++end;
    }
    std::stable_sort(items.begin() + std::ptrdiff_t(start), items.begin() + std::ptrdiff_t(end),
                     [&](const T& a, const T& b) { return box_of(a).x1 < box_of(b).x1; });
    start = end;
  }
}

}  // namespace app_lib
