#include "app/map3d/map3d_buffers.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quillfen::graph_gpu3d {

std::size_t buffer_capacity_for(std::size_t bytes) {
  return std::bit_ceil(std::max(bytes, kSmallestBuffer));
}

UploadPlan VertexSlotState::plan(std::span<const float> floats) {
  const std::size_t bytes = floats.size_bytes();
  const std::size_t needed = std::max(bytes, kSmallestBuffer);
  UploadPlan p;
  if (capacity_ && *capacity_ >= needed) {
    p.capacity = *capacity_;
    // The bytes beyond this list left by a longer frame are not drawn, so
    // only a change of the drawn part needs a write.
    const bool same = last_.size() == floats.size() &&
                      (bytes == 0 || std::memcmp(last_.data(), floats.data(), bytes) == 0);
    p.write = bytes > 0 && !same;
  } else {
    p.create = true;
    p.capacity = buffer_capacity_for(needed);
    capacity_ = p.capacity;
    p.write = bytes > 0;
  }
  if (p.write || p.create) last_.assign(floats.begin(), floats.end());
  return p;
}

FrameSize clamp_frame_size(std::uint32_t width, std::uint32_t height,
                           std::uint32_t device_limit) {
  const std::uint32_t limit = std::max<std::uint32_t>(1, std::min(device_limit, kLargestFrameSide));
  return {std::clamp<std::uint32_t>(width, 1, limit), std::clamp<std::uint32_t>(height, 1, limit)};
}

}  // namespace quillfen::graph_gpu3d
