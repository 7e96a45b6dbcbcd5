/*
 * Matches names loosely: fold_name keeps only lower-cased ASCII letters and digits, and
 * closest_names ranks candidates first by folded containment, then by folded edit distance. The
 * returned string_views point into the caller's candidates, so those must outlive the result.
 */
#include "support/name_match.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace corvane {

std::string fold_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    // Compares plain char ranges, so bytes of non-ASCII characters are dropped, and a name made
    // only of punctuation folds to empty.
    for (char c : name) {
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
    }
    return out;
}

namespace {

// Optimal string alignment distance: the edits above, each character edited at most once.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // before, last and row hold rows i-2, i-1 and i, because the transposition test looks two rows
    // back.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    std::iota(last.begin(), last.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
            // Swapping two neighbours counts as one edit: "ab" to "ba" costs 1, not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // Rotates the rows so last holds the finished row; with an empty a, last is still the
        // initial 0..b.size().
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

}  // namespace

std::vector<std::string_view> closest_names(std::string_view query, const std::vector<std::string_view>& candidates,
                                            std::size_t count) {
    const std::string folded = fold_name(query);
    // (not contained, distance or length, position)
    std::vector<std::tuple<bool, std::size_t, std::size_t>> ranked;
    ranked.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string name = fold_name(candidates[i]);
        // An empty folded query contains nothing, so every candidate falls back to edit distance,
        // which then equals its folded length.
        const bool contained = !folded.empty() && name.find(folded) != std::string::npos;
        // Tuples sort ascending: contained (false) first, then length or distance, then index,
        // which keeps ties in input order. For the query "co", "Co-60" (contained, length 4) comes
        // before "Cs" (distance 1).
        ranked.emplace_back(!contained, contained ? name.size() : edit_distance(folded, name), i);
    }
    // Clamped so the partial_sort midpoint never passes end.
    count = std::min(count, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count), ranked.end());
    std::vector<std::string_view> out;
    for (std::size_t k = 0; k < count; ++k) out.push_back(candidates[std::get<2>(ranked[k])]);
    return out;
}

}  // namespace corvane
