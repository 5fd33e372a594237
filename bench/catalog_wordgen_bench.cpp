// Full-text words: the per-word cost of a word generator served by a module (the catalog tests' text
// module, which splits at blanks: each word is one call into the library and a copy of the word back)
// beside the built-in word splitter over the same text (which also checks word characters, lengths
// and wildcards: the peer does more per word).
//
// The module is the catalog tests' text-filter and word-generator library built beside the benchmarks
// with their flags; ZDB_BENCH_TEXT_MODULE names another.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_report.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_words.h"
#include "platform/utf16.h"

namespace {

using namespace zdb;
namespace fs = std::filesystem;

std::string ModulePath() {
  if (const char* named = std::getenv("ZDB_BENCH_TEXT_MODULE")) return named;
  return ZDB_BENCH_TEXT_MODULE_FILE;
}

// 2000 words of 3 to 11 letters, one blank between them.
String Text() {
  static const char16_t* const kWords[] = {u"orders",   u"shipped", u"tomorrow", u"warehouse", u"invoice",
                                           u"customer", u"net",     u"payment",  u"delivery",  u"quarterly"};
  String text;
  for (int32_t i = 0; i < 2000; ++i) {
    if (i > 0) text += u' ';
    text += kWords[(i * 7) % 10];
  }
  return text;
}

struct Setup {
  TZDBConfig Config;
  TZDBWordGenerator* Generator = nullptr;
  String Sample = Text();
  bool Ready = false;

  Setup() {
    Config.SetCharacterSet(csAnsi);
    const std::string path = ModulePath();
    if (path.empty() || !fs::exists(path)) return;
    const fs::path file(path);
    Config.SetPath(platform::FromUtf8(file.parent_path().string()));
    auto module = std::make_unique<TZDBModule>(&Config);
    module->SetName(u"WordMod");
    module->SetPath(platform::FromUtf8(file.filename().string()));
    TZDBModule* added = Config.GetModules().AddOwned(std::move(module));
    auto generator = std::make_unique<TZDBWordGenerator>(&Config);
    generator->SetName(u"Words");
    generator->SetModule(added);
    Generator = Config.GetWordGenerators().AddOwned(std::move(generator));
    Ready = true;
  }
  ~Setup() { Config.GetWordGenerators().CloseModules(); }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_ModuleWordGenerator(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.Ready) {
    state.SkipWithError("text module not found");
    return;
  }
  int64_t words = 0;
  String word;
  for (auto _ : state) {
    int32_t position = 0;
    for (s.Generator->GetNextTextIndexWord(0, s.Sample, position, word, false); !word.empty();
         s.Generator->GetNextTextIndexWord(0, s.Sample, position, word, false))
      ++words;
  }
  state.SetItemsProcessed(words);
}

void BM_PeerBuiltInWordSplitter(benchmark::State& state) {
  Setup& s = Shared();
  int64_t words = 0;
  String word;
  for (auto _ : state) {
    int32_t position = 1;
    for (ExtractNextWord(0, s.Sample, position, word, false); !word.empty();
         ExtractNextWord(0, s.Sample, position, word, false))
      ++words;
  }
  state.SetItemsProcessed(words);
}

BENCHMARK(BM_ModuleWordGenerator);
BENCHMARK(BM_PeerBuiltInWordSplitter);

}  // namespace

int main(int argc, char** argv) {
  StartupFoundation();
  return zdbbench::RunWithRatios(argc, argv,
                                 {{"Module word generator vs built-in splitter, per word", "BM_ModuleWordGenerator",
                                   "BM_PeerBuiltInWordSplitter", false}});
}
