#pragma once
// What every fuzz target's invariants report through: a broken one aborts, which libFuzzer
// records as a crash with the input that broke it.
#include <cstdlib>

namespace tarvelle::fuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace tarvelle::fuzz
