#pragma once
// Regular-expression extraction: POSIX extended syntax, leftmost-longest,
// case-sensitive; "." and negated brackets match line feeds and NUL, "^" and
// "$" match only at the ends of the subject.

#include <string>
#include <string_view>
#include <vector>

namespace KoL {

// Every non-overlapping match, left to right; each as the texts of its
// capture groups (not the whole match), a group that took no part being empty.
// A pattern that does not compile fails with an InternalError.
std::vector<std::vector<std::string>> matchGroups(std::string_view pattern, std::string_view subject);

}  // namespace KoL
