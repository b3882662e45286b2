/*
 * Checks a command's JSON arguments against its declared row, runs the handler, and turns every
 * outcome into an Esito for the page. chiama looks the row up, builds Argomenti and calls verifica
 * through controlla, then calls the handler with the checked arguments. A synchronous handler gets
 * a const reference, and an asynchronous one gets the arguments moved in. nelPool wraps a blocking
 * handler so it runs on the Qt thread pool, and its Errore text crosses back as a value. Argomenti
 * zeroes its segreto strings when it is destroyed, on success and on refusal alike.
 */
#include "app/comandi/registro_comandi.h"

#include <sodium.h>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/crypto/codifiche.h"

namespace tovrin {

using nlohmann::json;

namespace {

// Gives the wording for the "non è ..." error. segreto reads the same as testo, so the message
// does not single out a secret argument.
std::string_view descrizione(TipoArgomento tipo) {
    switch (tipo) {
        case TipoArgomento::testo:
            return "un testo";
        case TipoArgomento::testoONull:
            return "un testo o null";
        case TipoArgomento::booleano:
            return "un booleano";
        case TipoArgomento::intero:
            return "un intero senza segno";
        case TipoArgomento::interoONull:
            return "un intero senza segno o null";
        case TipoArgomento::base64Url:
            return "un testo base64url";
        case TipoArgomento::array:
            return "un array";
        case TipoArgomento::arrayDiTesti:
            return "un array di testi";
        case TipoArgomento::json:
            return "un valore JSON";
        case TipoArgomento::segreto:
            return "un testo";
    }
    // Reached only for a value outside the enumerators.
    return "un valore";
}

// JavaScript has only doubles: 5 arrives as an integer, 1e21 as a float. Both count when
// they are whole, not negative and fit 64 bits.
bool interoValido(const json& v) {
    // nlohmann reports an unsigned value as an integer too, so unsigned is tested first. A
    // negative number such as -1 is stored signed and is refused by the next line.
    if (v.is_number_unsigned()) return true;
    if (v.is_number_integer()) return v.get<std::int64_t>() >= 0;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The bound is 2 to the 64th, and it is excluded: 18446744073709551616.0 fails, 1e15
        // passes because floor(1e15) == 1e15, and 1.5 fails.
        return d >= 0 && d < 18446744073709551616.0 && std::floor(d) == d;
    }
    return false;
}

std::uint64_t comeIntero(const json& v) {
    // A float reaching here has already passed interoValido, so the cast only drops a fractional
    // part that is zero.
    if (v.is_number_float()) return static_cast<std::uint64_t>(v.get<double>());
    return v.get<std::uint64_t>();
}

bool base64UrlValido(const json& v) {
    if (!v.is_string()) return false;
    try {
        // Validity is checked by decoding in full and discarding the bytes. Any Errore from
        // daBase64Url means the value is refused, as with "a+b/" or "Q".
        daBase64Url(v.get_ref<const std::string&>());
        return true;
    } catch (const Errore&) {
        return false;
    }
}

bool conforme(const json& v, TipoArgomento tipo) {
    switch (tipo) {
        case TipoArgomento::testo:
            return v.is_string();
        case TipoArgomento::testoONull:
            return v.is_string() || v.is_null();
        case TipoArgomento::booleano:
            return v.is_boolean();
        case TipoArgomento::intero:
            return interoValido(v);
        case TipoArgomento::interoONull:
            return v.is_null() || interoValido(v);
        case TipoArgomento::base64Url:
            return base64UrlValido(v);
        case TipoArgomento::array:
            return v.is_array();
        case TipoArgomento::arrayDiTesti:
            // An empty array passes, because all_of is true over no elements.
            return v.is_array() &&
                   std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
        case TipoArgomento::json:
            return true;
        case TipoArgomento::segreto:
            return v.is_string();
    }
    return false;
}

// Every declared argument is read and checked before the handler runs, so a bad call
// does nothing at all. The values are held by Argomenti first, so that a refused call wipes
// its secrets too.
Argomenti controlla(const Comando& comando, json valori) {
    // A call with no arguments at all is treated as an empty object, so each required argument is
    // then reported missing by name.
    if (valori.is_null()) valori = json::object();
    if (!valori.is_object())
        throw ErroreArgomento("comando " + std::string(comando.nome) +
                              ": gli argomenti non sono un oggetto JSON");
    // dichiarati_ views the row's vector without copying it, so the Comando row must outlive these
    // arguments.
    Argomenti argomenti(comando.nome, comando.argomenti, std::move(valori));
    argomenti.verifica();
    return argomenti;
}

}  // namespace

Argomenti::Argomenti(std::string_view comando, std::span<const Argomento> dichiarati, json valori)
    : comando_(comando), dichiarati_(dichiarati), valori_(std::move(valori)) {}

