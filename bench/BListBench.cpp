#include "engine/BCString.h"

#include <benchmark/benchmark.h>

#include <string>

// Appending to a list keeps the index current: the cost per element must stay
// flat as the list grows into the millions (parked records of a large scan).
static void BM_BListAppend(benchmark::State& state)
{
    const auto count = uint32_t(state.range(0));
    for (auto _ : state) {
        BList<void*> list;
        for (uint32_t i = 0; i < count; ++i)
            list.Add(&list);
        benchmark::DoNotOptimize(list.GetAt(count - 1));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_BListAppend)->Arg(1000)->Arg(100000)->Arg(3000000)->Unit(benchmark::kMillisecond);

// File names arrive as UTF-8 from the tables and as UTF-16 from the disks.
static void BM_BStringFromUtf8(benchmark::State& state)
{
    const std::string name = "IMG_20210704_153012_照片.jpg";
    for (auto _ : state) {
        BString s(name.c_str());
        benchmark::DoNotOptimize(s.Buffer());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BStringFromUtf8);
