// Column widths are measured in terminal columns: the cells are escaped text, ASCII or valid
// UTF-8, and a wide character (as in CJK names) takes two.
#include "tools/toolkit/TextTable.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <utility>

// Columns of valid UTF-8 text in the locale's character set: one a byte for ASCII, which is
// nearly every cell; else as wcwidth says for each character when the locale reads it, and one a
// character when it does not.
size_t TextTable::Width(std::string_view text)
{
    // Eight bytes at a time: a long table measures every cell.
    const uint64_t HIGH_BITS = 0x8080808080808080u;
    uint64_t high = 0;
    size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        uint64_t word;
        memcpy(&word, text.data() + at, 8);
        high |= word;
    }
    for (; at < text.size(); ++at) {
        high |= static_cast<unsigned char>(text[at]);
    }
    if ((high & HIGH_BITS) == 0) {
        return text.size();
    }
    return MeasuredWidth(text);
}

size_t TextTable::MeasuredWidth(std::string_view text)
{
    size_t width = 0;
    mbstate_t state = mbstate_t();
    for (size_t at = 0; at < text.size();) {
        wchar_t character = 0;
        const size_t length = mbrtowc(&character, text.data() + at, text.size() - at, &state);
        if (length == 0 || length > text.size() - at) {
            // Not a character of the locale: one column for a byte that starts one in UTF-8.
            state = mbstate_t();
            width += (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 ? 1 : 0;
            ++at;
            continue;
        }
        width += static_cast<size_t>(std::max(0, wcwidth(character)));
        at += length;
    }
    return width;
}

TextTable::TextTable(std::vector<std::string> headings) : headings(std::move(headings))
{
    for (std::string& heading : this->headings) {
        const bool right = !heading.empty() && heading[0] == '>';
        rightAligned.push_back(right);
        if (right) {
            heading.erase(0, 1);
        }
        widths.push_back(Width(heading));
    }
}

void TextTable::Fit(const std::string_view* cells, size_t count)
{
    for (size_t i = 0; i < count && i < widths.size(); ++i) {
        widths[i] = std::max(widths[i], Width(cells[i]));
    }
}

void TextTable::FitWidths(const size_t* cellWidths, size_t count)
{
    for (size_t i = 0; i < count && i < widths.size(); ++i) {
        widths[i] = std::max(widths[i], cellWidths[i]);
    }
}

void TextTable::Fit(const std::vector<std::string>& cells)
{
    for (size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
        widths[i] = std::max(widths[i], Width(cells[i]));
    }
}

void TextTable::AddRow(std::vector<std::string> cells)
{
    cells.resize(headings.size());
    Fit(cells);
    rows.push_back(std::move(cells));
}

void TextTable::PrintRow(FILE* out, const std::vector<std::string>& cells) const
{
    std::vector<std::string_view> views(cells.begin(), cells.end());
    PrintRow(out, views.data(), views.size());
}

void TextTable::PrintRow(FILE* out, const std::string_view* cells, size_t cellCount) const
{
    const size_t count = std::min(cellCount, widths.size());
    cellWidths.resize(count);
    for (size_t i = 0; i < count; ++i) {
        cellWidths[i] = Width(cells[i]);
    }
    line.clear();
    AppendRow(line, cells, cellWidths.data(), count);
    fwrite(line.data(), 1, line.size(), out);
}

void TextTable::AppendRow(std::string& out, const std::string_view* cells, const size_t* cellWidths,
                          size_t cellCount) const
{
    // The row is laid out in blanks first and each cell copied to its place: a long table has
    // one row per entry, and appending its pieces one by one costs several times as much.
    const size_t count = std::min(cellCount, widths.size());
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        length += std::max(widths[i], cellWidths[i]) - cellWidths[i] + cells[i].size() + 2;
    }
    const size_t start = out.size();
    out.append(length, ' ');
    char* at = &out[start];
    for (size_t i = 0; i < count; ++i) {
        const size_t padding = std::max(widths[i], cellWidths[i]) - cellWidths[i];
        at += rightAligned[i] ? padding : 0;
        memcpy(at, cells[i].data(), cells[i].size());
        at += cells[i].size() + (rightAligned[i] ? 0 : padding) + 2;
    }
    // No line ends in blanks: the last column's padding and separator, a blank last cell.
    size_t end = out.size();
    while (end > start && out[end - 1] == ' ') {
        --end;
    }
    out.resize(end);
    out += '\n';
}

void TextTable::Print(FILE* out) const
{
    PrintHeading(out);
    for (const auto& row : rows) {
        PrintRow(out, row);
    }
}
