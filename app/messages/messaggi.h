#pragma once

// The interface's texts in Italian or English. Every text is written in Italian where it is
// shown, and that text is its own key in the catalogue (assets/catalogo.json).
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tovrin {

// "it" or "en"; anything else raises std::invalid_argument and changes nothing. Safe to call
// while other threads look texts up: each lookup sees one language or the other.
void impostaLingua(std::string_view lingua);
// "it" (the start) or "en".
std::string_view linguaAttuale();

// The text in the current language, braces and all: the English text when English is chosen
// and the catalogue has one, else the Italian text itself.
std::string traduci(std::string_view italiano);

// The same with every "{n}" replaced by argument n, in one pass (an argument that reads "{1}"
// stays as it is); an argument that is missing or empty (nullopt) gives "". An empty list
// counts as no arguments at all.
std::string traduciCon(std::string_view italiano,
                       std::span<const std::optional<std::string>> argomenti);

namespace dettaglio {

// Characters and truth values are not counts: they would print as numbers.
template <typename A>
inline constexpr bool kNonConteggio =
    std::is_same_v<A, bool> || std::is_same_v<A, char> || std::is_same_v<A, char8_t> ||
    std::is_same_v<A, char16_t> || std::is_same_v<A, char32_t> || std::is_same_v<A, wchar_t>;

template <typename A>
concept ArgomentoSemplice = std::convertible_to<const A&, std::string_view> ||
    (std::integral<A> && !kNonConteggio<A>);

template <typename A>
inline constexpr bool kOpzionale = false;
template <ArgomentoSemplice T>
inline constexpr bool kOpzionale<std::optional<T>> = true;

template <typename A>
std::optional<std::string> testoArgomento(const A& a) {
    if constexpr (kOpzionale<A>) {
        if (!a) return std::nullopt;
        return testoArgomento(*a);
    } else if constexpr (std::integral<A>) {
        return std::to_string(a);
    } else {
        return std::string(std::string_view(a));
    }
}

}  // namespace dettaglio

// An argument: a text, an integer, or an optional one of those.
template <typename A>
concept ArgomentoMessaggio = dettaglio::ArgomentoSemplice<A> || dettaglio::kOpzionale<A>;

// traduci("Non riuscito: {0}", errore.what()), traduci("Ancora debole ({0} bit): {1}", 40, x)
template <ArgomentoMessaggio P, ArgomentoMessaggio... A>
std::string traduci(std::string_view italiano, const P& primo, const A&... altri) {
    const std::optional<std::string> testi[] = {dettaglio::testoArgomento(primo),
                                                dettaglio::testoArgomento(altri)...};
    return traduciCon(italiano, testi);
}

// The singular text when n is exactly 1, else the plural one (0 included), looked up with n as
// its only argument.
std::string plurale(std::int64_t n, std::string_view singolare, std::string_view plurale);

}  // namespace tovrin
