// Column widths are measured in terminal columns: the cells are escaped text, ASCII or valid
// UTF-8, and a wide character (as in CJK names) takes two.
#include "tools/toolkit/TextTable.h"

#include <wchar.h>

#include <algorithm>
#include <utility>

namespace {

// Columns of valid UTF-8 text in the locale's character set: one a byte for ASCII, which is
// nearly every cell; else as wcwidth says for each character when the locale reads it, and one a
// character when it does not.
size_t Width(std::string_view text)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) {
        return text.size();
    }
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

}  // namespace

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
    line.clear();
    const size_t count = std::min(cellCount, widths.size());
    for (size_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        // The last column is padded only when it is right-aligned.
        const size_t width = last && !rightAligned[i] ? widths[i] : Width(cells[i]);
        const size_t padding = widths[i] > width ? widths[i] - width : 0;
        if (rightAligned[i]) {
            line.append(padding, ' ');
        }
        line += cells[i];
        if (!rightAligned[i] && !last) {
            line.append(padding, ' ');
        }
        if (!last) {
            line += "  ";
        }
    }
    line.erase(line.find_last_not_of(' ') + 1);
    line += '\n';
    fwrite(line.data(), 1, line.size(), out);
}

void TextTable::Print(FILE* out) const
{
    PrintHeading(out);
    for (const auto& row : rows) {
        PrintRow(out, row);
    }
}
