// Messages between the popup, the content script and the background. Only the background
// talks to tovrin; the others ask it.

import type { Rec, Voce } from "./protocollo";

export type StatoTovrin = "assente" | "chiusa" | "non-abbinato" | "bloccato" | "aperto" | "errore";

// What the popup shows.
export interface Situazione {
    stato: StatoTovrin;
    // The open Bunch's label.
    bunch: string;
    // The proposals for the tab, when the Bunch is open and the tab is a web page.
    voci: Voce[];
    paginaWeb: boolean;
    // The code shown while a pairing waits for the user's confirmation in tovrin.
    codice: string | null;
    // A sentence to show once: how the last pairing ended, or an error.
    avviso: string | null;
    avvisoBuono: boolean;
}

export type DalPopup =
    | { tipo: "situazione"; url: string }
    | { tipo: "collega" }
    | { tipo: "riempi"; scheda: number; url: string; rec: Rec }
    | { tipo: "codice2fa"; url: string; rec: Rec };

export type EsitoPopup = { ok: true; codice?: string } | { ok: false; errore: string };

// The background tells open popups to ask again (a pairing ended).
export const CAMBIATO = "tovrin-cambiato";

export type DallaPagina =
    | { tipo: "accesso"; utente: string; password: string }
    | { tipo: "pronto" }
    | { tipo: "risposta"; id: string; salva: boolean };

// A question for the page, all its texts ready.
export interface Domanda {
    id: string;
    domanda: string;
    conferma: string;
    rinuncia: string;
    // How long it may stay up; the login is dropped afterwards.
    restaMs: number;
}

export type AllaPagina = { tipo: "domanda"; domanda: Domanda };

export interface EsitoRisposta {
    testo: string | null;
    buono: boolean;
}
