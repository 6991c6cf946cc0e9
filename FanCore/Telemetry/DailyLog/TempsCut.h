#pragma once

// The vector cut of the temps member: finding, without parsing, the bytes of
// a plain object (the chip sensors as the encoder writes them) so that a
// reader that does not want them passes over them in one sweep. Relies on
// nothing but the bytes given.

#include <cstddef>
#include <optional>

namespace dailylog {

// The '}' that closes the object whose members start at `from`, when every
// byte before it is plain: no '\\', so that each '"' opens or closes a
// string, and no '{' or '[', so that the first '}' outside a string is the
// closing one. Null when there is no such '}' before `end`.
const char* plainObjectEnd(const char* from, const char* end);

// The bytes [first, last) of a member `,"temps":{...}` whose value holds no
// nested value and no escape, as the encoder writes the chip sensors. In a
// line that is valid JSON such bytes can only be a member "temps" (a quote
// after a comma opens a string, and ':' follows that string) of some object,
// and dropping a member "temps" from any object changes nothing that a
// reader that does not want temps reads.
struct Span {
    const char* first;
    const char* last;
};

std::optional<Span> plainTemps(const char* line, size_t length);

} // namespace dailylog
