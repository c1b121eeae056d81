#pragma once
// What a target checks beyond the sanitizers: a broken promise aborts, as
// a crash would, so libFuzzer keeps the input and the replay fails on it.

#include <cstdio>
#include <cstdlib>
#include <string>

inline void Require(bool kept, const char *promise, const std::string &detail = {})
{
    if (kept)
        return;
    std::fprintf(stderr, "broken: %s\n%s\n", promise, detail.c_str());
    std::abort();
}
