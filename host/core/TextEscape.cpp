// Escaping by UTF-8 sequence: each byte is either the start of a valid sequence, kept or escaped
// whole, or a byte that is not valid UTF-8, escaped alone.
#include "host/core/TextEscape.h"

#include <stdint.h>

namespace {

const char HEX_DIGITS[] = "0123456789ABCDEF";

// Length of the valid UTF-8 sequence that starts at `p` (at most `left` bytes there), or 0 when
// the byte there starts none: no overlong forms, no surrogates, nothing past U+10FFFF.
size_t Utf8Length(const unsigned char* p, size_t left, uint32_t* codePoint)
{
    const unsigned char lead = p[0];
    size_t length;
    uint32_t value;
    uint32_t lowest;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, lowest = 0x10000;
    } else {
        return 0;
    }
    if (left < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *codePoint = value;
    return length;
}

void AppendHexByte(std::string& out, const char* prefix, unsigned char byte)
{
    out += prefix;
    out += HEX_DIGITS[byte >> 4];
    out += HEX_DIGITS[byte & 0x0F];
}

}  // namespace

bool IsValidUtf8(const char* text, size_t size)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t at = 0; at < size;) {
        uint32_t codePoint;
        const size_t length = Utf8Length(p + at, size - at, &codePoint);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

void AppendEscaped(std::string& out, const char* text, size_t size, TextForm form)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + size;
    while (p < end) {
        // A run of printable ASCII that no form escapes goes in one append: most text is one.
        const unsigned char* run = p;
        while (run < end && *run >= 0x20 && *run < 0x7F && *run != '\\' && *run != '"') {
            ++run;
        }
        if (run != p) {
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(run - p));
            p = run;
            continue;
        }
        uint32_t codePoint = 0;
        const size_t length = Utf8Length(p, static_cast<size_t>(end - p), &codePoint);
        if (form == TEXT_JSON) {
            if (length == 0) {
                AppendHexByte(out, "\\\\x", *p++);
            } else if (codePoint == '"' || codePoint == '\\') {
                out += '\\';
                out += static_cast<char>(*p++);
            } else if (codePoint < 0x20) {
                AppendHexByte(out, "\\u00", *p++);
            } else {
                out.append(reinterpret_cast<const char*>(p), length);
                p += length;
            }
            continue;
        }
        const bool printable =
            codePoint >= 0x20 && codePoint != '\\' && codePoint != 0x7F && !(codePoint >= 0x80 && codePoint <= 0x9F);
        const bool kept = length == 1 || (form == TEXT_UTF8 && length > 1);
        if (length != 0 && printable && kept) {
            out.append(reinterpret_cast<const char*>(p), length);
            p += length;
            continue;
        }
        // The whole sequence (or the one invalid byte), byte by byte.
        for (size_t i = 0; i < (length != 0 ? length : 1); ++i) {
            AppendHexByte(out, "\\x", *p++);
        }
    }
}

std::string EscapeText(const std::string& text, TextForm form)
{
    std::string out;
    AppendEscaped(out, text.data(), text.size(), form);
    return out;
}

std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    AppendEscaped(json, text.data(), text.size(), TEXT_JSON);
    return json + "\"";
}
