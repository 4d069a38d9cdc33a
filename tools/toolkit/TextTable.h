// Plain-text tables for standard output: a header row and aligned columns.
#ifndef TOOLS_TOOLKIT_TEXTTABLE_H
#define TOOLS_TOOLKIT_TEXTTABLE_H

#include <stdio.h>

#include <string>
#include <vector>

class TextTable {
public:
    // One heading per column; a heading that starts with '>' right-aligns its column (the '>' is
    // not shown).
    explicit TextTable(std::vector<std::string> headings);

    void AddRow(std::vector<std::string> cells);

    // Columns two spaces apart; no line ends in blanks.
    void Print(FILE* out) const;

private:
    std::vector<std::string> headings;
    std::vector<bool> rightAligned;
    std::vector<std::vector<std::string>> rows;
};

#endif
