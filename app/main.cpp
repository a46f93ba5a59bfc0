#include <cstdio>

#include "core/version.hpp"

int main(int, char**) {
  std::printf("Quillfen %.*s: the window is not part of this build yet.\n",
              static_cast<int>(quillfen::version::text().size()), quillfen::version::text().data());
  return 1;
}
