#pragma once
// Joins the changed boxes of neighbouring tiles into wider pictures. Every JPEG carries about
// 600 bytes of tables and headers, so a change sent as a few strips costs fewer bytes (and
// fewer messages) than the same change sent as one picture per tile.

#include <span>
#include <vector>

#include "capture/image.hpp"

namespace velmo::capture {

// Boxes as Tiler::Diff gives them (one per changed tile of `tileSize`, row by row), joined
// left to right within a tile row: a box ending on the right edge of its tile is joined with
// the next box when that one starts on the left edge of the next tile, their union adds at
// most kJoinSlack pixels to what the two hold, and the union spans at most `maxTiles` tiles.
// The order stays row by row, left to right.
std::vector<Rect> joinNeighbours(std::span<const Rect> boxes, int tileSize, int maxTiles);

// Pixels a union may add: about what a JPEG header costs in coded pixels.
inline constexpr std::int64_t kJoinSlack = 1024;

// `area` cut where it crosses tile columns: pieces no wider than a tile.
std::vector<Rect> splitAtTiles(const Rect& area, int tileSize);

}  // namespace velmo::capture
