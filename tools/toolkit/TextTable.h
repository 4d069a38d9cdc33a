// Plain-text tables for standard output: a header row and aligned columns, kept whole or printed a
// row at a time.
#ifndef TOOLS_TOOLKIT_TEXTTABLE_H
#define TOOLS_TOOLKIT_TEXTTABLE_H

#include <stddef.h>
#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

class TextTable {
public:
    // One heading per column; a heading that starts with '>' right-aligns its column (the '>' is
    // not shown).
    explicit TextTable(std::vector<std::string> headings);

    // Widens the columns to fit `cells` without keeping them: a table too long to keep is fitted
    // in one pass over its rows and printed with PrintRow in a second.
    void Fit(const std::vector<std::string>& cells);
    void Fit(const std::string_view* cells, size_t count);

    // Fits and keeps a row, for Print.
    void AddRow(std::vector<std::string> cells);

    // The header row, then the rows kept. Columns two spaces apart; no line ends in blanks.
    void Print(FILE* out) const;
    void PrintHeading(FILE* out) const { PrintRow(out, headings); }
    size_t Columns() const { return headings.size(); }
    // One row, in the widths fitted so far.
    void PrintRow(FILE* out, const std::vector<std::string>& cells) const;
    void PrintRow(FILE* out, const std::string_view* cells, size_t count) const;

private:
    std::vector<std::string> headings;
    std::vector<bool> rightAligned;
    std::vector<size_t> widths;
    std::vector<std::vector<std::string>> rows;
    mutable std::string line;  // the row being printed, kept for its capacity
};

#endif
