#pragma once

// JSON written straight into a string, byte for byte as dumpJson writes the
// same value on one line: numbers in nlohmann's shortest form, strings
// escaped alike, invalid UTF-8 replaced. For the records written every
// second, where building the document first costs more than the writing.

#include <string>
#include <string_view>

namespace text {

/// Writes values in the order called; keys are written as given, so a
/// caller that wants sorted keys gives them sorted. Commas are its own.
class JsonWriter {
  public:
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    /// A member's key; its value follows.
    void key(std::string_view name);

    void number(double value);
    void integer(long long value);
    void boolean(bool value);
    void string(std::string_view value);

    /// The text written so far; the writer is empty afterwards.
    std::string take();

  private:
    void open(char bracket);
    void close(char bracket);
    void separate();

    std::string out_;
    bool needsComma_ = false;
};

} // namespace text
