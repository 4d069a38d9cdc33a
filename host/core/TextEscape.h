// The one text escaper: turns bytes read from files (entry names, object and service names, log
// text) into text that can be shown on a terminal, written to a log or put in a JSON string
// without garbling either, and without hiding which bytes were there.
#ifndef HOST_CORE_TEXTESCAPE_H
#define HOST_CORE_TEXTESCAPE_H

#include <stddef.h>

#include <string>

enum TextForm {
    // Printable ASCII as it is; a backslash, control bytes and every byte from 0x7F as \xNN.
    TEXT_ASCII,
    // As TEXT_ASCII, but valid UTF-8 sequences of printable characters as they are: for a
    // terminal whose locale is UTF-8. C1 control characters (U+0080 to U+009F) are escaped.
    TEXT_UTF8,
    // The inside of a JSON string: '"' and '\' escaped with a backslash, control bytes as
    // \u00NN, valid UTF-8 as it is, and each byte that is not valid UTF-8 as the six characters
    // \\xNN, so the document stays valid UTF-8 JSON.
    TEXT_JSON,
};

// Appends the `size` bytes at `text` to `out` in `form`.
void AppendEscaped(std::string& out, const char* text, size_t size, TextForm form);

// `text` in `form`.
std::string EscapeText(const std::string& text, TextForm form);

// True when the `size` bytes at `text` are valid UTF-8 throughout, so that TEXT_JSON keeps them all.
bool IsValidUtf8(const char* text, size_t size);

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

#endif
