// The words of import and export that depend on what the native side answered, apart from
// the DOM so they can be tried on their own.

import { formattaDataOra } from "../shell/formati";
import { traduci } from "../messaggi";

export type Imballo = "zip" | "gzip" | "chiaro";

export const MINIMO_ZIP = 10;

export interface CampiEsportazione {
    imballo: Imballo;
    passwordBunch: string;
    zip: string;
    ripeti: string;
    capito: boolean;
}

// The native side checks the same again; this only keeps "Esporta" from being pressed early.
export function puoEsportare(c: CampiEsportazione): boolean {
    if (c.passwordBunch === "" || !c.capito) return false;
    if (c.imballo !== "zip") return true;
    return [...c.zip].length >= MINIMO_ZIP && c.zip === c.ripeti;
}

// What importa_leggi answers: counts, row numbers and field names, never a value.
export interface Lettura {
    nome: string;
    formato: string;
    foglio: string;
    login: number;
    elementi: number;
    obsoleti: number;
    righe: number;
    riparate: number;
    illeggibili: number;
    righeIllegibili: number[];
    campiIgnorati: string[];
    senzaCodice: number;
    numeri: number;
    errori: Array<{ riga: number; motivo: string }>;
}

export function eFoglio(l: Pick<Lettura, "formato">): boolean {
    return l.formato === "xlsx" || l.formato === "csv";
}

// Sheets are picked out by name before reading, so a reading error can be told apart.
export function nomeDiFoglio(percorso: string): boolean {
    return /\.(xlsx|csv|tsv)$/i.test(percorso);
}

// A sheet with nothing to import says why, instead of asking to import nothing.
export function foglioSenzaLogin(l: Lettura): string | null {
    if (l.login > 0) return null;
    if (l.errori.some((e) => e.riga === 1 && e.motivo.includes("descrizione")))
        return traduci("Nella riga 1 del foglio «data» manca la colonna «descrizione».");
    if (l.illeggibili > 0)
        return traduci(
            "Nessun login da importare: righe saltate {0} (senza descrizione, codice non valido o ripetuto).",
            l.righeIllegibili.slice(0, 10).join(", "),
        );
    return traduci("Nessun login da importare: il foglio «data» è vuoto.");
}

export function anteprima(l: Lettura): { titolo: string; frasi: string[] } {
    const titolo = traduci("Importare {0} login?", l.login);
    const righe = l.righeIllegibili.slice(0, 10).join(", ");
    const frasi: string[] = [];
    if (eFoglio(l)) {
        frasi.push(
            traduci(
                "Dal foglio «{0}» di «{1}»: {2} login con {3} elementi (i valori non si mostrano).",
                l.foglio === "" ? "data" : l.foglio,
                l.nome,
                l.login,
                l.elementi,
            ),
        );
        if (l.illeggibili > 0)
            frasi.push(
                traduci(
                    "{0} righe saltate (righe {1}): senza descrizione, codice non valido o ripetuto.",
                    l.illeggibili,
                    righe,
                ),
            );
        if (l.senzaCodice > 0)
            frasi.push(traduci("{0} login senza codice: se reimporti lo stesso foglio nascono di nuovo.", l.senzaCodice));
        if (l.numeri > 0)
            frasi.push(
                traduci(
                    "{0} celle erano numeri: controlla che PIN e codici non abbiano perso gli zeri iniziali.",
                    l.numeri,
                ),
            );
        frasi.push(traduci("I login con lo stesso codice si aggiornano invece di duplicarsi."));
        frasi.push(traduci("I login vengono cifrati subito nel Bunch e portati alle altre repliche."));
        return { titolo, frasi };
    }
    frasi.push(
        traduci(
            "Dal file «{0}» ({1}): {2} login con {3} elementi, di cui {4} obsoleti.",
            l.nome,
            l.formato.toUpperCase(),
            l.login,
            l.elementi,
            l.obsoleti,
        ),
    );
    if (l.riparate > 0) frasi.push(traduci("{0} righe lette con correzioni automatiche.", l.riparate));
    if (l.illeggibili > 0) frasi.push(traduci("{0} righe illeggibili (righe {1}).", l.illeggibili, righe));
    if (l.campiIgnorati.length > 0)
        frasi.push(traduci("Campi sconosciuti, non importati: {0}.", l.campiIgnorati.join(", ")));
    frasi.push(
        traduci("I login con lo stesso codice si aggiornano invece di duplicarsi.") +
            " " +
            traduci(
                "I login vengono cifrati subito nel Bunch e portati alle altre repliche. Il file originale resta dov'è: cancellalo tu quando hai controllato.",
            ),
    );
    return { titolo, frasi };
}

export interface Rifiuto {
    codice: string;
    motivo: string;
}

export interface Deposito {
    nome: string;
    da: string;
    creato: string;
    creati: string[];
    aggiornati: string[];
    rifiutati: Rifiuto[];
    errore?: string;
}

export function righeRifiuti(rifiutati: readonly Rifiuto[]): string {
    return rifiutati.map((r) => `${r.codice}: ${r.motivo}`).join(" · ");
}

// One applied deposit: who and when, then its error or its counts and refusals.
export function righeDeposito(d: Deposito): string[] {
    const righe = [traduci("da {0}, {1}", d.da === "" ? "?" : d.da, formattaDataOra(d.creato))];
    if (d.errore !== undefined) {
        righe.push(d.errore);
        return righe;
    }
    righe.push(
        traduci("{0} creati, {1} aggiornati, {2} rifiutati", d.creati.length, d.aggiornati.length, d.rifiutati.length),
    );
    if (d.rifiutati.length > 0) righe.push(righeRifiuti(d.rifiutati));
    return righe;
}
