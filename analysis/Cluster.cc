#include "analysis/Cluster.hh"

#include <algorithm>
#include <cmath>

namespace lumbo::analysis {

void Cluster::floodFill(int seedX, int seedY, int low, int high) {
  x1 = x2 = seedX;
  y1 = y2 = seedY;
  auto level = [&](int x, int y) { return int(gray[size_t(y) * grayStride + x]); };
  auto seen = [&](int x, int y) -> uint8_t& { return visit[size_t(y) * width + x]; };
  auto inside = [&](int x, int y) {
    const int v = level(x, y);
    return v >= low && v <= high;
  };
  std::vector<std::pair<int, int>> stack;
  stack.emplace_back(seedX, seedY);
  auto offer = [&](int x, int y) {
    if (seen(x, y) == 0 && inside(x, y)) {
      seen(x, y) = 1;
      stack.emplace_back(x, y);
    }
  };
  while (!stack.empty()) {
    const auto [sx, y] = stack.back();
    stack.pop_back();
    if (seen(sx, y) >= 2)
      continue;
    for (int i = sx;; ++i) {
      seen(i, y) = 2;
      pixels.emplace_back(i, y);
      x1 = std::min(x1, i);
      x2 = std::max(x2, i);
      y1 = std::min(y1, y);
      y2 = std::max(y2, y);
      for (int dy : {-1, 1}) {
        const int ny = y + dy;
        if (ny < 0 || ny >= height)
          continue;
        offer(i, ny);
        if (i > 0)
          offer(i - 1, ny);
        if (i < width - 1)
          offer(i + 1, ny);
      }
      if (i > 0)
        offer(i - 1, y);
      if (i + 1 >= width || !inside(i + 1, y) || seen(i + 1, y) != 0)
        break;
    }
  }
}

int Cluster::joinWidth(const Cluster& other) const {
  return std::max(0, std::min(x2, other.x2) - std::max(x1, other.x1) + 1);
}

int Cluster::joinHeight(const Cluster& other) const {
  return std::max(0, std::min(y2, other.y2) - std::max(y1, other.y1) + 1);
}

float Cluster::centreDistance(const Cluster& other) const {
  const int ax = x1 + (x2 - x1 + 1) / 2, ay = y1 + (y2 - y1 + 1) / 2;
  const int bx = other.x1 + (other.x2 - other.x1 + 1) / 2,
            by = other.y1 + (other.y2 - other.y1 + 1) / 2;
  return float(std::hypot(double(ax - bx), double(ay - by)));
}

void RunGroups::nextRow(int y) {
  if (y == row_ + 1)
    previous_.swap(current_);
  else
    previous_.clear();
  current_.clear();
  firstTouching_ = 0;
  row_ = y;
}

int RunGroups::root(int group) {
  while (parent_[size_t(group)] != group) {
    parent_[size_t(group)] = parent_[size_t(parent_[size_t(group)])];
    group = parent_[size_t(group)];
  }
  return group;
}

void RunGroups::addRun(int x1, int x2) {
  int group = int(groups_.size());
  groups_.push_back({x1, row_, x2, row_, int64_t(x2) - x1 + 1});
  parent_.push_back(group);
  current_.push_back({x1, x2, group});
  // Runs of the row above that touch this one, diagonals included.
  while (firstTouching_ < previous_.size() && previous_[firstTouching_].x2 < x1 - 1)
    ++firstTouching_;
  for (size_t k = firstTouching_; k < previous_.size() && previous_[k].x1 <= x2 + 1; ++k) {
    int a = root(group), b = root(previous_[k].group);
    if (a == b)
      continue;
    if (groups_[size_t(a)].pixels < groups_[size_t(b)].pixels)
      std::swap(a, b);
    Group& into = groups_[size_t(a)];
    const Group& from = groups_[size_t(b)];
    into.x1 = std::min(into.x1, from.x1);
    into.y1 = std::min(into.y1, from.y1);
    into.x2 = std::max(into.x2, from.x2);
    into.y2 = std::max(into.y2, from.y2);
    into.pixels += from.pixels;
    parent_[size_t(b)] = a;
  }
}

}  // namespace lumbo::analysis
