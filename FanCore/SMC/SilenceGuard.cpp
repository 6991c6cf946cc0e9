/*
 * Silence counts from the start of the first unanswered call, so later failures leave that moment
 * alone and a single answer clears it.
 */
#include "FanCore/SMC/SilenceGuard.h"

bool SilenceGuard::mayAsk(Moment now) {
    const bool ask = !silentSince_ || askNext_ || secondsBetween(*silentSince_, now) < limit ||
                     secondsBetween(lastAsked_, now) >= limit;
    if (ask) {
        askNext_ = false;
        lastAsked_ = now;
    }
    return ask;
}

void SilenceGuard::answered() {
    silentSince_.reset();
}

void SilenceGuard::unanswered(Moment start) {
    if (!silentSince_) silentSince_ = start;
}
