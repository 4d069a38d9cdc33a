// Text read a line of words at a time, as connection tables and play scripts are written: lines
// end at '\n', words are parted by blanks, and blank lines and lines whose first word starts
// with '#' hold nothing.
#ifndef HOST_CORE_WORDLINES_H
#define HOST_CORE_WORDLINES_H

#include <stddef.h>

#include <string>
#include <vector>

// Space, tab, carriage return, vertical tab or form feed: what parts words.
bool IsBlank(char c);

class WordLines {
public:
    // Reads the `length` bytes at `text` (none when `text` is null); it is not copied.
    WordLines(const char* text, size_t length);

    // Moves to the next line that holds words or a NUL byte; false past the last line.
    bool Next();
    // The line's number, from 1.
    int Number() const { return number_; }
    // A NUL would end the line early for any reader of C strings: such a line is to be refused
    // whole, and its words are not read.
    bool HoldsNul() const { return holdsNul_; }
    const std::vector<std::string>& Words() const { return words_; }

private:
    const char* text_;
    size_t length_;
    size_t start_ = 0;
    int number_ = 0;
    bool holdsNul_ = false;
    std::vector<std::string> words_;
};

#endif
