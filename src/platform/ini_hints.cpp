// The hints a reader of a settings file is given: the key it meant, the
// section written in other capitals.
#include "platform/ini.h"

#include <algorithm>
#include <vector>

namespace ini {

namespace {

// Edits (a letter put in, left out or changed) from one word to the other.
size_t edits_between(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::optional<std::pair<std::string, int>> nearest_key(const Section& section, std::string_view key,
                                                       const std::set<std::string, std::less<>>& passed_over) {
    std::optional<std::pair<std::string, int>> best;
    size_t best_edits = std::max<size_t>(2, key.size() / 4) + 1;
    const std::string folded = fold_key(key);
    for (const auto& [name, line] : section.lines) {
        if (name == folded || passed_over.count(name)) continue;
        // "loginid1" for "id1": the key itself, with a word before or after it.
        const bool around = name.find(folded) != std::string::npos;
        const size_t e = around ? 1 : edits_between(folded, name);
        if (e < best_edits) {
            best_edits = e;
            best = std::make_pair(name, line);
        }
    }
    return best;
}

std::optional<std::string> section_differing_in_case(const Document& doc, std::string_view name) {
    for (const auto& [written, section] : doc.sections)
        if (written != name && fold_key(written) == fold_key(name)) return written;
    return std::nullopt;
}

}  // namespace ini
