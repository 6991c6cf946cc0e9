/*
 * Builds each curve error as a kind joined to its finished message, with the offending text added
 * for a bad point.
 */
#include "FanCore/Curve/CurveError.h"

#include <utility>

CurveError::CurveError(Kind kind, std::string piece, std::string message)
    : kind_(kind), piece_(std::move(piece)), message_(std::move(message)) {}

CurveError CurveError::badPoint(std::string_view piece) {
    std::string message = "bad curve point '";
    message.append(piece);
    message += "'; use TEMP:PERCENT";
    // The piece is copied into the message and kept separately, so the error does not depend on
    // the lifetime of the parsed text.
    return CurveError(Kind::badPoint, std::string(piece), std::move(message));
}

CurveError CurveError::tooFewPoints() {
    return CurveError(Kind::tooFewPoints, {}, "curve needs at least 2 points, like 50:0,85:100");
}

CurveError CurveError::notRising() {
    return CurveError(Kind::notRising, {}, "curve temperatures must rise left to right");
}

CurveError CurveError::percentOutOfRange() {
    return CurveError(Kind::percentOutOfRange, {}, "curve percent must be 0...100");
}
