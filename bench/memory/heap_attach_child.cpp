// SPDX-License-Identifier: MIT
// The second process of the attach benchmark: attaches to the shared heap
// whose address is its argument and prints how long HeapAttach took, in
// nanoseconds, then waits for its standard input to close.
#include <vorncd/heap.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    void *heap = reinterpret_cast<void *>(std::strtoull(argv[1], nullptr, 16));
    const auto start = std::chrono::steady_clock::now();
    const uint16_t rc = HeapAttach(heap, HeapQueryPid());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::printf("%u %lld\n", unsigned(rc), static_cast<long long>(ns));
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
