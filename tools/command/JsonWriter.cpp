// JSON text by hand: the documents are small and their shape fixed by each command.
#include "tools/command/JsonWriter.h"

#include <inttypes.h>
#include <math.h>
#include <string.h>

#include "host/core/TextEscape.h"

void JsonWriter::BeforeValue()
{
    // A value after its key takes no comma. In {"a":1,"b":2} the key a finds its object's mark
    // false and sets it, and the key b finds it true, so only b gets one.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasValues_.empty()) {
        if (hasValues_.back()) {
            text_ += ',';
        }
        hasValues_.back() = true;
    }
}

JsonWriter& JsonWriter::Open(char bracket)
{
    // Before the push, so that the comma and the mark go to the enclosing container and not to the
    // new one.
    BeforeValue();
    text_ += bracket;
    hasValues_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::Close(char bracket)
{
    text_ += bracket;
    // Needs a container that is still open: pop_back on an empty vector is undefined.
    hasValues_.pop_back();
    return *this;
}

// The string in quotes, escaped in place: no text of its own to make and drop.
void JsonWriter::Quoted(const char* text, size_t size)
{
    text_ += '"';
    AppendEscaped(text_, text, size, TEXT_JSON);
    text_ += '"';
}

JsonWriter& JsonWriter::Key(const char* name)
{
    BeforeValue();
    Quoted(name, strlen(name));
    text_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(const std::string& text)
{
    BeforeValue();
    Quoted(text.data(), text.size());
    return *this;
}

JsonWriter& JsonWriter::String(const char* text)
{
    // Null() calls BeforeValue itself; a call here as well would put in a stray comma.
    if (text == nullptr) {
        return Null();
    }
    BeforeValue();
    Quoted(text, strlen(text));
    return *this;
}

JsonWriter& JsonWriter::Integer(int64_t number)
{
    BeforeValue();
    char digits[24];
    snprintf(digits, sizeof(digits), "%" PRId64, number);
    text_ += digits;
    return *this;
}

JsonWriter& JsonWriter::Real(double number)
{
    if (!isfinite(number)) {
        return Null();
    }
    BeforeValue();
    char digits[32];
    // 1234567 comes out as 1.23457e+06, an exponent form that JSON allows.
    snprintf(digits, sizeof(digits), "%.6g", number);
    text_ += digits;
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value)
{
    BeforeValue();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null()
{
    BeforeValue();
    text_ += "null";
    return *this;
}

void JsonWriter::PrintLine(FILE* out)
{
    fprintf(out, "%s\n", text_.c_str());
    text_.clear();
    hasValues_.clear();
    afterKey_ = false;
}

void JsonWriter::Flush(FILE* out, size_t keep)
{
    // Only the text is dropped: hasValues_ and afterKey_ stay, so the next value still gets its
    // comma. With `keep` 0, any text at all is written.
    if (text_.size() > keep) {
        fwrite(text_.data(), 1, text_.size(), out);
        text_.clear();
    }
}
