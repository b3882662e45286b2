// The users register is written by whoever holds the Bunch key: any set of entries must give a
// users state without a crash, consistent with itself, and the same whatever their order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/crypto/impronte.h"
#include "fuzz/utenti_fuzz.h"

namespace {

using namespace tovrin;

// The segment store reads no value nested deeper than this; neither does this target.
bool troppoProfondo(std::string_view testo) {
    // Counts open brackets only outside quoted strings, so brackets inside a string never add
    // depth. Inside a string a backslash skips the next character, so an escaped quote does not
    // end it: in {"a":"[\"["} the depth stays at 1.
    int livello = 0;
    bool inTesto = false;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        const char c = testo[i];
        if (inTesto) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inTesto = false;
        } else if (c == '"') {
            inTesto = true;
        } else if (c == '[' || c == '{') {
            // Stops at the first opener that takes the depth past 64, so 65 nested brackets reject
            // the input before the parser sees it.
            if (++livello > 64) return true;
        } else if (c == ']' || c == '}') {
            --livello;
        }
    }
    return false;
}

// Aborts on any broken rule. The founder is the one user with id "fondatore", is first, holds both
// permissions, has not been revoked or left, and has no entry fingerprint. Every other user has an
// id derived from its key, a fingerprint of 34 characters, is revoked exactly when its id is in
// esclusi, and follows the previous non-founder in strictly increasing id order, so a duplicate id
// also aborts.
void controlla(const StatoUtenti& s) {
    for (std::size_t i = 0; i < s.utenti.size(); ++i) {
        const Utente& u = s.utenti[i];
        if (u.fondatore != (u.id == "fondatore") || (u.fondatore && i != 0)) std::abort();
        if (u.fondatore && (!u.permessi.invita || !u.permessi.amministra || u.revocato ||
                            u.uscito || !u.improntaVoce.empty())) {
            std::abort();
        }
        if (!u.fondatore && (u.id != idUtenteDi(u.chiave) || u.improntaVoce.size() != 34 ||
                             u.revocato != s.esclusi.contains(u.id))) {
            std::abort();
        }
        if (i > 0 && !s.utenti[i - 1].fondatore && s.utenti[i - 1].id >= u.id) std::abort();
    }
    // The state's epoch must be the highest epoch of its revocations, so with no revocations it
    // must be 0.
    std::uint64_t epoca = 0;
    for (const Revoca& r : s.revoche) {
        const auto u = std::find_if(s.utenti.begin(), s.utenti.end(),
                                    [&](const Utente& x) { return x.id == r.id; });
        if (u == s.utenti.end() || !u->revocato || r.epoca < 1) std::abort();
        epoca = std::max(epoca, r.epoca);
    }
    if (epoca != s.epoca) std::abort();
    // Each leaving must name a listed user who is marked as gone and is not the founder.
    for (const Uscita& x : s.uscite) {
        const auto u = std::find_if(s.utenti.begin(), s.utenti.end(),
                                    [&](const Utente& y) { return y.id == x.id; });
        if (u == s.utenti.end() || !u->uscito || u->fondatore) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    if (troppoProfondo(testo)) return 0;
    // With exceptions off, invalid JSON gives a discarded value instead of throwing, and that
    // input is skipped.
    const auto registro = nlohmann::ordered_json::parse(testo, nullptr, false);
    if (registro.is_discarded()) return 0;
    std::vector<VoceRaccolta> voci = fuzz::vociDi(registro);
    // The root is the founder's public key from the fixed seed in utenti_fuzz.h, so the founder
    // entries in the seeds verify here.
    const std::string radice = aBase64Url(fuzz::fondatore().pubblica);
    const StatoUtenti s = verificaUtenti(fuzz::kIdBunch, voci, radice);
    controlla(s);
    // Verifying the entries in reverse order must give an equal state, which checks that the
    // result does not depend on entry order.
    std::reverse(voci.begin(), voci.end());
    if (verificaUtenti(fuzz::kIdBunch, voci, radice) != s) std::abort();
    return 0;
}
