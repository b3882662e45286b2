// Which fields of a page take a login, and which hold the one just typed. The decisions work on
// plain descriptions of the inputs, in document order, so they need no page to be tested.

export interface Campo {
    // The input's type, lower case ("" counts as "text").
    tipo: string;
    visibile: boolean;
    // Neither disabled nor read-only.
    modificabile: boolean;
    // Which form holds it, -1 for none: fields of different forms never pair up.
    modulo: number;
    // The autocomplete attribute's tokens, lower case.
    autocompletamento: string;
    // What it holds now; only the choice for saving reads it.
    valore: string;
}

const TIPI_UTENTE = new Set(["", "text", "email"]);

const dice = (c: Campo, parola: string): boolean => c.autocompletamento.split(/\s+/).includes(parola);
const eUtente = (c: Campo): boolean => TIPI_UTENTE.has(c.tipo) || (dice(c, "username") && c.tipo === "tel");
const scrivibile = (c: Campo): boolean => c.visibile && c.modificabile;

// The user field for the password at `p`: among the visible user fields of the same form
// before it, one marked as username, else the nearest.
function utentePrima(campi: Campo[], p: number, adatto: (c: Campo) => boolean): number | null {
    const prima: number[] = [];
    for (let i = 0; i < p; i++) {
        const c = campi[i]!;
        if (c.modulo === campi[p]!.modulo && eUtente(c) && adatto(c)) prima.push(i);
    }
    const marcato = prima.filter((i) => dice(campi[i]!, "username"));
    return marcato.length > 0 ? marcato[marcato.length - 1]! : (prima[prima.length - 1] ?? null);
}

export interface Scelta {
    utente: number | null;
    password: number | null;
}

// Where to write a login. The first visible password field that can be written (one marked as
// the current password before any other) and its user field; on a page that asks for the user
// alone (the first step of a two-step login), the field marked as username, or the only email
// field.
export function campiDaRiempire(campi: Campo[]): Scelta {
    const password = campi.flatMap((c, i) => (c.tipo === "password" && scrivibile(c) ? [i] : []));
    const attuale = password.find((i) => dice(campi[i]!, "current-password"));
    const p = attuale ?? password[0];
    if (p !== undefined) return { utente: utentePrima(campi, p, scrivibile), password: p };

    const marcati = campi.flatMap((c, i) => (eUtente(c) && scrivibile(c) && dice(c, "username") ? [i] : []));
    if (marcati.length > 0) return { utente: marcati[0]!, password: null };
    const email = campi.flatMap((c, i) => (c.tipo === "email" && scrivibile(c) ? [i] : []));
    return { utente: email.length === 1 ? email[0]! : null, password: null };
}

// The login just submitted, from the fields of the form that was sent: null when no visible
// password field holds anything. With several filled password fields (a change of password:
// old, new, new again) it is the new one: the one marked as a new password, else the last.
// The user is read from the field before the first
// filled password field; a hidden field marked as username (pages that ask for the password
// on a second step keep the user so) stands in when there is none.
export function loginInviato(campi: Campo[]): { utente: string; password: string } | null {
    const piene = campi.flatMap((c, i) => (c.tipo === "password" && c.visibile && c.valore !== "" ? [i] : []));
    const prima = piene[0];
    if (prima === undefined) return null;
    const nuova = piene.find((i) => dice(campi[i]!, "new-password"));
    const p = nuova ?? piene[piene.length - 1]!;

    const u = utentePrima(campi, prima, (c) => c.visibile && c.valore.trim() !== "");
    let utente = u === null ? "" : campi[u]!.valore.trim();
    if (utente === "") {
        const nascosto = campi.find((c) => dice(c, "username") && c.tipo !== "password" && c.valore.trim() !== "");
        utente = nascosto?.valore.trim() ?? "";
    }
    return { utente, password: campi[p]!.valore };
}
