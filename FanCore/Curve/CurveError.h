#pragma once

#include <exception>
#include <string>
#include <string_view>

/// Why no curve was made. what() is the whole message shown to the user.
class CurveError : public std::exception {
  public:
    enum class Kind { badPoint, tooFewPoints, notRising, percentOutOfRange };

    /// A piece of a curve text that is not TEMP:PERCENT, kept exactly as it stood.
    static CurveError badPoint(std::string_view piece);
    static CurveError tooFewPoints();
    static CurveError notRising();
    static CurveError percentOutOfRange();

    Kind kind() const { return kind_; }
    /// The offending piece for badPoint; empty for the other kinds.
    const std::string& piece() const { return piece_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const CurveError& other) const {
        return kind_ == other.kind_ && piece_ == other.piece_;
    }

  private:
    CurveError(Kind kind, std::string piece, std::string message);

    Kind kind_;
    std::string piece_;
    std::string message_;
};
