#include "app/window/run_window.hpp"

#include <cstdio>

namespace quillfen::window {

int run_window(const WindowStart&) {
  std::fprintf(stderr, "Quillfen: the window is not part of this build yet.\n");
  return 1;
}

}  // namespace quillfen::window
