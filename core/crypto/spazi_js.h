#pragma once

#include <string_view>

namespace tovrin {

// White space as the page's scripts see it (the \s class and trim()): ASCII blanks and line
// ends, NBSP, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
// Stored texts were trimmed by that rule, so the native side must use the same one.
bool spazioJs(char32_t c) noexcept;

// The text without leading and trailing white space of the rule above (valid UTF-8 in).
std::string_view rifilaJs(std::string_view testo) noexcept;

}  // namespace tovrin
