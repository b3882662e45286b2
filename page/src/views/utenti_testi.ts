// What the users screens say about the people of a Bunch and what they offer to whom, from the
// native users state; no DOM here, so the rules of the screens are tested on their own.

import { linguaAttuale, plurale, traduci } from "../messaggi";
import type { ChiLoVede, Permessi, UtenteBunch, UtentiBunch } from "../shell/stato";

export function riassuntoPermessi(u: UtenteBunch): string {
    if (u.fondatore) return traduci("fondatore: tutti i permessi");
    const parti: string[] = [];
    if (u.permessi.invita) parti.push(traduci("invita"));
    if (u.permessi.amministra) parti.push(traduci("amministra"));
    return parti.length === 0 ? traduci("nessun permesso sul Bunch") : parti.join(" · ");
}

// The summary, then whether the person is out of the Bunch.
export function statoUtente(u: UtenteBunch): string {
    const riassunto = riassuntoPermessi(u);
    if (u.revocato) return `${riassunto} · ${traduci("tolto dal Bunch")}`;
    if (u.uscito) return `${riassunto} · ${traduci("uscito dal Bunch")}`;
    return riassunto;
}

export function nomeUtente(u: UtenteBunch): string {
    const nome = u.nome.trim() === "" ? traduci("(senza nome)") : u.nome;
    return u.io ? `${nome} (${traduci("tu")})` : nome;
}

// The founder first, then by name as the interface language sorts, then by id.
export function ordinaUtenti(elenco: readonly UtenteBunch[]): UtenteBunch[] {
    const confronto = new Intl.Collator(linguaAttuale(), { sensitivity: "base", numeric: true });
    return [...elenco].sort(
        (a, b) =>
            Number(b.fondatore) - Number(a.fondatore) ||
            confronto.compare(a.nome, b.nome) ||
            (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
    );
}

export function utentiPresenti(stato: UtentiBunch): UtenteBunch[] {
    return ordinaUtenti(stato.elenco.filter((u) => !u.revocato && !u.uscito));
}

// The users line of a Bunch card: who is in, then " · " and this opener's key fingerprint.
export function testoLineaUtenti(stato: UtentiBunch): { persone: string; impronta: string } {
    const presenti = utentiPresenti(stato);
    return {
        persone: `${plurale(presenti.length, "{0} utente", "{0} utenti")}: ${presenti.map(nomeUtente).join(", ")}`,
        impronta: stato.impronta,
    };
}

export function puoInvitare(p: Permessi): boolean {
    return p.invita || p.amministra;
}

// The users entries of an open Bunch's card menu.
export function vociUtentiScheda(stato: UtentiBunch): {
    attiva: boolean;
    utenti: boolean;
    invita: boolean;
    rendiPrivati: boolean;
    esci: boolean;
} {
    if (!stato.attivi)
        return { attiva: true, utenti: false, invita: stato.fondatore, rendiPrivati: false, esci: false };
    return {
        attiva: false,
        utenti: true,
        invita: puoInvitare(stato.permessi),
        rendiPrivati: stato.fondatore,
        esci: !stato.fondatore,
    };
}

// Which permission boxes one may set for someone else: never more than one holds.
export function permessiConcedibili(miei: Permessi): Permessi {
    return { invita: puoInvitare(miei), amministra: miei.amministra };
}

// "Permessi…" on a row: an administrator, for someone else who is not the founder and still in.
export function mostraPermessi(stato: UtentiBunch, u: UtenteBunch): boolean {
    return stato.permessi.amministra && !u.fondatore && !u.io && !u.revocato && !u.uscito;
}

// "Revoca…" on a row: an administrator, for someone else who is not the founder and not removed
// yet; one who left may still be shut out.
export function mostraRevoca(stato: UtentiBunch, u: UtenteBunch): boolean {
    return stato.permessi.amministra && !u.fondatore && !u.io && !u.revocato;
}

// The line of a login's card saying who sees it, once the Bunch has several users; readers who
// are out of the Bunch are not named.
export function testoChiLoVede(chi: ChiLoVede): string {
    if (!chi.privato) return traduci("Di tutto il Bunch: lo vedono tutti gli utenti (login di prima degli utenti).");
    const lettori = chi.accesso.filter((l) => !l.tolto);
    const proprietario = chi.proprietario.nome.trim() === "" ? traduci("(senza nome)") : chi.proprietario.nome;
    if (lettori.length === 0) return chi.mio ? traduci("Privato: lo vedi solo tu.") : traduci("Privato di {0}.", proprietario);
    const chiLegge = lettori.map((l) => `${l.nome} (${l.accesso === "modifica" ? traduci("modifica") : traduci("lettura")})`);
    return traduci("Di {0}, condiviso con: {1}.", chi.mio ? traduci("te") : proprietario, chiLegge.join(", "));
}

export function soloLettura(chi: ChiLoVede): boolean {
    return chi.posso === "lettura";
}

export type Accesso = "nessuno" | "lettura" | "modifica";

// The rows of the share dialog: every other user still in, with their current access.
export function righeCondivisione(stato: UtentiBunch, chi: ChiLoVede): Array<{ utente: UtenteBunch; accesso: Accesso }> {
    return utentiPresenti(stato)
        .filter((u) => !u.io)
        .map((u) => {
            const l = chi.accesso.find((a) => a.id === u.id && !a.tolto);
            return { utente: u, accesso: l === undefined ? "nessuno" : l.accesso };
        });
}

// What the engine is given: only those who see it, and how.
export function accessoScelto(righe: ReadonlyArray<{ id: string; accesso: Accesso }>): Record<string, "lettura" | "modifica"> {
    const scelto: Record<string, "lettura" | "modifica"> = {};
    for (const r of righe) if (r.accesso !== "nessuno") scelto[r.id] = r.accesso;
    return scelto;
}
