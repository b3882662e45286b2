// A table whose columns the user chooses, orders and sorts by, the layout kept in the settings;
// a cell's menu filters the search by its value. Rows are drawn as the list draws them: a first
// batch at once, the rest frame by frame, at most a fixed number.

import { traduci } from "../messaggi";
import { crea, rimpiazza, type Figlio } from "./crea";
import { apriDialogo, piedeDialogo, testataDialogo } from "./dialoghi";
import { bottoneIcona } from "./icone";
import { apriMenu, type VoceMenu } from "./menu";
import {
    cliccaIntestazione,
    leggiDisposizione,
    ordinaRighe,
    spostaColonna,
    type Disposizione,
    type ValoreOrdine,
} from "./ordine_tabella";

export interface Colonna<R> {
    k: string;
    titolo: string;
    // The text shown (and filtered by).
    valore: (riga: R) => string;
    // What it sorts by, when not the text.
    ordina?: (riga: R) => ValoreOrdine;
    mono?: boolean;
    larga?: boolean;
    // A cell of its own, in place of the text.
    cella?: ((riga: R) => Figlio) | undefined;
    // The search field a cell filter writes; none for columns that cannot be filtered.
    campoRicerca?: string | undefined;
}

export interface ArchivioDisposizione {
    leggi(chiave: string): unknown;
    scrivi(chiave: string, valore: Disposizione): void;
}

export interface OpzioniTabella<R> {
    chiave: string;
    colonne: readonly Colonna<R>[];
    righe: readonly R[];
    idRiga: (riga: R) => string;
    etichetta: string;
    predefinite: Disposizione;
    archivio: ArchivioDisposizione;
    apri: (riga: R) => void;
    attenuata?: (riga: R) => boolean;
    filtra?: (campo: string, valore: string, escludi: boolean) => void;
    attuale?: string | undefined;
    // At most this many rows are drawn, with a line saying so.
    massimo?: number;
    troppe?: string;
}

const PRIME_RIGHE = 60;

function corto(testo: string): string {
    const caratteri = [...testo];
    return caratteri.length > 30 ? `${caratteri.slice(0, 30).join("")}…` : testo;
}

