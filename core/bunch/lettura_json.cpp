#include "core/bunch/lettura_json.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/crypto/casuali.h"
#include "core/crypto/errore.h"

namespace tovrin {

using Json = nlohmann::ordered_json;
namespace od = simdjson::ondemand;

void jsonNonValido() {
    throw Errore("Testo JSON non valido.");
}

namespace {

// Texts up to this size are read with the thread's parser, kept between texts (its buffers
// grow to the largest text read); a larger one gets a parser of its own, freed after it.
constexpr std::size_t kTestoTenuto = 256 * 1024;

struct ParserDelFilo {
    od::parser parser;
    bool inUso = false;
};

ParserDelFilo& parserDelFilo() {
    thread_local ParserDelFilo p;
    return p;
}

// simdjson's copy of a string it unescaped, in its own buffer: wiped once taken, since a
// decrypted text may be a secret and the buffer outlives the reading.
void cancella(std::string_view copia) noexcept {
    if (!copia.empty()) sodium_memzero(const_cast<char*>(copia.data()), copia.size());
}

// A string's text. Without escapes it is the text between its quotes, taken where it stands
// (simdjson checked the encoding of the whole text, and that no string holds a control
// character, when it indexed it), instead of copied a byte at a time by simdjson's generic
// code; otherwise simdjson's unescaped copy (copia).
struct Stringa {
    std::string_view testo;
    bool copia = false;
};

Stringa stringa(od::value& v) {
    std::string_view t = v.raw_json_token();  // up to the next token: blanks may follow
    while (!t.empty() &&
           (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) {
        t.remove_suffix(1);
    }
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        const std::string_view dentro = t.substr(1, t.size() - 2);
        if (dentro.find('\\') == std::string_view::npos) {
            v.get_raw_json_string().value();  // read past it
            return {dentro, false};
        }
    }
    return {v.get_string().value(), true};
}

// A number as nlohmann's parser types it: unsigned when not negative, signed when negative,
// both when they fit in 64 bits; a floating-point number otherwise (integers beyond 64 bits
// too, which simdjson would refuse as integers).
Json numero(od::value& v) {
    if (v.get_number_type().value() != od::number_type::floating_point_number) {
        if (v.is_negative()) {
            std::int64_t i = 0;
            if (v.get_int64().get(i) == simdjson::SUCCESS) return Json(i);
        } else {
            std::uint64_t u = 0;
            if (v.get_uint64().get(u) == simdjson::SUCCESS) return Json(u);
        }
    }
    double d = 0;
    if (v.get_double().get(d) == simdjson::SUCCESS) return Json(d);
    // Out of range, malformed, or an exponent simdjson does not read: nlohmann decides. The
    // value stays unread, and the object or array it is in steps over it.
    Json n = Json::parse(v.raw_json_token(), nullptr, false);
    if (!n.is_number()) jsonNonValido();
    return n;
}

// A value that is neither an object nor an array.
Json scalare(od::value& v, od::json_type tipo) {
    switch (tipo) {
        case od::json_type::string: {
            const Stringa s = stringa(v);
            Json j(s.testo);
            if (s.copia) cancella(s.testo);
            return j;
        }
        case od::json_type::number:
            return numero(v);
        case od::json_type::boolean:
            return Json(v.get_bool().value());
        case od::json_type::null:
            if (!v.is_null().value()) jsonNonValido();
            return Json(nullptr);
        default:
            jsonNonValido();
    }
}

void controllaProfondita(std::size_t profondita) {
    if (profondita >= kProfonditaJson) jsonNonValido();
}

// An object's members as nlohmann joins them: a repeated key keeps its first place and takes
// the last value. Large objects (maps of many entries) find repeats through an index.
Json oggetto(std::vector<std::pair<std::string, Json>>& membri) {
    Json::object_t o;
    auto& coppie = static_cast<Json::object_t::Container&>(o);
    coppie.reserve(membri.size());
    std::unordered_map<std::string_view, std::size_t> indice;
    const bool grande = membri.size() > 16;
    for (auto& [k, v] : membri) {
        std::size_t dove = coppie.size();
        if (grande) {
            if (const auto it = indice.find(k); it != indice.end()) dove = it->second;
        } else {
            for (std::size_t i = 0; i < coppie.size(); ++i) {
                if (coppie[i].first == k) dove = i;
            }
        }
        if (dove < coppie.size()) {
            coppie[dove].second = std::move(v);
            continue;
        }
        coppie.emplace_back(std::move(k), std::move(v));
        if (grande) indice.emplace(coppie.back().first, dove);
    }
    return Json(std::move(o));
}

Json valore(od::value v, std::size_t profondita) {
    const od::json_type tipo = v.type().value();
    if (tipo == od::json_type::object) {
        controllaProfondita(profondita);
        std::vector<std::pair<std::string, Json>> membri;
        for (auto r : v.get_object()) {
            auto [k, figlio] = campoJson(r);
            std::string chiave(k);
            cancella(k);
            membri.emplace_back(std::move(chiave), valore(figlio, profondita + 1));
        }
        return oggetto(membri);
    }
    if (tipo == od::json_type::array) {
        controllaProfondita(profondita);
        Json::array_t elementi;
        for (auto e : v.get_array())
            elementi.push_back(valore(e.value(), profondita + 1));
        return Json(std::move(elementi));
    }
    return scalare(v, tipo);
}

void salta(od::value v, std::size_t profondita) {
    const od::json_type tipo = v.type().value();
    if (tipo == od::json_type::object) {
        controllaProfondita(profondita);
        for (auto r : v.get_object())
            salta(campoJson(r).valore, profondita + 1);
    } else if (tipo == od::json_type::array) {
        controllaProfondita(profondita);
        for (auto e : v.get_array())
            salta(e.value(), profondita + 1);
    } else if (tipo == od::json_type::string) {
        stringa(v);
    } else {
        scalare(v, tipo);
    }
}

}  // namespace

LetturaJson::LetturaJson(std::string_view testo, std::size_t capacita) {
    if (testo.starts_with("\xef\xbb\xbf")) {
        testo.remove_prefix(3);
        capacita = capacita >= 3 ? capacita - 3 : 0;
    }
    // nlohmann's parser, and the reader before this one, end a text at its first NUL byte:
    // so does this one, so that every version of the program reads a segment alike. (A NUL
    // inside a string is refused all the same: the string is left open.)
    if (const void* nul = testo.empty() ? nullptr : std::memchr(testo.data(), '\0', testo.size())) {
        testo.remove_suffix(testo.size() -
                            static_cast<std::size_t>(static_cast<const char*>(nul) - testo.data()));
    }
    const auto zeri = [](const char* p) {
        for (std::size_t i = 0; i < kMargineJson; ++i) {
            if (p[i] != '\0') return false;
        }
        return true;
    };
    if (capacita < testo.size() + kMargineJson || !zeri(testo.data() + testo.size())) {
        copia_.resize(testo.size() + kMargineJson);
        if (!testo.empty()) std::memcpy(copia_.data(), testo.data(), testo.size());
        testo = {reinterpret_cast<const char*>(copia_.data()), testo.size()};
        capacita = copia_.size();
    }
    testo_ = testo;
    ParserDelFilo& delFilo = parserDelFilo();
    if (!delFilo.inUso && testo.size() <= kTestoTenuto) {
        delFilo.inUso = true;
        parser_ = &delFilo.parser;
    } else {
        proprio_ = std::make_unique<od::parser>();
        parser_ = proprio_.get();
    }
    // The whole text's encoding and strings are checked here.
    if (parser_->iterate(simdjson::padded_string_view(testo.data(), testo.size(), capacita))
            .get(documento_) != simdjson::SUCCESS) {
        lascia();
        jsonNonValido();
    }
}

LetturaJson::~LetturaJson() {
    lascia();
}

void LetturaJson::lascia() noexcept {
    documento_ = {};
    if (parser_ != nullptr && !proprio_) parserDelFilo().inUso = false;
    parser_ = nullptr;
    proprio_.reset();
    azzera(copia_);
    copia_.clear();
}

void LetturaJson::fine() {
    if (scalareLetto_) return;  // nlohmann read the whole text
    // Past the last value read, only the end: any more is a second value or a stray bracket.
    if (documento_.current_location().error() != simdjson::OUT_OF_BOUNDS) jsonNonValido();
}

Json LetturaJson::scalare() {
    Json v = Json::parse(testo_, nullptr, false);
    if (v.is_discarded()) jsonNonValido();
    scalareLetto_ = true;
    return v;
}

CampoJson campoJson(simdjson::simdjson_result<od::field>& r) {
    od::field campo;
    if (const auto errore = std::move(r).get(campo)) throw simdjson::simdjson_error(errore);
    const std::string_view chiave = campo.unescaped_key().value();
    return {chiave, campo.value()};
}

std::string_view testoJson(od::value v) {
    return stringa(v).testo;
}

Json valoreJson(od::value v) {
    return valore(v, 0);
}

Json valoreJson(LetturaJson& lettura) {
    od::document& d = lettura.documento();
    const od::json_type tipo = d.type().value();
    if (tipo == od::json_type::object || tipo == od::json_type::array) {
        return valore(d.get_value().value(), 0);
    }
    return lettura.scalare();
}

void saltaJson(od::value v) {
    salta(v, 0);
}

void saltaJson(LetturaJson& lettura) {
    od::document& d = lettura.documento();
    const od::json_type tipo = d.type().value();
    if (tipo == od::json_type::object || tipo == od::json_type::array) {
        salta(d.get_value().value(), 0);
    } else {
        lettura.scalare();
    }
}

Json leggiJson(std::string_view testo, std::size_t capacita) {
    LetturaJson lettura(testo, capacita);
    return conErroreJson([&] {
        Json v = valoreJson(lettura);
        lettura.fine();
        return v;
    });
}

Json leggiJson(VistaByte byte) {
    return leggiJson(std::string_view(reinterpret_cast<const char*>(byte.data()), byte.size()));
}

std::size_t profonditaJson(const Json& valore) {
    std::size_t massima = 0;
    std::vector<std::pair<const Json*, std::size_t>> daVedere = {{&valore, 0}};
    while (!daVedere.empty()) {
        const auto [v, livello] = daVedere.back();
        daVedere.pop_back();
        if (!v->is_structured()) continue;
        massima = std::max(massima, livello + 1);
        for (const Json& figlio : *v)
            daVedere.emplace_back(&figlio, livello + 1);
    }
    return massima;
}

Json leggiJsonOScarto(VistaByte byte) {
    try {
        return leggiJson(byte);
    } catch (const Errore&) {
        return Json(Json::value_t::discarded);
    }
}

}  // namespace tovrin
