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
    // in one pass over its rows and printed with PrintRow or AppendRow in a second. FitWidths
    // takes the cells' widths as their maker knows them.
    void Fit(const std::vector<std::string>& cells);
    void Fit(const std::string_view* cells, size_t count);
    void FitWidths(const size_t* cellWidths, size_t count);

    // Terminal columns that `text` takes: its bytes when it is ASCII.
    static size_t Width(std::string_view text);

    // Fits and keeps a row, for Print.
    void AddRow(std::vector<std::string> cells);

    // The header row, then the rows kept. Columns two spaces apart; no line ends in blanks.
    void Print(FILE* out) const;
    void PrintHeading(FILE* out) const { PrintRow(out, headings); }
    size_t Columns() const { return headings.size(); }
    // One row, in the widths fitted so far.
    void PrintRow(FILE* out, const std::vector<std::string>& cells) const;
    void PrintRow(FILE* out, const std::string_view* cells, size_t count) const;
    // One row, with its newline, added to the end of `out`, the cells' widths measured already
    // (by Fit or Width): a long table is written a block of rows at a time.
    void AppendRow(std::string& out, const std::string_view* cells, const size_t* cellWidths, size_t count) const;

private:
    // Width of text that is not all ASCII.
    static size_t MeasuredWidth(std::string_view text);

    std::vector<std::string> headings;
    std::vector<char> rightAligned;  // read once a cell: not packed in bits
    std::vector<size_t> widths;
    std::vector<std::vector<std::string>> rows;
    mutable std::string line;                // the row being printed, kept for its capacity
    mutable std::vector<size_t> cellWidths;  // and its cells' widths
};

#endif
