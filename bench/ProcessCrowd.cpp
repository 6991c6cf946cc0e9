// process-crowd <processes> <threads each>: starts a crowd of sleeping
// processes (ProcessCrowd.h), prints "ready <n>" once all of them run, and
// keeps them until its standard input ends or it is stopped. For benchmarks
// written as scripts (bench/service).

#include "bench/ProcessCrowd.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: process-crowd <processes> <threads each>\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    bench::ProcessCrowd crowd(count, std::atoi(argv[2]));
    std::printf("ready %d\n", crowd.started());
    std::fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return crowd.started() == count ? 0 : 1;
}
