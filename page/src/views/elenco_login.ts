// The login list of the open Bunch and its search bar. The page keeps the listing's header rows
// (never an item value) and asks the native side which of them pass each search; the search
// language, item values, counts and filter tokens all live there.

import { comando } from "../host";
import { linguaAttuale, plurale, traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId, rimpiazza } from "../shell/crea";
import { apriDialogo, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { coloreDi, dominioDi, inizialeDi } from "../shell/formati";
import { bottoneIcona, iconaSvg } from "../shell/icone";
import { evidenzia } from "../shell/ripiega";
import { importa, scaricaFoglio } from "./importa";
import { apriRicercaPerCampo, testoChipPerCampo, type ContiPerCampo, type PerCampo } from "./ricerca_per_campo";
import { tabellaLogin } from "./tabella_login";

// The list draws at most this many rows; the count still tells them all.
const MASSIMO_RIGHE = 500;
// Drawn at once; the rest follow frame by frame.
const PRIME_RIGHE = 60;

// Places of the attributes in a row's attr, as the native side sends them.
const A = { descrizione: 0, organizzazione: 1, entita: 3, tipo: 4, urlAccesso: 5 } as const;

export interface RigaLogin {
    rec: string;
    codice: string;
    attr: string[];
    etichette: string[];
    creato: string;
    modificato: string;
    obsoleto: { dal: string | null } | null;
    eliminato: boolean;
    conflitto: boolean;
    codiceDoppio: boolean;
    depositato: boolean;
}

interface Chip {
    n: number;
    token: string;
    premuto: boolean;
    valore?: string;
}

interface EsitoCerca {
    elenco: string;
    righe: number[];
    trovatoIn: Record<string, string>;
    vivi: number;
    avvisi: string[];
    evidenzia: string[];
    filtri: {
        vivi: number;
        obsoleti: number;
        conflitto: Chip;
        tipi: Chip[];
        depositati: Chip;
        eliminati: Chip;
    };
    // The per-field search's counts, or null when none is set.
    perCampo: ContiPerCampo | null;
}

// What the user searched, kept while the page lives: across routes, locks and Bunches. The view
// alone is remembered across starts; it is read on the first draw.
const stato: {
    ricerca: string;
    ancheObsoleti: boolean;
    vista: "elenco" | "tabella" | null;
    perCampo: PerCampo | null;
} = {
    ricerca: "",
    ancheObsoleti: false,
    vista: null,
    perCampo: null,
};
const CHIAVE_VISTA = "tovrin.vista-login";

// The listing held (named by the native side) and the last answer for it.
let elenco: { marca: string; righe: RigaLogin[] } | null = null;
let esito: EsitoCerca | null = null;
let giro = 0;
let disegno = 0;

let radice: HTMLElement | null = null;
let linguaRadice: string | null = null;
let campo: HTMLInputElement;
let avvisi: HTMLElement;
let conteggio: HTMLElement;
let filtri: HTMLElement;
let bottonePerCampo: HTMLButtonElement;
let lista: HTMLElement;
let risultati: HTMLElement;
let selettoreVista: HTMLElement;
// Drawn as the table (the login route with nothing chosen) or as the list.
let comeTabella = false;

export function vistaTabella(app: Applicazione): boolean {
    stato.vista ??= app.imp[CHIAVE_VISTA] === "tabella" ? "tabella" : "elenco";
    return stato.vista === "tabella";
}

export function titoloDi(r: RigaLogin): string {
    const descrizione = r.attr[A.descrizione] ?? "";
    return descrizione.trim() === "" ? r.codice : descrizione;
}

function dettagliDi(r: RigaLogin): string {
    const valori = [
        r.attr[A.organizzazione] ?? "",
        r.attr[A.entita] ?? "",
        (r.attr[A.urlAccesso] ?? "") === "" ? "" : dominioDi(r.attr[A.urlAccesso] ?? ""),
        r.attr[A.tipo] ?? "",
    ].filter((v) => v.trim() !== "");
    return [...new Set(valori)].join(" · ");
}

// Asks for the listing when the Bunch changed since it was taken, then searches again.
async function aggiorna(app: Applicazione): Promise<void> {
    const marca = app.foto.aperta?.elenco;
    if (marca === undefined) return;
    if (elenco?.marca !== marca) {
        const nuovo = await comando<{ elenco: string; righe: RigaLogin[] }>("elenco_login");
        elenco = { marca: nuovo.elenco, righe: nuovo.righe };
    }
    await cerca(app);
}

async function cerca(app: Applicazione): Promise<void> {
    const mio = ++giro;
    let nuovo: EsitoCerca;
    try {
        nuovo = await comando<EsitoCerca>("cerca_login", {
            testo: stato.ricerca,
            ancheObsoleti: stato.ancheObsoleti,
            perCampo: stato.perCampo,
        });
    } catch (errore) {
        if (mio === giro) app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
        return;
    }
    // A later keystroke already asked: this answer is stale.
    if (mio !== giro) return;
    if (nuovo.elenco !== elenco?.marca) {
        await aggiorna(app);
        return;
    }
    esito = nuovo;
    disegnaRisultati(app);
}

function attivaRicerca(): boolean {
    return stato.ricerca.trim() !== "" || stato.perCampo !== null;
}

async function ricercaPerCampo(app: Applicazione): Promise<void> {
    const nuova = await apriRicercaPerCampo(stato.perCampo);
    if (nuova === undefined) return;
    stato.perCampo = nuova;
    await cerca(app);
}

// The per-field chip: pressing it reopens the dialog; its own close button removes the search.
function chipPerCampo(app: Applicazione, conti: ContiPerCampo, per: PerCampo): HTMLElement {
    const togli = traduci("Togli la ricerca per campo");
    return crea(
        "span",
        { class: "chip-per-campo" },
        crea(
            "button",
            {
                type: "button",
                class: "chip",
                "aria-pressed": "true",
                title: traduci("Modifica la ricerca per campo"),
                onclick: () => void ricercaPerCampo(app),
            },
            testoChipPerCampo(conti, per),
        ),
        bottoneIcona(
            "close",
            togli,
            () => {
                stato.perCampo = null;
                void cerca(app);
            },
            { class: "chip-per-campo-togli" },
        ),
    );
}

function chip(testo: string, premuto: boolean, fai: () => void, n?: number): HTMLElement {
    return crea(
        "button",
        { type: "button", class: "chip", "aria-pressed": premuto ? "true" : "false", onclick: fai },
        testo,
        n === undefined ? null : [" ", crea("span", { class: "chip-numero" }, String(n))],
    );
}

function disegnaFiltri(app: Applicazione, e: EsitoCerca): void {
    const f = e.filtri;
    const mostra = f.vivi > 1 || f.eliminati.n > 0 || f.obsoleti > 0 || e.perCampo !== null;
    bottonePerCampo.classList.toggle("attivo", e.perCampo !== null);
    // Redrawn chips are new elements: the focus on the per-field chip goes to its successor, or
    // to the bar's button once the chip is gone.
    const suPerCampo = document.activeElement instanceof HTMLElement ? document.activeElement.closest(".chip-per-campo") : null;
    const rifocalizza = (): void => {
        if (suPerCampo !== null && !filtri.contains(suPerCampo))
            (filtri.querySelector<HTMLElement>(".chip-per-campo .chip") ?? bottonePerCampo).focus({ preventScroll: true });
    };
    if (!mostra) {
        rimpiazza(filtri);
        rifocalizza();
        return;
    }
    const alterna = (token: string) => async () => {
        stato.ricerca = await comando<string>("alterna_filtro", { testo: stato.ricerca, token });
        campo.value = stato.ricerca;
        await cerca(app);
    };
    // A filter with nothing to show is left out, unless it is on.
    const conToken = (testo: string, c: Chip) => (c.n > 0 || c.premuto ? chip(testo, c.premuto, alterna(c.token), c.n) : null);
    rimpiazza(
        filtri,
        e.perCampo !== null && stato.perCampo !== null ? chipPerCampo(app, e.perCampo, stato.perCampo) : null,
        f.obsoleti > 0
            ? chip(
                  traduci("Anche obsoleti"),
                  stato.ancheObsoleti,
                  () => {
                      stato.ancheObsoleti = !stato.ancheObsoleti;
                      void cerca(app);
                  },
                  f.obsoleti,
              )
            : null,
        conToken(traduci("In conflitto"), f.conflitto),
        f.tipi.map((t) => conToken(t.valore ?? "", t)),
        conToken(traduci("Depositati"), f.depositati),
        conToken(traduci("Eliminati"), f.eliminati),
    );
    rifocalizza();
}

function rigaLogin(app: Applicazione, r: RigaLogin, indice: number, parole: string[], trovatoIn: string | undefined): HTMLElement {
    const titolo = titoloDi(r);
    const dettagli = dettagliDi(r);
    const attuale = app.rotta.rec === r.rec;
    return crea(
        "li",
        { class: r.obsoleto !== null || r.eliminato ? "riga-login attenuata" : "riga-login" },
        crea(
            "a",
            {
                class: "riga-login-collegamento",
                href: `#/login/${encodeURIComponent(r.rec)}`,
                "aria-current": attuale ? "true" : undefined,
                dataset: { indice: String(indice) },
            },
            crea("span", { class: "avatar", style: { background: coloreDi(titolo) }, "aria-hidden": "true" }, inizialeDi(titolo)),
            crea(
                "span",
                { class: "riga-login-testo" },
                crea("span", { class: "riga-login-titolo" }, evidenzia(titolo, parole)),
                crea(
                    "span",
                    { class: "riga-login-dettagli" },
                    crea("span", { class: "riga-login-codice" }, evidenzia(r.codice, parole)),
                    dettagli === "" ? null : [" · ", evidenzia(dettagli, parole)],
                ),
                trovatoIn === undefined ? null : crea("span", { class: "riga-login-trovato" }, trovatoIn),
            ),
            r.conflitto || r.codiceDoppio
                ? crea(
                      "span",
                      {
                          class: "riga-login-segno",
                          title: r.conflitto
                              ? traduci("Versioni in conflitto")
                              : traduci("Codice doppio: due login con lo stesso codice"),
                      },
                      iconaSvg("sync_problem"),
                  )
                : null,
            r.eliminato ? crea("span", { class: "distintivo-stato pericolo" }, traduci("eliminato")) : null,
        ),
    );
}

function vuoto(app: Applicazione, e: EsitoCerca): HTMLElement {
    if (e.filtri.vivi === 0 && e.filtri.eliminati.n === 0) {
        const azione = (testo: string, fai: () => void): HTMLElement =>
            crea("button", { type: "button", class: "bottone", onclick: fai }, testo);
        return crea(
            "div",
            { class: "elenco-vuoto" },
            crea("p", null, traduci("Il Bunch è vuoto: crea il primo login o importa un file.")),
            crea(
                "div",
                { class: "riga-bottoni" },
                azione(traduci("Nuovo login"), () => app.vai("#/login/nuovo")),
                azione(traduci("Importa un file"), () => void importa(app, false)),
                azione(traduci("Importa un foglio"), () => void importa(app, true)),
                azione(traduci("Scarica il foglio vuoto"), () => void scaricaFoglio(app)),
            ),
        );
    }
    const nascosti = e.filtri.obsoleti;
    if (nascosti > 0 && !stato.ancheObsoleti && !attivaRicerca())
        return crea(
            "p",
            { class: "elenco-vuoto" },
            plurale(
                nascosti,
                "{0} login obsoleto nascosto: premi «Anche obsoleti» per vederlo.",
                "{0} login obsoleti nascosti: premi «Anche obsoleti» per vederli.",
            ),
        );
    return crea("p", { class: "elenco-vuoto" }, traduci("Nessun login corrisponde."));
}

function disegnaRisultati(app: Applicazione): void {
    if (radice === null || elenco === null || esito === null) return;
    const e = esito;
    const righe = elenco.righe;
    rimpiazza(avvisi, e.avvisi.join(" · "));
    avvisi.hidden = e.avvisi.length === 0;
    rimpiazza(
        conteggio,
        attivaRicerca() ? traduci("{0} di {1}", e.righe.length, e.vivi) : plurale(e.righe.length, "{0} login", "{0} login"),
    );
    disegnaFiltri(app, e);
    if (comeTabella) {
        disegnaTabella(app, e, righe);
        return;
    }
    if (lista.parentElement !== risultati) rimpiazza(risultati, lista);
    const mostrate = e.righe.slice(0, MASSIMO_RIGHE);
    const righeDa = (da: number, a: number): Array<HTMLElement | null> =>
        mostrate.slice(da, a).map((i) => {
            const r = righe[i];
            return r === undefined ? null : rigaLogin(app, r, i, e.evidenzia, e.trovatoIn[String(i)]);
        });
    // The first rows at once, the others a frame later each, so typing never waits for them.
    const mio = ++disegno;
    rimpiazza(lista, mostrate.length === 0 ? vuoto(app, e) : righeDa(0, PRIME_RIGHE));
    const coda = (da: number): void => {
        if (mio !== disegno) return;
        if (da >= mostrate.length) {
            if (e.righe.length > MASSIMO_RIGHE)
                lista.append(
                    crea(
                        "p",
                        { class: "elenco-troncato" },
                        traduci("Ne mostro {0}: restringi la ricerca per vedere gli altri.", MASSIMO_RIGHE),
                    ),
                );
            return;
        }
        lista.append(...righeDa(da, da + PRIME_RIGHE).filter((x): x is HTMLElement => x !== null));
        requestAnimationFrame(() => coda(da + PRIME_RIGHE));
    };
    if (mostrate.length > PRIME_RIGHE) requestAnimationFrame(() => coda(PRIME_RIGHE));
    else coda(mostrate.length);
}

function disegnaTabella(app: Applicazione, e: EsitoCerca, righe: readonly RigaLogin[]): void {
    const trovate = e.righe.map((i) => righe[i]).filter((r): r is RigaLogin => r !== undefined);
    if (trovate.length === 0) {
        rimpiazza(risultati, vuoto(app, e));
        return;
    }
    rimpiazza(
        risultati,
        tabellaLogin(app, {
            righe: trovate,
            filtra: (campoRicerca, valore, escludi) => void aggiungiFiltro(app, campoRicerca, valore, escludi),
            massimo: MASSIMO_RIGHE,
            troppe: traduci("Ne mostro {0}: restringi la ricerca per vedere gli altri.", MASSIMO_RIGHE),
        }),
    );
}

async function aggiungiFiltro(app: Applicazione, campoRicerca: string, valore: string, escludi: boolean): Promise<void> {
    try {
        stato.ricerca = await comando<string>("aggiungi_filtro", {
            testo: stato.ricerca,
            campo: campoRicerca,
            valore,
            escludi,
        });
    } catch (errore) {
        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
        return;
    }
    campo.value = stato.ricerca;
    await cerca(app);
}

// The rows the keyboard moves through, list or table.
function collegamenti(): HTMLElement[] {
    return Array.from(risultati.querySelectorAll<HTMLElement>("a.riga-login-collegamento, tbody tr"));
}

function scegliVista(app: Applicazione, vista: "elenco" | "tabella"): void {
    const cambiata = stato.vista !== vista;
    stato.vista = vista;
    app.ricorda(CHIAVE_VISTA, vista);
    // Beside a chosen login the list stays; the table takes the route alone.
    if (app.rotta.rec !== undefined || app.rotta.modo !== undefined) {
        if (vista === "tabella") app.vai("#/login");
    } else if (cambiata) app.disegna();
}

function disegnaSelettore(app: Applicazione): void {
    const scelta = vistaTabella(app) && comeTabella ? "tabella" : "elenco";
    rimpiazza(
        selettoreVista,
        (
            [
                ["elenco", "view_list", traduci("Elenco")],
                ["tabella", "table", traduci("Tabella")],
            ] as const
        ).map(([vista, icona, testo]) =>
            crea(
                "button",
                {
                    type: "button",
                    class: "segmento",
                    "aria-pressed": scelta === vista ? "true" : "false",
                    onclick: () => scegliVista(app, vista),
                },
                iconaSvg(icona),
                crea("span", { class: "segmento-testo" }, testo),
            ),
        ),
    );
}

function tastiCampo(app: Applicazione, e: KeyboardEvent): void {
    if (e.key === "ArrowDown") {
        const primo = collegamenti()[0];
        if (primo === undefined) return;
        e.preventDefault();
        primo.focus();
    } else if (e.key === "Enter") {
        const primo = collegamenti()[0];
        if (primo === undefined) return;
        e.preventDefault();
        if (primo instanceof HTMLAnchorElement) app.vai(primo.getAttribute("href") ?? "#/login");
        else primo.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    } else if (e.key === "Escape" && campo.value !== "") {
        // Empties the field and goes no further (not out of the login, not closing anything).
        e.preventDefault();
        e.stopPropagation();
        campo.value = "";
        stato.ricerca = "";
        void cerca(app);
    }
}

function tastiLista(e: KeyboardEvent): void {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const tutti = collegamenti();
    const qui = tutti.indexOf(document.activeElement as HTMLElement);
    // The table moves between its rows itself; only Up from its first row is left to here.
    if (comeTabella && !(e.key === "ArrowUp" && qui === 0)) return;
    if (qui < 0) return;
    e.preventDefault();
    if (e.key === "ArrowUp" && qui === 0) campo.focus();
    else tutti[e.key === "ArrowDown" ? Math.min(qui + 1, tutti.length - 1) : qui - 1]?.focus();
}

// The examples of the search language, with what each does.
function aiutoRicerca(): void {
    const esempi: Array<[string, string]> = [
        ["banca mario", "ricerca ovunque: tutte le parole, in qualunque valore del login (attributi, codice, valori e note degli elementi); non nelle etichette"],
        ["/^\\d{5}$/", "espressione regolare su ogni valore (senza flag non distingue le maiuscole; /Abc/u sì)"],
        ['"home banking"', "la frase esatta"],
        ["-test", "esclude chi contiene «test»"],
        ["org:banca", "organizzazione che contiene «banca» (anche: utente, entita, tipo, url, doc, livello, note, codice, etichetta)"],
        ['tipo:="carta di credito"', "esattamente quel valore"],
        ['utente:*  utente:""', "attributo pieno / vuoto"],
        ["etichetta:pin", "ha un elemento in uso con quell'etichetta"],
        ["parole:=banca", "fra le parole chiave c'è proprio quella parola"],
        ["creato>2024  modificato<2025-06", "date (anno, anno-mese o giorno; anche >= e <=)"],
        ["stato:obsoleto", "attivo, obsoleto, conflitto, eliminato, depositato"],
    ];
    const titolo = traduci("Come si cerca");
    void apriDialogo<void>(
        (chiudi) => [
            testataDialogo(titolo, "search"),
            crea(
                "dl",
                { class: "esempi-ricerca" },
                esempi.map(([esempio, spiegazione]) => [crea("dt", null, crea("code", null, esempio)), crea("dd", null, traduci(spiegazione))]),
            ),
            crea(
                "p",
                { class: "dialogo-corpo" },
                traduci("Nella tabella, il tasto destro su una cella aggiunge «filtra per questo valore» o «escludi»."),
            ),
            piedeDialogo(crea("button", { type: "button", class: "bottone primario", onclick: () => chiudi() }, traduci("Fatto"))),
        ],
        { etichetta: titolo },
    );
}

function costruisci(app: Applicazione): HTMLElement {
    const idAvvisi = nuovoId("avvisi-ricerca");
    campo = crea("input", {
        id: "ricerca",
        type: "search",
        class: "campo campo-ricerca",
        placeholder: traduci("Ricerca ovunque (/regex/)"),
        "aria-label": traduci("Ricerca ovunque"),
        "aria-describedby": idAvvisi,
        autocomplete: "off",
        spellcheck: false,
        autocapitalize: "off",
    });
    campo.value = stato.ricerca;
    campo.addEventListener("input", () => {
        stato.ricerca = campo.value;
        void cerca(app);
    });
    campo.addEventListener("keydown", (e) => tastiCampo(app, e));
    avvisi = crea("p", { id: idAvvisi, class: "riga-stato errore", role: "status", hidden: true });
    conteggio = crea("p", { class: "conteggio-login", role: "status", "aria-live": "polite" });
    filtri = crea("div", { class: "filtri-rapidi", role: "group", "aria-label": traduci("Filtri rapidi") });
    lista = crea("ul", { class: "elenco-login", "aria-label": traduci("Login") });
    risultati = crea("div", { class: "risultati-login" }, lista);
    risultati.addEventListener("keydown", tastiLista, true);
    selettoreVista = crea("div", { class: "selettore-vista", role: "group", "aria-label": traduci("Vista") });
    bottonePerCampo = bottoneIcona("manage_search", traduci("Ricerca per campo"), () => void ricercaPerCampo(app), {
        class: "bottone-per-campo",
    });
    return crea(
        "section",
        { class: "pannello-elenco" },
        crea(
            "div",
            { class: "barra-ricerca" },
            crea(
                "div",
                { class: "campo-ricerca-riga" },
                iconaSvg("search", "campo-ricerca-icona"),
                campo,
                crea("kbd", { class: "tasto-suggerito", "aria-hidden": "true" }, "/"),
                bottoneIcona("help", traduci("Come si cerca"), aiutoRicerca),
                bottonePerCampo,
            ),
            avvisi,
            crea("div", { class: "riga-conteggio" }, selettoreVista, conteggio, filtri),
        ),
        risultati,
    );
}

// The list (or the table) with its search bar; the same element across draws, so typing is
// never lost.
export function pannelloElenco(app: Applicazione, tabella = false): HTMLElement {
    // Built again in another language; what was typed is in the state and comes back.
    if (radice === null || linguaRadice !== linguaAttuale()) {
        radice = costruisci(app);
        linguaRadice = linguaAttuale();
    }
    comeTabella = tabella;
    radice.classList.toggle("come-tabella", tabella);
    disegnaSelettore(app);
    const dentro = radice.contains(document.activeElement) ? (document.activeElement as HTMLElement) : null;
    if (dentro !== null) queueMicrotask(() => dentro.focus({ preventScroll: true }));
    if (esito !== null && elenco?.marca === app.foto.aperta?.elenco) disegnaRisultati(app);
    else void aggiorna(app);
    return radice;
}

// After a change of the snapshot: a new listing is asked for only when the Bunch changed.
export function suCambioElenco(app: Applicazione): void {
    if (radice === null || !radice.isConnected) return;
    if (elenco?.marca !== app.foto.aperta?.elenco) void aggiorna(app);
}
