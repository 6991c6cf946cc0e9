#pragma once

#include "FanCore/Text/Clock.h"

#include <optional>

/// Keeps callers from waiting call after call on an SMC that stopped
/// answering (a call whose platform status is "not responding"): once no
/// call has been answered for `limit` seconds, calls give up at once without
/// asking, except one every `limit` seconds that finds out whether the SMC
/// is back, and the first after askAgain(). A refusal is an answer. A plain
/// value: the caller passes the time.
class SilenceGuard {
  public:
    static constexpr double limit = 3;

    /// Whether a call starting at `now` should ask the SMC; when it answers
    /// true, the call's outcome must be reported.
    bool mayAsk(Moment now);
    /// The call answered (with success or a refusal).
    void answered();
    /// The call that started at `start` got no answer.
    void unanswered(Moment start);
    /// The next call asks whatever the silence: for a hand-back, which
    /// must not be skipped while there is any chance of it landing.
    void askAgain() { askNext_ = true; }

  private:
    std::optional<Moment> silentSince_; // start of the first call left unanswered
    Moment lastAsked_{};                // start of the last call that asked
    bool askNext_ = false;
};
