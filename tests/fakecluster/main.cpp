#include <cstdio>
int main() {
  std::fprintf(stderr, "quillfen-fakecluster: not built yet\n");
  return 1;
}
