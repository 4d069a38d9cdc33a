// The nearest names by edits, for "did you mean" suggestions.
#include "host/core/NearestNames.h"

#include <algorithm>
#include <utility>

namespace {

// Edits (insertions, deletions, substitutions, swaps of neighbours) that turn `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string> NearestNames(const std::string& typed, const std::vector<std::string>& names, size_t most)
{
    // A name that `typed` begins is what was meant when it is the only one.
    std::vector<std::string> begun;
    for (const std::string& name : names) {
        if (name.size() > typed.size() && name.compare(0, typed.size(), typed) == 0 &&
            std::find(begun.begin(), begun.end(), name) == begun.end()) {
            begun.push_back(name);
        }
    }
    if (begun.size() == 1) {
        return begun;
    }
    // Else the nearest in edits, within a third of the typed length, nearest first; names as near
    // as the last one kept would be a guess, so a tie at the cut leaves them all out.
    const size_t limit = std::max<size_t>(1, typed.size() / 3);
    std::vector<std::pair<size_t, std::string>> near;
    for (const std::string& name : names) {
        const size_t distance = EditDistance(typed, name);
        const bool seen =
            std::any_of(near.begin(), near.end(), [&name](const auto& kept) { return kept.second == name; });
        if (distance <= limit && !seen) {
            near.emplace_back(distance, name);
        }
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t kept = std::min(most, near.size());
    while (kept > 0 && kept < near.size() && near[kept].first == near[kept - 1].first) {
        --kept;
    }
    std::vector<std::string> meant;
    for (size_t i = 0; i < kept; ++i) {
        meant.push_back(near[i].second);
    }
    return meant;
}
