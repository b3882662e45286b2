/*
 * Finds numbered "{n}" placeholders and checks a catalogue text for faults. problemiCatalogo feeds
 * the raw text to the JSON SAX parser with a LetturaCatalogo, which follows nesting depth: depth 0
 * is the top level and depth 1 is inside the top object, where each key and its English text are
 * checked. Each fault is pushed as one message line. A parse error ends the reading. Placeholder
 * lists are compared as sequences of digit strings, so both count and order matter.
 */
#include "app/messages/catalogo.h"

#include <nlohmann/json.hpp>
#include <set>

namespace tovrin {

// Tries each "{" from `da`. It needs at least one digit followed directly by "}". For "{{2}}" the
// brace at 0 is followed by "{" and is skipped; the brace at 1 gives inizio 1, lunghezza 3, cifre
// "2".
std::optional<Segnaposto> prossimoSegnaposto(std::string_view testo, std::size_t da) {
    for (auto i = testo.find('{', da); i != std::string_view::npos; i = testo.find('{', i + 1)) {
        std::size_t j = i + 1;
        while (j < testo.size() && testo[j] >= '0' && testo[j] <= '9')
            ++j;
        if (j > i + 1 && j < testo.size() && testo[j] == '}')
            return Segnaposto{i, j + 1 - i, testo.substr(i + 1, j - i - 1)};
    }
    return std::nullopt;
}

namespace {

// Resumes one past each placeholder's "{". The digits are kept as text, so "{0}" and "{00}"
// differ.
std::vector<std::string_view> segnaposto(std::string_view testo) {
    std::vector<std::string_view> cifre;
    for (auto s = prossimoSegnaposto(testo); s; s = prossimoSegnaposto(testo, s->inizio + 1))
        cifre.push_back(s->cifre);
    return cifre;
}

std::string citato(std::string_view testo) {
    return "«" + std::string(testo) + "»";
}

// Reads the raw text event by event, so that a key written twice is seen.
class LetturaCatalogo : public nlohmann::json_sax<nlohmann::json> {
  public:
    // Faults go into the caller's vector, which must outlive this reader.
    explicit LetturaCatalogo(std::vector<std::string>& problemi) : problemi_(problemi) {}

    bool null() override { return valore("null"); }
    bool boolean(bool) override { return valore("un booleano"); }
    bool number_integer(number_integer_t) override { return valore("un numero"); }
    bool number_unsigned(number_unsigned_t) override { return valore("un numero"); }
    bool number_float(number_float_t, const string_t&) override { return valore("un numero"); }
    bool binary(binary_t&) override { return valore("dati binari"); }
    // valore runs before apri, so the array is judged at the depth where it sits.
    bool start_array(std::size_t) override {
        valore("un array");
        return apri();
    }
    bool end_array() override { return chiudi(); }
    bool start_object(std::size_t) override {
        // At depth 0 an object is the expected catalogue, so only an object inside it (depth 1) is
        // a fault.
        if (profondita_ == 1) valore("un oggetto");
        return apri();
    }
    bool end_object() override { return chiudi(); }

    bool key(string_t& k) override {
        if (profondita_ != 1) return true;
        chiave_ = k;
        if (!viste_.insert(k).second) problemi_.push_back("chiave ripetuta: " + citato(k));
        if (k.empty()) problemi_.push_back("chiave vuota");
        if (k.find_first_of("\r\n") != std::string::npos)
            problemi_.push_back("chiave su più righe: " + citato(k));
        return true;
    }

    // A string at depth 0 is the whole document. Strings deeper than 1 lie inside a value already
    // reported as an array or object.
    bool string(string_t& inglese) override {
        if (profondita_ == 0) return valore("una stringa");
        if (profondita_ != 1) return true;
        if (inglese.empty()) problemi_.push_back("testo inglese vuoto per " + citato(chiave_));
        if (inglese.find("«") != std::string::npos || inglese.find("»") != std::string::npos)
            problemi_.push_back("« » nel testo inglese di " + citato(chiave_));
        if (segnaposto(inglese) != segnaposto(chiave_))
            problemi_.push_back("segnaposto diversi tra " + citato(chiave_) + " e " +
                                citato(inglese));
        return true;
    }

    // Returning false stops the parse, so a text that is not JSON gives exactly one message.
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        problemi_.push_back(std::string("non è JSON: ") + e.what());
        return false;
    }

  private:
    // Values deeper than 1 say nothing: their container was already reported.
    bool valore(const char* che) {
        if (profondita_ == 0) problemi_.push_back(std::string("è ") + che + ", non un oggetto");
        if (profondita_ == 1)
            problemi_.push_back(std::string("il testo di ") + citato(chiave_) + " è " + che);
        return true;
    }
    bool apri() {
        ++profondita_;
        return true;
    }
    bool chiudi() {
        --profondita_;
        return true;
    }

    std::vector<std::string>& problemi_;
    // Keys seen so far in the top object, used to spot repeats.
    std::set<std::string, std::less<>> viste_;
    std::string chiave_;
    // Raised by each array or object start, lowered by each end.
    int profondita_ = 0;
};

}  // namespace

std::vector<std::string> problemiCatalogo(std::string_view testo) {
    std::vector<std::string> problemi;
    LetturaCatalogo lettura(problemi);
    nlohmann::json::sax_parse(testo, &lettura);
    return problemi;
}

}  // namespace tovrin