// Only string values of arguments declared segreto are zeroed in place. Values that are not an
// object hold nothing to wipe.
Argomenti::~Argomenti() {
    if (!valori_.is_object()) return;
    for (const Argomento& a : dichiarati_) {
        if (a.tipo != TipoArgomento::segreto) continue;
        const auto trovato = valori_.find(a.nome);
        if (trovato != valori_.end() && trovato->is_string()) {
            std::string& s = trovato->get_ref<std::string&>();
            sodium_memzero(s.data(), s.size());
        }
    }
}

// Arguments are walked in declaration order, so the first bad one decides the message. Keys the
// row does not declare are never looked at.
void Argomenti::verifica() const {
    for (const Argomento& a : dichiarati_) {
        const auto trovato = valori_.find(a.nome);
        // A missing key, or a null on an optional argument, is skipped when optional. A null on a
        // required argument falls through to conforme, so testo: null reads "non è un testo", not
        // "manca".
        if (trovato == valori_.end() || (a.opzionale && trovato->is_null())) {
            if (a.opzionale) continue;
            throw ErroreArgomento("comando " + comando_ + ": manca l'argomento " +
                                  std::string(a.nome));
        }
        // An optional argument that is present and not null is still type-checked, as with
        // profondita: "3".
        if (!conforme(*trovato, a.tipo))
            throw ErroreArgomento("comando " + comando_ + ": l'argomento " + std::string(a.nome) +
                                  " non è " + std::string(descrizione(a.tipo)));
    }
}

// The secret is copied into a BufferSicuro. The JSON copy remains until the destructor zeroes it.
BufferSicuro Argomenti::segreto(std::string_view nome) const {
    return BufferSicuro::daTesto(
        valore(nome, TipoArgomento::segreto).get_ref<const std::string&>());
}

// The check is on the declaration, not the value, since verifica already checked the value.
// Calling testo() on an argument declared segreto raises logic_error.
const json& Argomenti::valore(std::string_view nome, TipoArgomento atteso) const {
    const auto dichiarato = std::find_if(dichiarati_.begin(), dichiarati_.end(),
                                         [&](const Argomento& a) { return a.nome == nome; });
    if (dichiarato == dichiarati_.end() || dichiarato->tipo != atteso)
        throw std::logic_error("il comando " + comando_ + " non dichiara l'argomento " +
                               std::string(nome) + " di questo tipo");
    // An optional argument that was left out reads as this shared null. That is what lets
    // testoONull, interoONull, booleanoOFalso and arrayDiTesti answer with nullopt, false or
    // empty.
    static const json assente;
    const auto trovato = valori_.find(nome);
    return trovato == valori_.end() ? assente : *trovato;
}

std::string Argomenti::testo(std::string_view nome) const {
    return valore(nome, TipoArgomento::testo).get<std::string>();
}

std::optional<std::string> Argomenti::testoONull(std::string_view nome) const {
    const json& v = valore(nome, TipoArgomento::testoONull);
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
}

bool Argomenti::booleano(std::string_view nome) const {
    return valore(nome, TipoArgomento::booleano).get<bool>();
}

bool Argomenti::booleanoOFalso(std::string_view nome) const {
    const json& v = valore(nome, TipoArgomento::booleano);
    // A null or absent value yields false rather than throwing.
    return v.is_boolean() && v.get<bool>();
}

std::uint64_t Argomenti::intero(std::string_view nome) const {
    return comeIntero(valore(nome, TipoArgomento::intero));
}

std::optional<std::uint64_t> Argomenti::interoONull(std::string_view nome) const {
    const json& v = valore(nome, TipoArgomento::interoONull);
    if (v.is_null()) return std::nullopt;
    return comeIntero(v);
}

Byte Argomenti::byte(std::string_view nome) const {
    return daBase64Url(valore(nome, TipoArgomento::base64Url).get_ref<const std::string&>());
}

std::vector<std::string> Argomenti::arrayDiTesti(std::string_view nome) const {
    // An optional array left out reads as empty.
    const json& v = valore(nome, TipoArgomento::arrayDiTesti);
    if (v.is_null()) return {};
    return v.get<std::vector<std::string>>();
}

const json& Argomenti::valoreJson(std::string_view nome) const {
    const auto dichiarato = std::find_if(dichiarati_.begin(), dichiarati_.end(),
                                         [&](const Argomento& a) { return a.nome == nome; });
    // An argument declared array is fetched as array. Every other name must be declared json, or
    // valore raises logic_error.
    const TipoArgomento tipo =
        dichiarato != dichiarati_.end() && dichiarato->tipo == TipoArgomento::array
            ? TipoArgomento::array
            : TipoArgomento::json;
    return valore(nome, tipo);
}

