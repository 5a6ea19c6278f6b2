// The fuzz targets' check: a broken invariant says which and aborts, which libFuzzer reports
// as a crash with the input that broke it.
#ifndef QORNETALM_FUZZ_FUZZREQUIRE_H
#define QORNETALM_FUZZ_FUZZREQUIRE_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(cond)                                                                  \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

#endif
