// SHA-1, SHA-256 and SHA-512 throughput over 16 KiB messages, against the
// openssl tool's own measurement of the same message size, taken in the same
// run: once as installed (its assembly, with the SHA and vector extensions
// where the processor has them) and once with those extensions masked off
// (OPENSSL_ia32cap=0:0), which is close to its portable C speed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Libs/Encryption/SHA1.h"
#include "Libs/Encryption/SHA2.h"
#include "BenchSupport.h"
#include "Ratio.h"

namespace {

constexpr size_t kSize = 16384;

const std::vector<uint8_t>& Message()
{
    static const std::vector<uint8_t> bytes = vb::Pattern(kSize);
    return bytes;
}

// Bytes per second that each benchmark reached, for the summary at exit.
struct Summary {
    std::map<std::string, double> rate;
    ~Summary()
    {
        for (const char* alg : {"sha1", "sha256", "sha512"}) {
            double ours = rate[std::string("ours ") + alg];
            double theirs = rate[std::string("openssl ") + alg];
            double portable = rate[std::string("openssl-noext ") + alg];
            if (ours > 0 && theirs > 0 && portable > 0)
                std::printf("throughput %s ours/openssl = %.2f, ours/openssl-noext = %.2f"
                            " (ours %.0f MB/s, openssl %.0f MB/s, openssl-noext %.0f MB/s)\n",
                            alg, ours / theirs, ours / portable, ours / 1e6, theirs / 1e6, portable / 1e6);
        }
    }
} g_summary;

// One whole digest of the message per iteration, as openssl speed counts.
template <class Ctx, size_t N, class Init, class Update, class Final>
void Ours(benchmark::State& state, const char* alg, Init init, Update update, Final final)
{
    const auto& m = Message();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Ctx ctx;
        uint8_t out[N];
        init(&ctx);
        update(&ctx, m.data(), m.size());
        final(&ctx, out);
        benchmark::DoNotOptimize(out);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    if (seconds > 0)
        g_summary.rate[std::string("ours ") + alg] = double(state.iterations()) * kSize / seconds;
}

// Bytes per second from "openssl speed -mr" for one digest of kSize bytes; 0 when it fails.
double OpensslRate(const char* alg, bool noext)
{
    std::string cmd = std::string(noext ? "OPENSSL_ia32cap=0:0 " : "") + "openssl speed -mr -seconds 1 -bytes " +
                      std::to_string(kSize) + " -evp " + alg + " 2>/dev/null";
    double rate = 0;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[512];
        std::string tag = std::string(":") + alg + ":";
        while (std::fgets(line, sizeof line, p))
            if (std::strncmp(line, "+F:", 3) == 0)
                if (const char* at = std::strstr(line, tag.c_str()))
                    rate = std::atof(at + tag.size());
        pclose(p);
    }
    return rate;
}

// Reports openssl's measured rate as this benchmark's time per message.
void Openssl(benchmark::State& state, const char* alg, bool noext)
{
    static std::map<std::string, double> cache;
    std::string key = std::string(noext ? "openssl-noext " : "openssl ") + alg;
    if (!cache.count(key))
        cache[key] = OpensslRate(alg, noext);
    double rate = cache[key];
    if (rate <= 0) {
        state.SkipWithError("openssl speed gave no figure");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(double(kSize) / rate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    g_summary.rate[key] = rate;
}

void BM_sha1(benchmark::State& s)
{
    Ours<sha1_context, SHA1_DIGEST_SIZE>(s, "sha1", sha1_init, sha1_update, sha1_final);
}
void BM_sha256(benchmark::State& s)
{
    Ours<sha256_hash_context, SHA256_DIGEST_SIZE>(s, "sha256", sha256_hash_init, sha256_hash_update, sha256_hash_final);
}
void BM_sha512(benchmark::State& s)
{
    Ours<sha512_context, SHA512_DIGEST_SIZE>(s, "sha512", sha512_init, sha512_update, sha512_finish);
}
void BM_openssl_sha1(benchmark::State& s) { Openssl(s, "sha1", false); }
void BM_openssl_sha256(benchmark::State& s) { Openssl(s, "sha256", false); }
void BM_openssl_sha512(benchmark::State& s) { Openssl(s, "sha512", false); }
void BM_openssl_noext_sha1(benchmark::State& s) { Openssl(s, "sha1", true); }
void BM_openssl_noext_sha256(benchmark::State& s) { Openssl(s, "sha256", true); }
void BM_openssl_noext_sha512(benchmark::State& s) { Openssl(s, "sha512", true); }

BENCHMARK(BM_sha1);
BENCHMARK(BM_sha256);
BENCHMARK(BM_sha512);
BENCHMARK(BM_openssl_sha1)->UseManualTime();
BENCHMARK(BM_openssl_sha256)->UseManualTime();
BENCHMARK(BM_openssl_sha512)->UseManualTime();
BENCHMARK(BM_openssl_noext_sha1)->UseManualTime();
BENCHMARK(BM_openssl_noext_sha256)->UseManualTime();
BENCHMARK(BM_openssl_noext_sha512)->UseManualTime();
// Time per message, ours over openssl's: below 1 is faster than openssl.
VORN_RATIO("BM_sha1", "BM_openssl_noext_sha1/manual_time");
VORN_RATIO("BM_sha256", "BM_openssl_noext_sha256/manual_time");
VORN_RATIO("BM_sha512", "BM_openssl_noext_sha512/manual_time");
VORN_RATIO("BM_sha1", "BM_openssl_sha1/manual_time");
VORN_RATIO("BM_sha256", "BM_openssl_sha256/manual_time");
VORN_RATIO("BM_sha512", "BM_openssl_sha512/manual_time");

}  // namespace
