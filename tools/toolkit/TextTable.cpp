// Column widths are measured in characters: the cells are escaped text, ASCII or valid UTF-8.
#include "tools/toolkit/TextTable.h"

#include <algorithm>
#include <utility>

namespace {

// Characters of valid UTF-8 text: every byte but the continuation bytes.
size_t Width(const std::string& text)
{
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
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