export function tabellaOrdinabile<R>(o: OpzioniTabella<R>): HTMLElement {
    const perChiave = new Map(o.colonne.map((c) => [c.k, c]));
    const note = o.colonne.map((c) => c.k);
    let disp = leggiDisposizione(o.archivio.leggi(o.chiave), note, o.predefinite);
    let disegno = 0;
    let trascinata: string | null = null;
    let aggiornaDialogo: (() => void) | null = null;

    const barra = crea("div", { class: "tabella-barra" });
    const tabella = crea("table", { class: "tabella", "aria-label": o.etichetta });
    const contenitore = crea("div", { class: "tabella-scorrimento" }, tabella);
    const radice = crea("div", { class: "tabella-ordinabile" }, barra, contenitore);

    const visibili = (): Array<Colonna<R>> =>
        disp.colonne.map((k) => perChiave.get(k)).filter((c): c is Colonna<R> => c !== undefined);

    const cambia = (nuova: Disposizione): void => {
        disp = nuova;
        try {
            o.archivio.scrivi(o.chiave, nuova);
        } catch {
            // The layout still applies here; the next start shows the one kept before.
        }
        disegna();
        aggiornaDialogo?.();
    };
    const sposta = (k: string, passo: number): void => {
        const qui = disp.colonne.indexOf(k);
        cambia({ ...disp, colonne: spostaColonna(disp.colonne, k, qui + passo) });
    };
    const nascondi = (k: string): void => {
        if (disp.colonne.length <= 1) return;
        cambia({ colonne: disp.colonne.filter((c) => c !== k), ordine: disp.ordine.filter((x) => x.k !== k) });
    };
    const mostra = (k: string): void => cambia({ ...disp, colonne: [...disp.colonne, k] });

    function dialogoColonne(): void {
        const titolo = traduci("Colonne");
        const elenco = crea("ul", { class: "colonne-scelta" });
        const riempi = (): void => {
            const nascoste = note.filter((k) => !disp.colonne.includes(k));
            rimpiazza(
                elenco,
                [...disp.colonne, ...nascoste].map((k, i) => {
                    const c = perChiave.get(k);
                    if (c === undefined) return null;
                    const vista = i < disp.colonne.length;
                    const ultima = vista && disp.colonne.length === 1;
                    const casella = crea("input", {
                        type: "checkbox",
                        checked: vista,
                        disabled: ultima,
                        onchange: () => (vista ? nascondi(k) : mostra(k)),
                    });
                    return crea(
                        "li",
                        { class: vista ? "colonna-scelta" : "colonna-scelta nascosta", dataset: { k } },
                        crea("label", null, casella, " ", c.titolo),
                        vista
                            ? crea(
                                  "span",
                                  { class: "colonna-sposta" },
                                  bottoneIcona("arrow_upward", traduci("Sposta prima"), () => sposta(k, -1), {
                                      disabled: i === 0,
                                  }),
                                  bottoneIcona("arrow_downward", traduci("Sposta dopo"), () => sposta(k, 1), {
                                      disabled: i === disp.colonne.length - 1,
                                  }),
                              )
                            : null,
                    );
                }),
            );
        };
        riempi();
        aggiornaDialogo = () => {
            // Keeps the focus on the same control of the same column after the redraw.
            const attivo = document.activeElement;
            const riga = attivo instanceof HTMLElement ? attivo.closest("li") : null;
            const quale = riga && attivo ? Array.from(riga.querySelectorAll("input, button")).indexOf(attivo) : -1;
            riempi();
            if (riga === null) return;
            const stessa = Array.from(elenco.children).find((li) => (li as HTMLElement).dataset["k"] === riga.dataset["k"]);
            const controlli = Array.from(stessa?.querySelectorAll<HTMLInputElement | HTMLButtonElement>("input, button") ?? []);
            const scelto = controlli[quale];
            // A control that no longer applies (moved to an end) hands the focus to one that does.
            (scelto !== undefined && !scelto.disabled ? scelto : controlli.find((c) => !c.disabled))?.focus();
        };
        void apriDialogo<void>(
            (chiudi) => [
                testataDialogo(titolo, "view_column"),
                crea(
                    "p",
                    { class: "dialogo-corpo" },
                    traduci("Scegli le colonne e il loro ordine. Puoi anche trascinare le intestazioni."),
                ),
                elenco,
                piedeDialogo(
                    crea(
                        "button",
                        { type: "button", class: "bottone", onclick: () => cambia(leggiDisposizione(undefined, note, o.predefinite)) },
                        traduci("Ripristina"),
                    ),
                    crea("button", { type: "button", class: "bottone primario", onclick: () => chiudi() }, traduci("Fatto")),
                ),
            ],
            { etichetta: titolo },
        ).finally(() => (aggiornaDialogo = null));
    }

    function menuIntestazione(ancora: HTMLElement, c: Colonna<R>): void {
        const qui = disp.colonne.indexOf(c.k);
        const voci: VoceMenu[] = [
            { icona: "arrow_upward", testo: traduci("Ordina dalla A alla Z"), fai: () => cambia({ ...disp, ordine: [{ k: c.k, giu: false }] }) },
            { icona: "arrow_downward", testo: traduci("Ordina dalla Z alla A"), fai: () => cambia({ ...disp, ordine: [{ k: c.k, giu: true }] }) },
        ];
        if (qui < disp.colonne.length - 1)
            voci.push({ icona: "arrow_forward", testo: traduci("Sposta a destra"), fai: () => sposta(c.k, 1), separatore: true });
        if (qui > 0)
            voci.push({ icona: "arrow_back", testo: traduci("Sposta a sinistra"), fai: () => sposta(c.k, -1), separatore: voci.length === 2 });
        if (disp.colonne.length > 1) voci.push({ icona: "visibility_off", testo: traduci("Nascondi la colonna"), fai: () => nascondi(c.k) });
        voci.push({ icona: "view_column", testo: traduci("Colonne…"), fai: dialogoColonne, separatore: true });
        apriMenu(ancora, voci);
    }

    function menuCella(ancora: HTMLElement, riga: R, c: Colonna<R>): void {
        const voci: VoceMenu[] = [{ icona: "open_in_full", testo: traduci("Apri"), fai: () => o.apri(riga) }];
        const campo = c.campoRicerca;
        const filtra = o.filtra;
        if (campo !== undefined && filtra !== undefined) {
            const valore = c.valore(riga);
            const pieno = valore.trim() !== "";
            voci.push(
                {
                    icona: "filter_alt",
                    testo: pieno ? traduci("Filtra per «{0}»", corto(valore)) : traduci("Filtra: {0} vuoto", c.titolo),
                    fai: () => filtra(campo, valore, false),
                    separatore: true,
                },
                {
                    icona: "filter_alt_off",
                    testo: pieno ? traduci("Escludi «{0}»", corto(valore)) : traduci("Escludi: {0} vuoto", c.titolo),
                    fai: () => filtra(campo, valore, true),
                },
            );
        }
        apriMenu(ancora, voci);
    }

    function intestazione(c: Colonna<R>, colonne: ReadonlyArray<Colonna<R>>): HTMLElement {
        const posto = disp.ordine.findIndex((x) => x.k === c.k);
        const chiave = disp.ordine[posto];
        const bottone = crea(
            "button",
            {
                type: "button",
                class: "intestazione",
                // The arrow and the rank are drawn for the eye; the sort is told by aria-sort.
                "aria-label": c.titolo,
                onclick: (e: MouseEvent) => cambia({ ...disp, ordine: cliccaIntestazione(disp.ordine, c.k, e.shiftKey) }),
                oncontextmenu: (e: MouseEvent) => {
                    e.preventDefault();
                    menuIntestazione(e.currentTarget as HTMLElement, c);
                },
            },
            crea("span", null, c.titolo),
            chiave === undefined
                ? null
                : crea(
                      "span",
                      { class: "freccia-ordine", "aria-hidden": "true" },
                      chiave.giu ? "↓" : "↑",
                      disp.ordine.length > 1 ? crea("sup", null, String(posto + 1)) : null,
                  ),
        );
        bottone.addEventListener("keydown", (e) => {
            if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
                e.preventDefault();
                menuIntestazione(bottone, c);
            }
        });
        const th = crea(
            "th",
            {
                scope: "col",
                class: [c.larga === true ? "larga" : "", c.mono === true ? "mono" : ""].join(" ").trim() || undefined,
                // Only the first key is announced.
                "aria-sort": posto === 0 && chiave !== undefined ? (chiave.giu ? "descending" : "ascending") : undefined,
                draggable: "true",
                ondragstart: (e: DragEvent) => {
                    trascinata = c.k;
                    e.dataTransfer?.setData("text/plain", c.titolo);
                },
                ondragover: (e: DragEvent) => {
                    if (trascinata !== null && trascinata !== c.k) e.preventDefault();
                },
                ondrop: (e: DragEvent) => {
                    e.preventDefault();
                    const k = trascinata;
                    trascinata = null;
                    if (k !== null && k !== c.k) sposta(k, colonne.findIndex((x) => x.k === c.k) - disp.colonne.indexOf(k));
                },
                ondragend: () => (trascinata = null),
            },
            bottone,
        );
        return th;
    }

    function rigaTabella(riga: R, colonne: ReadonlyArray<Colonna<R>>, primo: boolean): HTMLElement {
        const id = o.idRiga(riga);
        const attuale = o.attuale === id;
        const tr = crea(
            "tr",
            {
                class: o.attenuata?.(riga) === true ? "attenuata" : undefined,
                tabindex: attuale || (primo && o.attuale === undefined) ? "0" : "-1",
                "aria-current": attuale ? "true" : undefined,
                dataset: { id },
            },
            colonne.map((c) =>
                crea(
                    "td",
                    {
                        class: [c.larga === true ? "larga" : "", c.mono === true ? "mono" : ""].join(" ").trim() || undefined,
                        oncontextmenu: (e: MouseEvent) => {
                            e.preventDefault();
                            menuCella(e.currentTarget as HTMLElement, riga, c);
                        },
                    },
                    c.cella === undefined ? c.valore(riga) : c.cella(riga),
                ),
            ),
        );
        tr.addEventListener("click", (e) => {
            if ((e.target as Element).closest("a, button") !== null) return;
            o.apri(riga);
        });
        tr.addEventListener("keydown", (e) => {
            if (e.target !== tr) return;
            if (e.key === "Enter") {
                e.preventDefault();
                o.apri(riga);
            } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                e.preventDefault();
                const altra = e.key === "ArrowDown" ? tr.nextElementSibling : tr.previousElementSibling;
                if (altra instanceof HTMLElement) {
                    tr.tabIndex = -1;
                    altra.tabIndex = 0;
                    altra.focus();
                }
            } else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
                e.preventDefault();
                const prima = tr.cells[0];
                const c = colonne[0];
                if (prima !== undefined && c !== undefined) menuCella(prima, riga, c);
            }
        });
        return tr;
    }

    function disegna(): void {
        const colonne = visibili();
        const ordine = disp.ordine.filter((x) => perChiave.has(x.k));
        const ordinate = ordinaRighe(o.righe, ordine, (riga, k) => {
            const c = perChiave.get(k);
            if (c === undefined) return null;
            return c.ordina === undefined ? c.valore(riga) : c.ordina(riga);
        });
        const titoli = ordine
            .map((x) => {
                const c = perChiave.get(x.k);
                return c === undefined ? null : `${c.titolo}${x.giu ? " ↓" : " ↑"}`;
            })
            .filter((t): t is string => t !== null);
        rimpiazza(
            barra,
            crea(
                "p",
                { class: "tabella-ordine" },
                titoli.length === 0 ? traduci("Nell'ordine dell'elenco") : traduci("Ordinata per: {0}", titoli.join(", ")),
            ),
            crea("button", { type: "button", class: "bottone piccolo", onclick: dialogoColonne }, traduci("Colonne…")),
        );
        const massimo = o.massimo ?? Number.POSITIVE_INFINITY;
        const mostrate = ordinate.slice(0, massimo);
        const corpo = crea("tbody");
        const righeDa = (da: number, a: number): HTMLElement[] =>
            mostrate.slice(da, a).map((riga, i) => rigaTabella(riga, colonne, da + i === 0));
        corpo.append(...righeDa(0, PRIME_RIGHE));
        rimpiazza(tabella, crea("thead", null, crea("tr", null, colonne.map((c) => intestazione(c, colonne)))), corpo);
        contenitore.nextElementSibling?.remove();
        const mio = ++disegno;
        const coda = (da: number): void => {
            if (mio !== disegno) return;
            if (da >= mostrate.length) {
                if (ordinate.length > mostrate.length && o.troppe !== undefined)
                    radice.append(crea("p", { class: "elenco-troncato" }, o.troppe));
                return;
            }
            corpo.append(...righeDa(da, da + PRIME_RIGHE));
            requestAnimationFrame(() => coda(da + PRIME_RIGHE));
        };
        if (mostrate.length > PRIME_RIGHE) requestAnimationFrame(() => coda(PRIME_RIGHE));
        else coda(mostrate.length);
    }

    disegna();
    return radice;
}
