// Splitting text into lines and the lines into words.
#include "host/core/WordLines.h"

#include <string.h>

// Walks a borrowed text buffer one line at a time, splitting each line into words and passing over
// lines with nothing to read. The words are copies, replaced by the next call of Next.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

WordLines::WordLines(const char* text, size_t length) : text_(text), length_(text ? length : 0) {}

bool WordLines::Next()
{
    while (start_ < length_) {
        const char* line = text_ + start_;
        const void* newline = memchr(line, '\n', length_ - start_);
        const size_t size = newline ? static_cast<size_t>(static_cast<const char*>(newline) - line) : length_ - start_;
        // Steps over the newline too. An unterminated last line "abc" at offset 0 moves start_ to
        // 4, past length_ 3, which ends the loop.
        start_ += size + 1;
        // Skipped lines count as well, so the number fits the source text.
        ++number_;
        words_.clear();
        holdsNul_ = memchr(line, '\0', size) != nullptr;
        if (holdsNul_) return true;
        for (size_t i = 0; i < size;) {
            while (i < size && IsBlank(line[i])) ++i;
            const size_t begin = i;
            while (i < size && !IsBlank(line[i])) ++i;
            if (i > begin) words_.emplace_back(line + begin, i - begin);
        }
        if (!words_.empty() && words_[0][0] != '#') return true;
    }
    return false;
}
