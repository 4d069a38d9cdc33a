// Filling help text to a width.
#include "tools/command/HelpLayout.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace {

const size_t DEFAULT_WIDTH = 80;
const size_t NARROWEST = 40;         // below it, text is laid out as for 40 columns
const size_t FIRST_COLUMN_MAX = 30;  // wider first columns put their text on the next line
const size_t FIRST_COLUMN_INDENT = 2;
const size_t COLUMN_GAP = 2;

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// `words` filled into lines of at most `width` columns, each after `indent` spaces; the first
// line goes on from `firstColumn`, where something is already written. A word longer than a line
// has a line of its own rather than being broken.
std::string Fill(const std::vector<std::string>& words, size_t indent, size_t firstColumn, size_t width)
{
    std::string out;
    size_t column = firstColumn;
    bool lineStarted = false;
    for (const std::string& word : words) {
        if (lineStarted && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineStarted = false;
        }
        if (lineStarted) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineStarted = true;
    }
    return out + "\n";
}

// An indented line kept as a line of its own, wrapped when it does not fit: what comes before
// the first gap of two or more spaces stays as written, aligned as it was, and the rest goes on
// under the text after the gap; without such a gap (or one too far right), under its own start.
std::string FillIndentedLine(const std::string& line, size_t width)
{
    if (line.size() <= width) {
        return line + "\n";
    }
    const size_t start = line.find_first_not_of(' ');
    size_t head = start;
    size_t indent = start;
    const size_t gap = line.find("  ", start);
    const size_t text = gap != std::string::npos ? line.find_first_not_of(' ', gap) : std::string::npos;
    if (text != std::string::npos && text <= width / 2) {
        head = text;
        indent = text;
    }
    return line.substr(0, head) + Fill(Words(line.substr(head)), indent, head, width);
}

}  // namespace

size_t HelpWidth()
{
    struct winsize size = {};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return std::max<size_t>(size.ws_col, NARROWEST);
    }
    return DEFAULT_WIDTH;
}

std::string FillText(const std::string& text, size_t width)
{
    width = std::max(width, NARROWEST);
    std::string out;
    std::string paragraph;
    auto endParagraph = [&] {
        if (!paragraph.empty()) out += Fill(Words(paragraph), 0, 0, width);
        paragraph.clear();
    };
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(' ') == std::string::npos) {
            endParagraph();
            out += "\n";
        } else if (line[0] == ' ') {
            endParagraph();
            out += FillIndentedLine(line, width);
        } else {
            paragraph += (paragraph.empty() ? "" : " ") + line;
            // A heading or the lead-in of a list ends its line.
            if (line.back() == ':') endParagraph();
        }
    }
    endParagraph();
    return out;
}

std::string ColumnText(const std::vector<std::pair<std::string, std::string>>& rows, size_t width)
{
    width = std::max(width, NARROWEST);
    size_t first = 0;
    for (const auto& row : rows) {
        if (row.first.size() <= FIRST_COLUMN_MAX) first = std::max(first, row.first.size());
    }
    const size_t textColumn = FIRST_COLUMN_INDENT + first + COLUMN_GAP;
    std::string out;
    for (const auto& row : rows) {
        std::string line = std::string(FIRST_COLUMN_INDENT, ' ') + row.first;
        if (row.second.empty()) {
            out += line + "\n";
            continue;
        }
        if (line.size() + COLUMN_GAP > textColumn) {
            out += line + "\n";
            line.clear();
        }
        line += std::string(textColumn - line.size(), ' ');
        out += line + Fill(Words(row.second), textColumn, textColumn, width);
    }
    return out;
}
