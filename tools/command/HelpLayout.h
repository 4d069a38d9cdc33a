// How help text is laid out for a terminal of a given width: paragraphs filled to the width, and
// the two-column lists of options and commands with their second column wrapped under itself.
// The layout is also what the manual pages are made from, so it keeps to the shapes a man-page
// maker recognises: a heading is a line that ends with ':', a list row starts with two spaces.
#ifndef TOOLS_COMMAND_HELPLAYOUT_H
#define TOOLS_COMMAND_HELPLAYOUT_H

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

// The width to lay help out to: standard output's terminal's, 80 when it is no terminal.
size_t HelpWidth();

// `text` filled to `width` columns. Lines that start at column 0 are joined into paragraphs
// (blank lines end them) and filled again; an indented line is kept a line of its own, and when
// it is too long it goes on under its own text: under what follows its first gap of two or more
// spaces, as in "  wait MS    let MS milliseconds pass", else under its own first word.
std::string FillText(const std::string& text, size_t width);

// Rows of two columns, indented by two spaces, the second column wrapped under itself. A first
// column too wide to leave room puts its row's text on the next line, where the column starts.
std::string ColumnText(const std::vector<std::pair<std::string, std::string>>& rows, size_t width);

#endif
