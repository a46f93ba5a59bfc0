// Replays saved fuzz inputs through the targets with the normal build:
//   quillfen-fuzz-replay <target> <file or folder>...
// Every regular file below the folders is one input. A crash, a failed check
// or an exception ends the program (and fails the test); otherwise it says
// how many inputs it ran.
//   quillfen-fuzz-replay --check-targets <tests/fuzz folder> <name>...
// checks that the targets compiled in are exactly the named ones (the
// target files found there) and that each has a seed corpus.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_target.hpp"

namespace quillfen::fuzz {
namespace {

std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> entries;
  return entries;
}

}  // namespace

Registration::Registration(const char* name, Entry entry) {
  registry()[name] = entry;
}

}  // namespace quillfen::fuzz

namespace fs = std::filesystem;

namespace {

int check_targets(const fs::path& folder, const std::vector<std::string>& names) {
  using quillfen::fuzz::registry;
  int failures = 0;
  for (const auto& name : names) {
    if (!registry().contains(name)) {
      std::fprintf(stderr, "%s_fuzz.cpp registers no target named %s\n", name.c_str(),
                   name.c_str());
      ++failures;
    }
    std::error_code ec;
    const fs::path corpus = folder / name / "corpus";
    if (!fs::is_directory(corpus, ec) || fs::is_empty(corpus, ec)) {
      std::fprintf(stderr, "%s has no seed corpus in %s\n", name.c_str(), corpus.c_str());
      ++failures;
    }
  }
  for (const auto& [name, entry] : registry()) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      std::fprintf(stderr, "target %s has no %s_fuzz.cpp of its own\n", name.c_str(),
                   name.c_str());
      ++failures;
    }
  }
  if (failures == 0) std::printf("%zu targets, each with its replay\n", names.size());
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using quillfen::fuzz::registry;
  if (argc >= 3 && std::string_view(argv[1]) == "--check-targets")
    return check_targets(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  if (argc < 2 || !registry().contains(argv[1])) {
    std::fprintf(stderr, "usage: %s <target> <file or folder>...\ntargets:", argv[0]);
    for (const auto& [name, entry] : registry()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const auto entry = registry()[argv[1]];
  std::vector<fs::path> files;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_regular_file(argv[i], ec)) {
      files.emplace_back(argv[i]);
    } else if (fs::is_directory(argv[i], ec)) {
      for (const auto& e : fs::recursive_directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    entry(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
  std::printf("%s: %zu inputs replayed\n", argv[1], files.size());
  return files.empty() ? 1 : 0;
}
