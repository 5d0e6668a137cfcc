#include "analysis/Cluster.hh"

#include <algorithm>
#include <cmath>

namespace lumbo::analysis {

void Cluster::floodFill(int seedX, int seedY, int low, int high) {
  x1 = x2 = seedX;
  y1 = y2 = seedY;
  // Pixels queued to start a run from. An offer writes its pixel above
  // the top and keeps it only when taken: no branch, as which neighbours
  // are taken follows no pattern a branch predictor could learn.
  std::vector<std::pair<int, int>> stack(64);
  size_t top = 0;
  stack[top++] = {seedX, seedY};
  auto offer = [&](const uint8_t* levels, uint8_t* seen, int x, int y) {
    const bool taken = (seen[x] == 0) & (levels[x] >= low) & (levels[x] <= high);
    seen[x] = uint8_t(seen[x] | taken);
    stack[top] = {x, y};
    top += taken;
  };
  while (top > 0) {
    --top;
    const int start = stack[top].first, y = stack[top].second;
    const uint8_t* levels = gray + size_t(y) * grayStride;
    uint8_t* seen = visit + size_t(y) * width;
    if (seen[start] >= 2)
      continue;
    // The run from `start` rightwards. Filling it queues pixels only on
    // the rows above and below and left of it, so its end is known first.
    int end = start;
    while (end + 1 < width && seen[end + 1] == 0 && levels[end + 1] >= low &&
           levels[end + 1] <= high)
      ++end;
    std::fill(seen + start, seen + end + 1, uint8_t(2));
    for (int i = start; i <= end; ++i)
      pixels.emplace_back(i, y);
    x1 = std::min(x1, start);
    x2 = std::max(x2, end);
    y1 = std::min(y1, y);
    y2 = std::max(y2, y);
    // Room for the offers: seven at the run's first pixel, two at each
    // further one.
    const size_t most = top + 7 + 2 * size_t(end - start);
    if (most > stack.size())
      stack.resize(std::max(most, 2 * stack.size()));
    // The neighbours in the order of a walk along the run that offers each
    // pixel's three above, three below and left neighbour: past the first
    // pixel only the one above right and the one below right are new.
    const uint8_t* upLevels = y > 0 ? levels - grayStride : nullptr;
    uint8_t* upSeen = y > 0 ? seen - width : nullptr;
    const uint8_t* downLevels = y + 1 < height ? levels + grayStride : nullptr;
    uint8_t* downSeen = y + 1 < height ? seen + width : nullptr;
    auto offerFirst = [&](const uint8_t* rowLevels, uint8_t* rowSeen, int ny) {
      offer(rowLevels, rowSeen, start, ny);
      if (start > 0)
        offer(rowLevels, rowSeen, start - 1, ny);
      if (start + 1 < width)
        offer(rowLevels, rowSeen, start + 1, ny);
    };
    if (upLevels)
      offerFirst(upLevels, upSeen, y - 1);
    if (downLevels)
      offerFirst(downLevels, downSeen, y + 1);
    if (start > 0)
      offer(levels, seen, start - 1, y);
    for (int i = start + 1; i <= std::min(end, width - 2); ++i) {
      if (upLevels)
        offer(upLevels, upSeen, i + 1, y - 1);
      if (downLevels)
        offer(downLevels, downSeen, i + 1, y + 1);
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
