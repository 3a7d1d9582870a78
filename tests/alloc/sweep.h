// Sweeps of a main path under allocation-failure injection: the path once
// without injection, where it must answer exactly as it expects, then for
// N = 1, 2, 3, ... with the Nth allocation failing (once, or from then on)
// until a run makes no allocation that could fail. After every run, without
// injection: no slot is left in use, no block more is allocated than before
// the run, and the library still connects, opens, fetches and reads.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "alloc/failing_allocator.h"
#include "alloc/host.h"
#include "support/library.h"

namespace tessorin::testing::alloc {

struct MainPath {
    std::string name;
    std::function<void()> prepare;  // without injection, before every run; may be empty
    std::function<void(Host &)> run;
    // Without injection, before the count of live blocks starts and after
    // the run and its checks: back to where a run starts; may be empty.
    std::function<void()> restore;
    // Where allocations fail: a driver's memory is not the library's to handle.
    unsigned sources = kEverySource;
};

// One parameter of a sweep test: what it sweeps (anything with a `name`),
// failing how.
template <class Item>
struct SweepCase {
    const Item *item;
    Mode mode;
};

template <class Item>
std::vector<SweepCase<Item>> EveryMode(const std::vector<const Item *> &items) {
    std::vector<SweepCase<Item>> cases;
    for (const Item *item : items)
        for (Mode mode : {Mode::Once, Mode::FromThenOn}) cases.push_back({item, mode});
    return cases;
}

template <class Item>
void PrintTo(const SweepCase<Item> &c, std::ostream *out) {
    *out << c.item->name << ", failing " << ModeName(c.mode);
}

template <class Item>
std::string CaseName(const ::testing::TestParamInfo<SweepCase<Item>> &info) {
    return std::string(info.param.item->name) +
           (info.param.mode == Mode::Once ? "_FailOnce" : "_FailFromThenOn");
}

// A freshly loaded library as LibraryTest gives it, with the sealed fake
// installed and a message box that takes no memory.
class InjectionTest : public LibraryTest {
protected:
    void SetUp() override;
    // Reports every problem of every run through gtest, grouped, with the
    // stack of the first injected failure of each group's first run.
    void Sweep(const MainPath &path, Mode mode);
};

}  // namespace tessorin::testing::alloc
