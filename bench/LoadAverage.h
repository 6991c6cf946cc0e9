#pragma once

#include <cstdio>

// The machine's one-minute load average, which says how far the wall times
// can be trusted on a shared machine; -1 where the system does not say.
inline double loadAverage() {
    double load = -1;
    if (std::FILE* in = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(in, "%lf", &load) != 1) load = -1;
        std::fclose(in);
    }
    return load;
}