json Esito::perPagina() const {
    // An error becomes ok:false. "nome" is added only when nomeErrore is neither empty nor
    // "Error".
    if (const auto* errore = std::get_if<std::string>(&valore)) {
        json j = {{"ok", false}, {"errore", *errore}};
        if (!nomeErrore.empty() && nomeErrore != "Error") j["nome"] = nomeErrore;
        return j;
    }
    const Risultato& risultato = std::get<Risultato>(valore);
    // Byte results travel as base64url text under "byte". Any other result goes under "valore".
    if (const auto* byte = std::get_if<Byte>(&risultato))
        return {{"ok", true}, {"byte", aBase64Url(*byte)}};
    return {{"ok", true}, {"valore", std::get<json>(risultato)}};
}

void RegistroComandi::aggiungi(std::vector<Comando> comandi) {
    // Rows are inserted one by one, so rows before a duplicate stay registered when the
    // logic_error is thrown.
    for (Comando& c : comandi) {
        const std::string nome(c.nome);
        if (comandi_.contains(nome))
            throw std::logic_error("comando registrato due volte: " + nome);
        comandi_.emplace(nome, std::move(c));
    }
}

const Comando* RegistroComandi::trova(std::string_view nome) const {
    // The transparent comparator lets a string_view be looked up without building a string.
    // Matching is exact and case-sensitive.
    const auto trovato = comandi_.find(nome);
    return trovato == comandi_.end() ? nullptr : &trovato->second;
}

std::vector<std::string_view> RegistroComandi::nomi() const {
    std::vector<std::string_view> nomi;
    // The names come back in the map's sorted key order. Each view refers to the row's own nome.
    for (const auto& [nome, comando] : comandi_)
        nomi.push_back(comando.nome);
    return nomi;
}

namespace {

// QtConcurrent would wrap a foreign exception and lose its text: the outcome is carried across
// as a value instead.
using FineNelPool = std::variant<Risultato, std::string, std::monostate>;

// Kept out of the coroutine: GCC 12 mishandles a lambda's init-captures of coroutine
// parameters.
QFuture<FineNelPool> avviaNelPool(GestoreSincrono gestore, Argomenti argomenti) {
    return QtConcurrent::run(
        [gestore = std::move(gestore), argomenti = std::move(argomenti)]() -> FineNelPool {
            try {
                return gestore(argomenti);
            } catch (const Errore& e) {
                // Only the text survives. The rethrow in nelPool builds a plain Errore, so a
                // subclass's name does not reach the page.
                return std::string(e.what());
            } catch (const std::exception&) {
                // A foreign exception's text is dropped here. nelPool turns this into a
                // runtime_error, and chiama then gives it the generic message.
                return std::monostate{};
            }
        });
}

}  // namespace

GestoreAsincrono nelPool(GestoreSincrono gestore) {
    // Each call copies the wrapped handler again into avviaNelPool, and the coroutine resumes once
    // the pool's future finishes.
    return [gestore = std::move(gestore)](Argomenti argomenti) -> QCoro::Task<Risultato> {
        FineNelPool fine = co_await avviaNelPool(gestore, std::move(argomenti));
        if (auto* risultato = std::get_if<Risultato>(&fine)) co_return std::move(*risultato);
        if (auto* testo = std::get_if<std::string>(&fine)) throw Errore(*testo);
        throw std::runtime_error("gestore fallito nel pool");
    };
}

std::string testoComandoSconosciuto(std::string_view nome) {
    return "comando sconosciuto: " + std::string(nome);
}

QCoro::Task<Esito> RegistroComandi::chiama(std::string nome, json argomenti) const {
    const Comando* comando = trova(nome);
    // An unknown name never reaches controlla, so no "nome" is set.
    if (comando == nullptr) co_return Esito{testoComandoSconosciuto(nome)};

    std::optional<std::string> errore;
    std::string nomeErrore;
    try {
        // The checked arguments live to the end of the try block, so their secrets are wiped
        // before the Esito is returned.
        Argomenti controllati = controlla(*comando, std::move(argomenti));
        Risultato risultato;
        if (const auto* sincrono = std::get_if<GestoreSincrono>(&comando->gestore))
            risultato = (*sincrono)(controllati);
        else
            risultato =
                co_await std::get<GestoreAsincrono>(comando->gestore)(std::move(controllati));
        const bool byte = std::holds_alternative<Byte>(risultato);
        // The handler's variant must match the row's TipoRisultato. A mismatch is a logic_error,
        // which is not an Errore, so the page sees only "comando X non riuscito".
        if (byte != (comando->risultato == TipoRisultato::byte))
            throw std::logic_error("risultato di tipo sbagliato");
        co_return Esito{std::move(risultato)};
    } catch (const Errore& e) {
        errore = e.what();
        nomeErrore = e.nome();
    } catch (const std::exception&) {
        // Not one of ours: its text may say anything, so the page gets a plain one.
        errore = "comando " + nome + " non riuscito";
    }
    // This is reached only through one of the catch blocks, so errore always holds a value here.
    co_return Esito{std::move(*errore), std::move(nomeErrore)};
}

}  // namespace tovrin
