#include "FanCore/Control/Profile.h"

namespace {

// The built-in curves are texts read by the same parser as the user's; they
// always parse, so the throwing parse runs once per curve, at first use.
const Curve& quietCurve() {
    static const Curve curve = Curve::parse("50:0,65:20,80:55,90:100");
    return curve;
}

const Curve& performanceCurve() {
    static const Curve curve = Curve::parse("40:15,55:45,70:85,80:100");
    return curve;
}

const Curve& maxCurve() {
    static const Curve curve = Curve::parse("0:100,1:100");
    return curve;
}

} // namespace

std::optional<Profile> Profile::of(const Settings& settings) {
    switch (settings.mode) {
    case Mode::automatic:
        return std::nullopt;
    case Mode::quiet:
        return Profile{quietCurve(), 15};
    case Mode::balanced:
        return Profile{Curve::defaultCurve(), 30};
    case Mode::performance:
        return Profile{performanceCurve(), 50};
    case Mode::max:
        return Profile{maxCurve(), 100};
    case Mode::custom: {
        auto curve = Curve::tryParse(settings.customCurve);
        return Profile{curve ? std::move(*curve) : Curve::defaultCurve(), 30};
    }
    }
    return std::nullopt;
}
