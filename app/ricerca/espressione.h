#pragma once

#include <unicode/uversion.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

U_NAMESPACE_BEGIN
class RegexPattern;
class RegexMatcher;
U_NAMESPACE_END

namespace tovrin {

// A regular expression typed in the search: /pattern/flags compiled as the page's scripts
// compile a literal. The flags given, or "i" when none; always Unicode; "g" and "y" dropped (a
// search tests, it does not iterate). So /Abc/u tells capitals apart and /abc/ does not.
//
// Typing must never freeze: one test stops after a few milliseconds of the engine's steps or
// when its backtracking needs too much memory, and all the tests of one search together get a
// fixed budget. An expression stopped either way counts as not matching from then on until
// the next search run, and says so (interrotta()).
//
// Not shareable between threads: it keeps one matcher and its running time.
class Espressione {
  public:
    // Per test, in the engine's steps (a few hundred microseconds each here).
    static constexpr int kPassiPerProva = 20;
    // Memory for backtracking, per test.
    static constexpr int kByteStack = 1 << 20;
    // All the tests of one search run together.
    static constexpr std::chrono::milliseconds kBudget{250};

    // The compiled expression, or the text of the error: the literal as typed, ": " and the
    // engine's error name.
    static std::variant<std::shared_ptr<Espressione>, std::string> compila(
        std::string_view sorgente, std::string_view flag);

    ~Espressione();
    Espressione(const Espressione&) = delete;
    Espressione& operator=(const Espressione&) = delete;

    // "/pattern/flags", as typed.
    const std::string& letterale() const noexcept { return letterale_; }

    // Whether it matches somewhere in the text. The UTF-16 form is read in place, so a secret
    // converted into guarded memory is not copied.
    bool trova(std::u16string_view testo);
    bool trova(std::string_view utf8);
    // Whether it matches within one of the parts (offset, length) of the text, each read as a
    // text of its own: anchors hold at its ends and nothing outside it is seen. One call for
    // all the values of a header.
    bool trovaInParti(std::u16string_view testo,
                      std::span<const std::pair<std::size_t, std::size_t>> parti);
    // The same, writing into `dove` the places in `parti` of the first parts it matches
    // within, at most dove.size() of them, in order; answers how many.
    std::size_t partiTrovate(std::u16string_view testo,
                             std::span<const std::pair<std::size_t, std::size_t>> parti,
                             std::span<std::size_t> dove);

    bool interrotta() const noexcept { return interrotta_; }
    // A new search run: a fresh budget, and a stopped expression is tried again.
    void nuovaCorsa() noexcept;

  private:
    Espressione(std::string letterale, std::unique_ptr<icu::RegexPattern> modello,
                std::unique_ptr<icu::RegexMatcher> prova);

    std::string letterale_;
    std::unique_ptr<icu::RegexPattern> modello_;
    std::unique_ptr<icu::RegexMatcher> prova_;
    std::chrono::steady_clock::duration speso_{};
    bool interrotta_ = false;
};

}  // namespace tovrin
