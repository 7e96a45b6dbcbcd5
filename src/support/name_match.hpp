// Finding a table's names as people write them: a folded form that ignores case and punctuation,
// and the closest names to a name that matches none (for the error that suggests them).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Lower-case letters and digits of `name`, everything else dropped: "Concrete, Ordinary (NIST)"
// -> "concreteordinarynist", "Co-60" -> "co60".
std::string fold_name(std::string_view name);

// Up to `count` of `candidates` closest to `query`, best first: candidates whose folded form
// contains the folded query (shortest first), then by edit distance between the folded forms
// (insertions, deletions, substitutions and transpositions of neighbours); ties keep the
// candidates' order.
std::vector<std::string_view> closest_names(std::string_view query, const std::vector<std::string_view>& candidates,
                                            std::size_t count);

}  // namespace corvane
