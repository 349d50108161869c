/*
 * Merges per-tile change boxes into wider runs within a tile row, and cuts an area back into
 * tile-wide pieces; joinNeighbours keeps boxes in the order given.
 */
#include "capture/runs.hpp"

#include <algorithm>

namespace velmo::capture {

namespace {

std::int64_t area(const Rect& r) { return r.width() * r.height(); }

Rect unite(const Rect& a, const Rect& b) {
  return {std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX), std::max(a.maxY, b.maxY)};
}

}  // namespace

std::vector<Rect> joinNeighbours(std::span<const Rect> boxes, int tileSize, int maxTiles) {
  std::vector<Rect> out;
  std::int64_t held = 0;  // pixels of the boxes joined into out.back()
  for (const Rect& box : boxes) {
    if (!out.empty()) {
      Rect& run = out.back();
      const bool touching = run.maxX == box.minX && box.minX % tileSize == 0 &&
                            run.minY / tileSize == box.minY / tileSize;
      const Rect joined = unite(run, box);
      // Tile columns the union spans, e.g. tileSize 64, minX 64, maxX 192: 191/64 - 64/64 + 1 = 2.
      const std::int64_t tiles = (joined.maxX - 1) / tileSize - joined.minX / tileSize + 1;
      // The union's area minus the pixels of every joined box is the unchanged area it would also
      // code.
      if (touching && tiles <= maxTiles && area(joined) - held - area(box) <= kJoinSlack) {
        run = joined;
        held += area(box);
        continue;
      }
    }
    out.push_back(box);
    held = area(box);
  }
  return out;
}

std::vector<Rect> splitAtTiles(const Rect& area, int tileSize) {
  std::vector<Rect> out;
  for (std::int64_t left = area.minX; left < area.maxX;) {
    // Next tile boundary, capped at the area's edge: left 100, tileSize 64 gives right 128.
    const std::int64_t right = std::min(area.maxX, (left / tileSize + 1) * tileSize);
    out.push_back({left, area.minY, right, area.maxY});
    left = right;
  }
  return out;
}

}  // namespace velmo::capture
