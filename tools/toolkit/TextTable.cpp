// Column widths are measured in terminal columns: the cells are escaped text, ASCII or valid
// UTF-8, and a wide character (as in CJK names) takes two.
#include "tools/toolkit/TextTable.h"

#include <wchar.h>

#include <algorithm>
#include <utility>

namespace {

// Columns of valid UTF-8 text in the locale's character set: as wcwidth says for each character
// when the locale reads it, else one a character.
size_t Width(const std::string& text)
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

}  // namespace

TextTable::TextTable(std::vector<std::string> headings) : headings(std::move(headings))
{
    for (std::string& heading : this->headings) {
        const bool right = !heading.empty() && heading[0] == '>';
        rightAligned.push_back(right);
        if (right) {
            heading.erase(0, 1);
        }
    }
}

void TextTable::AddRow(std::vector<std::string> cells)
{
    cells.resize(headings.size());
    rows.push_back(std::move(cells));
}

void TextTable::Print(FILE* out) const
{
    std::vector<size_t> widths;
    for (const std::string& heading : headings) {
        widths.push_back(Width(heading));
    }
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], Width(row[i]));
        }
    }
    auto printRow = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i) {
            const std::string padding(widths[i] - Width(cells[i]), ' ');
            const bool last = i + 1 == cells.size();
            line += rightAligned[i] ? padding + cells[i] : cells[i] + (last ? "" : padding);
            if (!last) {
                line += "  ";
            }
        }
        line.erase(line.find_last_not_of(' ') + 1);
        fprintf(out, "%s\n", line.c_str());
    };
    printRow(headings);
    for (const auto& row : rows) {
        printRow(row);
    }
}
