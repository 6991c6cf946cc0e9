/*
 * Composes each failure's message once, in the factory for its kind, so what() only hands out a
 * stored string. Fields that a kind does not use are filled with an empty string or 0.
 */
#include "FanCore/SMC/SMCError.h"

#include <utility>

SMCError::SMCError(Kind kind, std::string key, int32_t code, std::string type, std::string text)
    : kind_(kind), key_(std::move(key)), code_(code), type_(std::move(type)),
      text_(std::move(text)) {}

SMCError SMCError::open(int32_t code) {
    return SMCError(Kind::open, "", code, "",
                    "cannot open AppleSMC (code " + std::to_string(code) + ")");
}

SMCError SMCError::read(std::string key, int32_t code) {
    // The text is built before the key is moved. Within one argument list the order of evaluation
    // is unspecified, so the move could empty the key first.
    std::string text = "cannot read SMC key " + key + " (code " + std::to_string(code) + ")";
    return SMCError(Kind::read, std::move(key), code, "", std::move(text));
}

SMCError SMCError::write(std::string key, int32_t code, bool asRoot) {
    std::string text = "cannot write SMC key " + key + " (code " + std::to_string(code) + ")";
    if (!asRoot) text += "; run with sudo";
    return SMCError(Kind::write, std::move(key), code, "", std::move(text));
}

SMCError SMCError::type(std::string key, std::string typeCode) {
    std::string text = "SMC key " + key + " has unexpected type " + typeCode;
    return SMCError(Kind::type, std::move(key), 0, std::move(typeCode), std::move(text));
}
