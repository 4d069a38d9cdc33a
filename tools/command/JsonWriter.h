// Builds the JSON documents of the commands' --json output: objects and arrays written in order,
// with the commas put in for the caller, every text escaped by the one text escaper.
#ifndef TOOLS_JSONWRITER_H
#define TOOLS_JSONWRITER_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

class JsonWriter {
public:
    JsonWriter& BeginObject() { return Open('{'); }
    JsonWriter& EndObject() { return Close('}'); }
    JsonWriter& BeginArray() { return Open('['); }
    JsonWriter& EndArray() { return Close(']'); }

    // The name of the next member of the object being written.
    JsonWriter& Key(const char* name);

    JsonWriter& String(const std::string& text);
    // A text that may be missing: null when `text` is null.
    JsonWriter& String(const char* text);
    JsonWriter& Integer(int64_t number);
    JsonWriter& Real(double number);  // with 6 significant digits; null when not finite
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    // The document so far; complete once every object and array is ended.
    const std::string& Text() const { return text_; }

    // Writes the document and a newline to `out` (one JSON object per line), and starts anew.
    void PrintLine(FILE* out);

    // Writes what is written so far to `out` and forgets it, the document going on: a long
    // document goes out as it is made, not kept whole. At most every `keep` bytes.
    void Flush(FILE* out, size_t keep = 0);

private:
    JsonWriter& Open(char bracket);
    JsonWriter& Close(char bracket);
    // The comma before a value, unless it is the first in its container or follows its key.
    void BeforeValue();
    void Quoted(const char* text, size_t size);

    std::string text_;
    std::vector<bool> hasValues_;  // per open container
    bool afterKey_ = false;
};

#endif
