/*
 * Finds the known word nearest to a mistyped one, for "did you mean" messages. Words are compared
 * after `normalised` lower-cases them and drops blanks, hyphens and underscores. `editDistance`
 * counts edits, with a swap of two neighbours counting as one; `closestWord` takes the nearest
 * candidate within a limit set by the word's length, or else the only candidate the word begins;
 * `didYouMean` wraps that in message text.
 */
#include "suggestion.h"

#include <algorithm>
#include <cctype>

namespace fxtools {

std::string normalised(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        if (c != ' ' && c != '-' && c != '_') out.push_back(static_cast<char>(std::tolower(c)));
    return out;
}

size_t editDistance(const std::string& first, const std::string& second) {
    const std::string a = normalised(first), b = normalised(second);
    // Three rows of the optimal-string-alignment table.
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
            // A swap of two neighbours costs one edit: "ab" against "ba" gives 1, not the 2 of two
            // substitutions.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // The swaps move row i - 1 into `before` and the new row into `previous`, and leave the
        // oldest row in `row` to be overwritten.
        before.swap(previous);
        previous.swap(row);
    }
    // When `a` is empty the loop never runs and this is the first row's last entry, `b.size()`.
    return previous[b.size()];
}

std::string closestWord(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string typed = normalised(word);
    if (typed.empty()) return "";
    std::string best;
    // An exclusive limit: for "tapine" (6 letters) it is max(1, 7 / 3) + 1 = 3, so up to 2 edits
    // are accepted. With strict `<`, the earliest candidate wins a tie.
    size_t bestDistance = std::max<size_t>(1, (typed.size() + 1) / 3) + 1;
    for (const std::string& candidate : candidates) {
        const size_t distance = editDistance(typed, candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    if (!best.empty()) return best;
    std::vector<std::string> starting;
    for (const std::string& candidate : candidates)
        if (typed.size() >= 2 && normalised(candidate).starts_with(typed)) starting.push_back(candidate);
    return starting.size() == 1 ? starting[0] : "";
}

std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string closest = closestWord(word, candidates);
    return closest.empty() ? "" : " (did you mean '" + closest + "'?)";
}

std::string joined(const std::vector<std::string>& words, const char* separator) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : separator) + w;
    return out;
}

} // namespace fxtools
