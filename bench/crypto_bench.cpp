// MD5 and Blowfish CBC of the engine beside OpenSSL's over the same bytes (64 KiB and 16 MiB).
// MD5: TZDBDigest against EVP_Digest with EVP_md5. Blowfish: the memory stream's Encrypt (one CBC
// chain from the zero vector over the whole buffer, in place) against OpenSSL's low-level
// BF_cbc_encrypt with the same 16-byte key and zero vector. The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbcommon_digest.h"
#include "engine/foundation/zdbcommon_stream.h"

#ifdef ZDB_HAVE_OPENSSL
// The low-level Blowfish calls are deprecated in OpenSSL 3 but remain the plain CBC loop to compare
// with; the EVP form would need the legacy provider.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#endif

namespace {

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(size_t{16} << 20);
    std::mt19937 random(7);
    for (auto& b : d) b = static_cast<uint8_t>(random());
    return d;
  }();
  return data;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_EngineMD5(benchmark::State& state) {
  zdb::TZDBDigest digest;
  for (auto _ : state) {
    digest.Initialize();
    digest.Update(Data().data(), static_cast<size_t>(state.range(0)));
    digest.Finalize();
    benchmark::DoNotOptimize(digest.GetAsBytes().data());
  }
  SetBytes(state);
}

void BM_EngineBlowfishCBC(benchmark::State& state) {
  zdb::TZDBDigest password;
  password.SetAsString(u"encryption password");
  zdb::TZDBMemoryStream stream(zdb::TZDBMemoryStream::CharacterSetUnicode);
  stream.Write(Data().data(), static_cast<int32_t>(state.range(0)));
  stream.InitEncryption(password);
  for (auto _ : state) {
    stream.SetPosition(0);
    stream.Encrypt();
    benchmark::DoNotOptimize(stream.GetMemory());
  }
  SetBytes(state);
}

BENCHMARK(BM_EngineMD5)->Arg(65536)->Arg(16 << 20);
BENCHMARK(BM_EngineBlowfishCBC)->Arg(65536)->Arg(16 << 20);

#ifdef ZDB_HAVE_OPENSSL
void BM_OpenSSLMD5(benchmark::State& state) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(Data().data(), static_cast<size_t>(state.range(0)), md, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(md);
  }
  SetBytes(state);
}

void BM_OpenSSLBlowfishCBC(benchmark::State& state) {
  zdb::TZDBDigest password;
  password.SetAsString(u"encryption password");
  BF_KEY key;
  BF_set_key(&key, 16, password.GetAsBytes().data());
  std::vector<uint8_t> buffer(Data().begin(), Data().begin() + state.range(0));
  for (auto _ : state) {
    unsigned char iv[8] = {};
    BF_cbc_encrypt(buffer.data(), buffer.data(), static_cast<long>(buffer.size()), &key, iv, BF_ENCRYPT);
    benchmark::DoNotOptimize(buffer.data());
  }
  SetBytes(state);
}

BENCHMARK(BM_OpenSSLMD5)->Arg(65536)->Arg(16 << 20);
BENCHMARK(BM_OpenSSLBlowfishCBC)->Arg(65536)->Arg(16 << 20);
#pragma GCC diagnostic pop
#endif

}  // namespace

int main(int argc, char** argv) {
  return zdbbench::RunWithRatios(
      argc, argv,
      {{"MD5 64 KiB vs OpenSSL", "BM_EngineMD5/65536", "BM_OpenSSLMD5/65536"},
       {"MD5 16 MiB vs OpenSSL", "BM_EngineMD5/16777216", "BM_OpenSSLMD5/16777216"},
       {"Blowfish CBC 64 KiB vs OpenSSL", "BM_EngineBlowfishCBC/65536", "BM_OpenSSLBlowfishCBC/65536"},
       {"Blowfish CBC 16 MiB vs OpenSSL", "BM_EngineBlowfishCBC/16777216", "BM_OpenSSLBlowfishCBC/16777216"}});
}
