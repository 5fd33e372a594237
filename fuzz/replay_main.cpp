// Replays inputs that once failed a fuzz target: `<program> <target> <folder or file>...` feeds every
// regular file under the folders to the named target once. A missing folder holds no cases yet.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/replay_targets.h"

int main(int argc, char** argv) {
  const zdbfuzz::Target* target = nullptr;
  if (argc >= 2) {
    for (const zdbfuzz::Target* t = zdbfuzz::kTargets; t->name; ++t)
      if (std::strcmp(t->name, argv[1]) == 0) target = t;
  }
  if (!target) {
    std::fprintf(stderr, "usage: %s <target> <folder or file>...; targets:", argv[0]);
    for (const zdbfuzz::Target* t = zdbfuzz::kTargets; t->name; ++t) std::fprintf(stderr, " %s", t->name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  // The target sees the program name and the folders, as under the fuzzer.
  argv[1] = argv[0];
  --argc;
  ++argv;
  if (target->init) target->init(&argc, &argv);
  namespace fs = std::filesystem;
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    fs::path root(argv[i]);
    if (!fs::exists(root)) continue;
    std::vector<fs::path> files;
    if (fs::is_regular_file(root)) {
      files.push_back(root);
    } else {
      for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path());
    }
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::fprintf(stderr, "replay %s (%zu bytes)\n", f.c_str(), bytes.size());
      target->run(bytes.empty() ? reinterpret_cast<const uint8_t*>("") : bytes.data(), bytes.size());
      ++count;
    }
  }
  std::fprintf(stderr, "%zu inputs replayed\n", count);
  return 0;
}
