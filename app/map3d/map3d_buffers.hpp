#pragma once
// Sizing rules of the renderer's GPU objects, kept apart from the GL calls
// so they can be checked without a GPU: vertex buffers grow by powers of two
// from 32 bytes and never shrink, an unchanged list is not sent again, and
// the offscreen frame is 1 .. min(device limit, 4096) pixels a side.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillfen::graph_gpu3d {

inline constexpr std::size_t kSmallestBuffer = 32;
inline constexpr std::uint32_t kLargestFrameSide = 4096;

// The smallest power of two not below max(bytes, 32).
std::size_t buffer_capacity_for(std::size_t bytes);

struct UploadPlan {
  bool create = false;        // a new buffer of `capacity` bytes replaces the old one
  std::size_t capacity = 0;   // the buffer's capacity after the upload
  bool write = false;         // the bytes go to the GPU
};

// What one vertex buffer slot knows of its GPU buffer: its capacity and the
// floats last written, so an unchanged frame writes nothing.
class VertexSlotState {
 public:
  UploadPlan plan(std::span<const float> floats);
  std::optional<std::size_t> capacity() const { return capacity_; }

 private:
  std::optional<std::size_t> capacity_;
  std::vector<float> last_;
};

struct FrameSize {
  std::uint32_t width = 1, height = 1;
  bool operator==(const FrameSize&) const = default;
};
FrameSize clamp_frame_size(std::uint32_t width, std::uint32_t height, std::uint32_t device_limit);

}  // namespace quillfen::graph_gpu3d
