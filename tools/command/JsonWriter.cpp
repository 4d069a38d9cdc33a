// JSON text by hand: the documents are small and their shape fixed by each command.
#include "tools/command/JsonWriter.h"

#include <inttypes.h>
#include <math.h>

#include "host/core/TextEscape.h"

void JsonWriter::BeforeValue()
{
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
    BeforeValue();
    text_ += bracket;
    hasValues_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::Close(char bracket)
{
    text_ += bracket;
    hasValues_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(const char* name)
{
    BeforeValue();
    text_ += JsonString(name);
    text_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(const std::string& text)
{
    BeforeValue();
    text_ += JsonString(text);
    return *this;
}

JsonWriter& JsonWriter::String(const char* text) { return text != nullptr ? String(std::string(text)) : Null(); }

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
