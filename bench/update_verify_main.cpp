// The streamed package check as a program of its own, for timing it beside
// `minisign -V` on the same file: `quillfen-update-verify FILE KEY.pub`
// reads FILE.minisig, feeds FILE in 64 KiB pieces (what a download hands
// over) and prints the verdict; exit 0 only when both signatures verify.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/updates/minisign.hpp"

namespace {

bool slurp(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace updater = quillfen::updater;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE KEY.pub\n", argv[0]);
    return 2;
  }
  std::string key_text, sig_text;
  if (!slurp(argv[2], key_text) || !slurp((std::string(argv[1]) + ".minisig").c_str(), sig_text)) {
    std::fprintf(stderr, "cannot read the key or the signature\n");
    return 2;
  }
  auto key = updater::read_public_key(key_text);
  auto sig = updater::read_signature(sig_text);
  if (!key || !sig) {
    std::printf("refused: %s\n", (!key ? key.error() : sig.error()).c_str());
    return 1;
  }
  auto verifier = updater::start_verifier({*key, *sig});
  if (!verifier) {
    std::printf("refused: %s\n", verifier.error().c_str());
    return 1;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) return 2;
  std::vector<char> piece(64 * 1024);
  while (std::size_t n = std::fread(piece.data(), 1, piece.size(), f)) verifier->update(piece.data(), n);
  std::fclose(f);
  auto digest = verifier->finish();
  if (!digest) {
    std::printf("refused: %s\n", digest.error().c_str());
    return 1;
  }
  std::printf("verified\n");
  return 0;
}
