// Reading a preset JSON object into a state, with keys that all share one 65599 string hash
// against ordinary keys of the same count and length, and one long list of numbers against
// the same numbers in short lists. A saved state comes from a project file, so its keys and
// lists are whatever the file says: the cost must grow about linearly with the size of the
// block either way (the reported complexity shows it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "VESK_PatcherState.h"
#include "VESK_PresetJSON.h"
#include "VESK_String.h"

namespace {

using Json = nlohmann::json;

constexpr int pieceLength = 5;

// Two different five-character pieces with the same hash (found by a small search over
// printable differences). Pieces of equal length with equal hashes can be swapped anywhere
// in a key without changing its hash, so k of them in a row make 2^k keys that all collide.
std::pair<std::string, std::string> collidingPieces()
{
    std::pair<std::string, std::string> pair{"sX000", "00HLO"};
    if (VESK::StringHasher::hash(pair.first.c_str()) != VESK::StringHasher::hash(pair.second.c_str())) {
        std::abort();
    }
    return pair;
}

Json stateOf(int pieces, bool colliding)
{
    static const std::pair<std::string, std::string> pair = collidingPieces();
    const std::uint64_t count = std::uint64_t(1) << pieces;
    Json j = Json::object();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string key;
        if (colliding) {
            for (int p = 0; p < pieces; ++p) {
                key += (i >> p) & 1 ? pair.second : pair.first;
            }
        } else {
            key = std::to_string(i);
            key.insert(0, static_cast<std::size_t>(pieces * pieceLength) - key.size(), 'k');
        }
        j[key] = 1.0;
    }
    return j;
}

// Reads the block again and again; n is what its cost is expected to grow with.
void readBlock(benchmark::State& state, Json j, std::int64_t n)
{
    const auto bytes = static_cast<std::int64_t>(j.dump().size());
    for (auto _ : state) {
        VESK::PatcherState preset;
        VESK::convertJSONObjToPreset(j, preset);
        benchmark::DoNotOptimize(preset.isEmpty());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetComplexityN(n);
}

void readState(benchmark::State& state, bool colliding)
{
    const int pieces = static_cast<int>(state.range(0));
    readBlock(state, stateOf(pieces, colliding), std::int64_t(1) << pieces);
}

void BM_ReadStateCollidingKeys(benchmark::State& state) { readState(state, true); }
void BM_ReadStateOrdinaryKeys(benchmark::State& state) { readState(state, false); }

// 2^14 keys of 70 letters make a block of about 1.2 MB.
BENCHMARK(BM_ReadStateCollidingKeys)->DenseRange(10, 14, 2)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ReadStateOrdinaryKeys)->DenseRange(10, 14, 2)->Unit(benchmark::kMillisecond)->Complexity();

// N zeros in one list, or the same N zeros in lists of 200 under keys of their own.
Json listsOf(std::int64_t count, std::int64_t perList)
{
    Json j = Json::object();
    for (std::int64_t done = 0, n = 0; done < count; done += perList, ++n) {
        const std::int64_t length = std::min(perList, count - done);
        j["l" + std::to_string(n)] = Json(std::vector<int>(static_cast<std::size_t>(length), 0));
    }
    return j;
}

void readLists(benchmark::State& state, bool oneList)
{
    const std::int64_t count = state.range(0);
    readBlock(state, listsOf(count, oneList ? count : 200), count);
}

void BM_ReadStateOneLongList(benchmark::State& state) { readLists(state, true); }
void BM_ReadStateListsOf200(benchmark::State& state) { readLists(state, false); }

// 400000 zeros make a block of about 800 KB.
BENCHMARK(BM_ReadStateOneLongList)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ReadStateListsOf200)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace
