// Column widths are measured in bytes: the cells are ASCII or already escaped.
#include "TextTable.h"

#include <algorithm>
#include <utility>

// The parameter hides the member of the same name and has been moved from, so the body must say
// this->headings. A leading '>' asks for right alignment and is removed here, before widths are
// measured.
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
    // Short rows gain empty cells and surplus cells are dropped: Print() indexes widths and
    // rightAligned by cell and relies on this.
    cells.resize(headings.size());
    rows.push_back(std::move(cells));
}

void TextTable::Print(FILE* out) const
{
    std::vector<size_t> widths;
    for (const std::string& heading : headings) {
        widths.push_back(heading.size());
    }
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    auto printRow = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i) {
            const std::string padding(widths[i] - cells[i].size(), ' ');
            const bool last = i + 1 == cells.size();
            line += rightAligned[i] ? padding + cells[i] : cells[i] + (last ? "" : padding);
            if (!last) {
                line += "  ";
            }
        }
        // Empty last cells leave spaces behind. For a blank line npos + 1 is 0, so all of it is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        fprintf(out, "%s\n", line.c_str());
    };
    printRow(headings);
    for (const auto& row : rows) {
        printRow(row);
    }
}
