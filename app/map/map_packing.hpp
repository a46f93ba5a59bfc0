#pragma once
// Circles of given radii packed tightly around the origin, 2 units apart:
// the pods of a namespace and the namespaces of a cluster node in the bubble
// view. Plain geometry in single precision, no state between calls.
//
// `graph_bubbles`: the bubble view's circle packing: largest first, each circle at the free
// touching point nearest the origin (12 probes around a placed circle, two points per touching
// pair), 2 units apart; bounded by a grid of the placed circles (near lists: only neighbours
// block a point or pair with a circle), a nearest-first walk that stops when no nearer point can
// exist or after 8 open circles, and full circles skipped until a neighbour comes or the radii
// shrink by a tenth (1,000 pods in about 10 ms).
#include <cstddef>
#include <vector>

namespace quillfen::graph_bubbles {

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

struct PackedCircles {
  std::vector<Point> positions;  // one per input radius, in input order
  float radius = 0;              // the enclosing radius around the origin
};

inline constexpr float kPackGap = 2.0f;

// Greedy placement, largest circle first (equal radii keep their input
// order): each circle goes to the valid point closest to the origin among
// the points touching one placed circle (12 angles) or two of them, else to
// the right of everything. The result is centred on its bounding box.
//
// The search is bounded: placed circles sit in a grid, so a candidate is
// checked only against its neighbours and only neighbouring pairs yield
// touching points; circles are visited nearest first and the walk stops
// once no nearer point can exist; a circle with no free point around it is
// skipped until a neighbour is placed or the radii have shrunk by a tenth.
PackedCircles pack_circles(const std::vector<float>& radii);

}  // namespace quillfen::graph_bubbles
