// The logins that pass the search as a table: any of their header fields as columns, sorted and
// arranged as the user likes, a cell's menu adding a filter to the search text.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea } from "../shell/crea";
import { dominioDi, formattaData, formattaDataOra } from "../shell/formati";
import type { Disposizione } from "../shell/ordine_tabella";
import { tabellaOrdinabile, type Colonna } from "../shell/tabella_ordinabile";
import { ATTRIBUTI, INDIRIZZI } from "./attributi";
import type { RigaLogin } from "./elenco_login";

export const CHIAVE_TABELLA = "tovrin.tabella.login";

const PREDEFINITE: Disposizione = {
    colonne: ["descrizione", "codice", "organizzazione", "utente", "entita", "tipo", "urlAccesso", "modificato"],
    ordine: [{ k: "descrizione", giu: false }],
};

// The search field each attribute's cell filter writes.
const CAMPO_RICERCA: Record<string, string> = {
    descrizione: "descrizione",
    organizzazione: "org",
    utente: "utente",
    entita: "entita",
    tipo: "tipo",
    urlAccesso: "url",
    urlDocumentazione: "doc",
    secondoLivello: "livello",
    istruzioni: "istruzioni",
    paroleChiave: "parole",
    note: "note",
};

// Where a link in a cell leads: the common schemes as they are, another one nowhere, none https.
export function indirizzoCella(valore: string): string {
    const testo = valore.trim();
    if (/^(https?|s?ftp|ssh):/i.test(testo)) return testo;
    if (/^[a-z][a-z0-9+.-]*:/i.test(testo)) return "#";
    return `https://${testo}`;
}

function unaRiga(testo: string): string {
    return testo.replace(/\r?\n/g, " ⏎ ");
}

function statoDi(r: RigaLogin): string {
    const base = r.eliminato
        ? traduci("eliminato")
        : r.obsoleto !== null
          ? r.obsoleto.dal === null || r.obsoleto.dal === ""
              ? traduci("obsoleto (data d'inizio non nota)")
              : traduci("obsoleto dal {0}", formattaData(r.obsoleto.dal))
          : traduci("attivo");
    return r.conflitto || r.codiceDoppio ? `${base} · ${traduci("conflitto")}` : base;
}

function data(valore: string): number | null {
    const t = Date.parse(valore);
    return Number.isNaN(t) ? null : t;
}

function collegamento(app: Applicazione, valore: string): HTMLElement | string {
    if (valore.trim() === "") return "";
    const indirizzo = indirizzoCella(valore);
    return crea(
        "a",
        {
            href: indirizzo,
            title: valore,
            onclick: (e: MouseEvent) => {
                e.preventDefault();
                if (indirizzo === "#") return;
                void comando("apri_indirizzo", { indirizzo }).catch((errore: unknown) =>
                    app.avviso(traduci("Non riuscito: {0}", testoErrore(errore))),
                );
            },
        },
        dominioDi(valore),
    );
}

function colonne(app: Applicazione): Array<Colonna<RigaLogin>> {
    const attributi = ATTRIBUTI.map(([k, nome], i): Colonna<RigaLogin> => {
        const valore = (r: RigaLogin): string => unaRiga(r.attr[i] ?? "");
        return {
            k,
            titolo: traduci(nome),
            valore,
            larga: k === "descrizione" || k === "note",
            cella: INDIRIZZI.has(k) ? (r) => collegamento(app, r.attr[i] ?? "") : undefined,
            campoRicerca: CAMPO_RICERCA[k],
        };
    });
    return [
        attributi[0]!,
        { k: "codice", titolo: traduci("codice"), valore: (r) => r.codice, mono: true, campoRicerca: "codice" },
        ...attributi.slice(1),
        { k: "etichette", titolo: traduci("elementi"), valore: (r) => r.etichette.join(", "), campoRicerca: "etichetta" },
        { k: "creato", titolo: traduci("data di creazione"), valore: (r) => formattaDataOra(r.creato), ordina: (r) => data(r.creato) },
        {
            k: "modificato",
            titolo: traduci("ultima variazione"),
            valore: (r) => formattaDataOra(r.modificato),
            ordina: (r) => data(r.modificato),
        },
        { k: "stato", titolo: traduci("stato"), valore: statoDi },
    ];
}

export interface OpzioniTabellaLogin {
    righe: readonly RigaLogin[];
    // The search text with a cell's filter added.
    filtra: (campo: string, valore: string, escludi: boolean) => void;
    troppe: string;
    massimo: number;
}

export function tabellaLogin(app: Applicazione, o: OpzioniTabellaLogin): HTMLElement {
    return tabellaOrdinabile<RigaLogin>({
        chiave: CHIAVE_TABELLA,
        colonne: colonne(app),
        righe: o.righe,
        idRiga: (r) => r.rec,
        etichetta: traduci("Login"),
        predefinite: PREDEFINITE,
        archivio: { leggi: (k) => app.imp[k], scrivi: (k, v) => app.ricorda(k, v) },
        apri: (r) => {
            app.ricorda("tovrin.vista-login", "tabella");
            app.vai(`#/login/${encodeURIComponent(r.rec)}`);
        },
        attenuata: (r) => r.eliminato || r.obsoleto !== null,
        filtra: o.filtra,
        attuale: app.rotta.rec,
        massimo: o.massimo,
        troppe: o.troppe,
    });
}
