// The search by field: conditions on the code, the attributes and the dates, and label/value
// pairs that some item of the login must have. The page only gathers what the user typed; the
// native side checks the expressions, counts the conditions and matches the logins, and the
// suggestions come from it too (the labels after the rest, since they need every login
// decrypted).

import { comando } from "../host";
import { plurale, traduci } from "../messaggi";
import { testoErrore } from "../shell/applicazione";
import { crea, nuovoId, rimpiazza } from "../shell/crea";
import { apriDialogo, impostaOccupato, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { bottoneIcona, iconaSvg } from "../shell/icone";
import { ATTRIBUTI } from "./attributi";

// "e": every condition of the group must hold; "o": at least one.
export type Modo = "e" | "o";

export interface CoppiaPerCampo {
    etichetta: string;
    valore: string;
}

export interface PerCampo {
    // By field name: codice and the eleven attributes.
    attr: Record<string, string>;
    creato: string;
    modificato: string;
    coppie: CoppiaPerCampo[];
    modoAttr: Modo;
    modo: Modo;
    obsoleti: boolean;
}

// What the native side counts of a per-field search.
export interface ContiPerCampo {
    condizioni: number;
    // Filled attribute, code and date fields.
    attributi: number;
    // Pairs with a label or a value.
    coppie: number;
}

interface Controllo extends ContiPerCampo {
    errori: string[];
    messaggio: string | null;
}

// The chip of an active per-field search: how many conditions, and how each group combines
// when it has more than one.
export function testoChipPerCampo(conti: ContiPerCampo, per: PerCampo): string {
    const parti = [plurale(conti.condizioni, "per campo: {0} condizione", "per campo: {0} condizioni")];
    if (conti.attributi > 1)
        parti.push(`${traduci("attributi")}: ${traduci(per.modoAttr === "o" ? "almeno uno" : "tutti")}`);
    if (conti.coppie > 1) parti.push(`${traduci("coppie")}: ${traduci(per.modo === "o" ? "almeno una" : "tutte")}`);
    return parti.join(" · ");
}

// The fields in the dialog's order: the description and the code first, as on the form.
const CAMPI: ReadonlyArray<readonly [string, string]> = [
    ["descrizione", "descrizione"],
    ["codice", "codice"],
    ...ATTRIBUTI.slice(1),
];

const DATE = [
    ["creato", "data di creazione"],
    ["modificato", "ultima variazione"],
] as const;

function vuota(): PerCampo {
    return { attr: {}, creato: "", modificato: "", coppie: [{ etichetta: "", valore: "" }], modoAttr: "e", modo: "e", obsoleti: false };
}

// Two choices as one switch: native radio buttons, so the arrow keys move between them.
function interruttore(
    titolo: string,
    etichettaGruppo: string,
    scelte: ReadonlyArray<readonly [Modo, string, string]>,
    attuale: Modo,
    cambia: (m: Modo) => void,
): HTMLElement {
    const nome = nuovoId("modo");
    const idTitolo = nuovoId("modo-titolo");
    return crea(
        "div",
        { class: "per-campo-modo" },
        crea("span", { id: idTitolo, class: "per-campo-modo-titolo" }, titolo),
        crea(
            "div",
            { class: "per-campo-interruttore", role: "radiogroup", "aria-labelledby": idTitolo, title: etichettaGruppo },
            scelte.map(([modo, testo, spiegazione]) =>
                crea(
                    "label",
                    { class: "per-campo-scelta", title: spiegazione },
                    crea("input", {
                        type: "radio",
                        name: nome,
                        value: modo,
                        checked: modo === attuale,
                        onchange: () => cambia(modo),
                    }),
                    crea("span", null, testo),
                ),
            ),
        ),
    );
}

function riempiLista(lista: HTMLDataListElement, valori: readonly string[]): void {
    rimpiazza(
        lista,
        valori.map((v) => crea("option", { value: v })),
    );
}

// Opens the dialog on the current search. Answers the new one, null for «Azzera» or when it sets
// no condition at all, undefined for «Annulla».
export function apriRicercaPerCampo(attuale: PerCampo | null): Promise<PerCampo | null | undefined> {
    const iniziale = attuale ?? vuota();
    const per: PerCampo = {
        ...iniziale,
        attr: { ...iniziale.attr },
        coppie: iniziale.coppie.length > 0 ? iniziale.coppie.map((c) => ({ ...c })) : [{ etichetta: "", valore: "" }],
    };
    const titolo = traduci("Ricerca per campo");
    const idErrore = nuovoId("per-campo-errore");
    const idCoppie = nuovoId("per-campo-coppie");
    const errore = crea("p", { id: idErrore, class: "riga-stato errore per-campo-errore", role: "alert" });

    // One datalist per attribute, one for the labels: filled when the native side answers.
    const liste = new Map<string, HTMLDataListElement>();
    const lista = (chiave: string): HTMLDataListElement => {
        let l = liste.get(chiave);
        if (l === undefined) {
            l = crea("datalist", { id: nuovoId(`suggerimenti-${chiave}`) });
            liste.set(chiave, l);
        }
        return l;
    };

    // Every field whose text is an expression, so a broken one can be marked.
    const espressioni: HTMLInputElement[] = [];
    const campoTesto = (valore: string, attributi: Record<string, unknown>): HTMLInputElement => {
        const c = crea("input", {
            type: "text",
            class: "campo",
            autocomplete: "off",
            spellcheck: false,
            autocapitalize: "off",
            ...attributi,
        });
        c.value = valore;
        c.addEventListener("input", () => {
            if (c.getAttribute("aria-invalid") === "true") {
                c.removeAttribute("aria-invalid");
                c.removeAttribute("aria-describedby");
            }
        });
        return c;
    };

    const campiAttr = new Map<string, HTMLInputElement>();
    const grigliaAttr = crea(
        "div",
        { class: "per-campo-griglia" },
        CAMPI.map(([nome, etichetta]) => {
            const id = nuovoId(`per-campo-${nome}`);
            const c = campoTesto(per.attr[nome] ?? "", { id, list: nome === "codice" ? undefined : lista(nome).id });
            if (nome === "codice") c.classList.add("per-campo-mono");
            campiAttr.set(nome, c);
            espressioni.push(c);
            return crea("div", { class: "campo-modulo" }, crea("label", { class: "etichetta-campo", for: id }, traduci(etichetta)), c);
        }),
    );
    const campiData = new Map<string, HTMLInputElement>();
    const grigliaDate = crea(
        "div",
        { class: "per-campo-griglia per-campo-date" },
        DATE.map(([nome, etichetta]) => {
            const id = nuovoId(`per-campo-${nome}`);
            const c = campoTesto(nome === "creato" ? per.creato : per.modificato, {
                id,
                class: "campo per-campo-mono",
                placeholder: "2024, >2024-06",
            });
            campiData.set(nome, c);
            return crea("div", { class: "campo-modulo" }, crea("label", { class: "etichetta-campo", for: id }, traduci(etichetta)), c);
        }),
    );

    // The pairs are drawn again from `per.coppie` after each change; what was typed is read back
    // first.
    let righeCoppie: Array<{ etichetta: HTMLInputElement; valore: HTMLInputElement }> = [];
    const coppie = crea("div", { class: "per-campo-coppie" });
    const modoCoppie = crea("div", { class: "per-campo-modo-coppie" });
    const leggiCoppie = (): void => {
        per.coppie = righeCoppie.map((r) => ({ etichetta: r.etichetta.value, valore: r.valore.value }));
    };
    const disegnaCoppie = (fuoco?: number): void => {
        espressioni.splice(CAMPI.length);
        const idEtichette = lista("etichette").id;
        righeCoppie = per.coppie.map((c, i) => ({
            etichetta: campoTesto(c.etichetta, {
                class: "campo per-campo-etichetta",
                list: idEtichette,
                "aria-label": traduci("etichetta dell'elemento {0}", i + 1),
                placeholder: traduci("etichetta"),
            }),
            valore: campoTesto(c.valore, {
                class: "campo per-campo-valore per-campo-mono",
                "aria-label": traduci("valore dell'elemento {0}", i + 1),
                placeholder: traduci("valore o /regex/"),
            }),
        }));
        for (const r of righeCoppie) espressioni.push(r.valore);
        rimpiazza(
            coppie,
            righeCoppie.map((r, i) =>
                crea(
                    "div",
                    { class: "per-campo-coppia" },
                    r.etichetta,
                    crea("span", { class: "per-campo-uguale", "aria-hidden": "true" }, "="),
                    r.valore,
                    bottoneIcona("close", traduci("Togli questa coppia"), () => togli(i), { class: "per-campo-togli" }),
                ),
            ),
        );
        rimpiazza(
            modoCoppie,
            per.coppie.length < 2
                ? null
                : interruttore(
                      traduci("le coppie devono valere:"),
                      traduci("Le coppie devono corrispondere"),
                      [
                          ["e", traduci("tutte (E)"), traduci("Trova i login che hanno TUTTE le coppie")],
                          ["o", traduci("almeno una (O)"), traduci("Trova i login che hanno ALMENO UNA delle coppie")],
                      ],
                      per.modo,
                      (m) => {
                          per.modo = m;
                      },
                  ),
        );
        if (fuoco !== undefined) righeCoppie[Math.min(fuoco, righeCoppie.length - 1)]?.etichetta.focus();
    };
    const aggiungi = (): void => {
        leggiCoppie();
        per.coppie.push({ etichetta: "", valore: "" });
        disegnaCoppie(per.coppie.length - 1);
    };
    // The last pair is emptied rather than removed: there is always one to fill.
    const togli = (i: number): void => {
        leggiCoppie();
        per.coppie.splice(i, 1);
        if (per.coppie.length === 0) per.coppie.push({ etichetta: "", valore: "" });
        disegnaCoppie(i);
    };
    disegnaCoppie();

    const obsoleti = crea("input", { type: "checkbox", checked: per.obsoleti });

    // What the dialog holds now, as the native side reads it.
    const raccogli = (): PerCampo => {
        leggiCoppie();
        const attr: Record<string, string> = {};
        for (const [nome, c] of campiAttr) if (c.value.trim() !== "") attr[nome] = c.value;
        return {
            attr,
            creato: campiData.get("creato")?.value ?? "",
            modificato: campiData.get("modificato")?.value ?? "",
            coppie: per.coppie,
            modoAttr: per.modoAttr,
            modo: per.modo,
            obsoleti: obsoleti.checked,
        };
    };

    // The fields whose expression the native side could not compile: their text, as typed and
    // trimmed, begins the error it gave.
    const segnaErrori = (errori: readonly string[]): void => {
        let primo: HTMLInputElement | null = null;
        for (const c of espressioni) {
            const testo = c.value.trim();
            const rotto = testo.startsWith("/") && errori.some((e) => e.startsWith(`${testo}: `));
            if (rotto) {
                c.setAttribute("aria-invalid", "true");
                c.setAttribute("aria-describedby", idErrore);
                primo ??= c;
            }
        }
        primo?.focus();
    };

    const promessa = apriDialogo<PerCampo | null>(
        (chiudi, dialogo) => {
            dialogo.classList.add("per-campo-dialogo");
            let inCorso = false;
            const trova = async (ev: Event): Promise<void> => {
                ev.preventDefault();
                if (inCorso) return;
                inCorso = true;
                const nuova = raccogli();
                impostaOccupato(dialogo, true);
                let esito: Controllo;
                try {
                    esito = await comando<Controllo>("controlla_per_campo", { perCampo: nuova });
                } catch (e) {
                    errore.textContent = traduci("Non riuscito: {0}", testoErrore(e));
                    return;
                } finally {
                    impostaOccupato(dialogo, false);
                    inCorso = false;
                }
                if (esito.messaggio !== null) {
                    errore.textContent = esito.messaggio;
                    segnaErrori(esito.errori);
                    return;
                }
                chiudi(esito.condizioni === 0 ? null : nuova);
            };
            const primoPieno = [
                ...campiAttr.values(),
                ...campiData.values(),
                ...righeCoppie.flatMap((r) => [r.etichetta, r.valore]),
            ].find((c) => c.value.trim() !== "");
            (primoPieno ?? campiAttr.get("descrizione"))?.setAttribute("autofocus", "");
            return crea(
                "form",
                { class: "per-campo", novalidate: true, onsubmit: trova },
                testataDialogo(titolo, "manage_search"),
                crea(
                    "div",
                    { class: "per-campo-corpo" },
                    crea(
                        "p",
                        { class: "avvertenza per-campo-aiuto" },
                        traduci(
                            "In ogni campo: testo (contiene), /regex/, = (vuoto), * (pieno), ==testo (esattamente). Date: 2024, >2024-06, <=2025. Attributi ed elementi devono valere entrambi; dentro ciascun gruppo scegli tu se tutti o almeno uno.",
                        ),
                    ),
                    crea(
                        "section",
                        { class: "per-campo-gruppo", "aria-label": traduci("attributi") },
                        grigliaAttr,
                        grigliaDate,
                        interruttore(
                            traduci("i campi compilati devono valere:"),
                            traduci("I campi degli attributi devono valere"),
                            [
                                ["e", traduci("tutti (E)"), traduci("Trova i login in cui valgono TUTTI i campi compilati")],
                                ["o", traduci("almeno uno (O)"), traduci("Trova i login in cui vale ALMENO UNO dei campi compilati")],
                            ],
                            per.modoAttr,
                            (m) => {
                                per.modoAttr = m;
                            },
                        ),
                    ),
                    crea(
                        "section",
                        { class: "per-campo-gruppo", "aria-labelledby": idCoppie },
                        crea("h3", { id: idCoppie, class: "per-campo-sottotitolo" }, traduci("elementi: etichetta e valore")),
                        modoCoppie,
                        coppie,
                        crea(
                            "button",
                            { type: "button", class: "bottone per-campo-aggiungi", onclick: aggiungi },
                            iconaSvg("add"),
                            traduci("Aggiungi una coppia"),
                        ),
                        crea("label", { class: "spunta" }, obsoleti, traduci("cerca anche fra gli elementi obsoleti")),
                    ),
                    [...liste.values()],
                ),
                errore,
                piedeDialogo(
                    crea("button", { type: "button", class: "bottone per-campo-azzera", onclick: () => chiudi(null) }, traduci("Azzera")),
                    crea("button", { type: "button", class: "bottone", onclick: () => chiudi() }, traduci("Annulla")),
                    crea("button", { type: "submit", class: "bottone primario" }, iconaSvg("search"), traduci("Trova")),
                ),
            );
        },
        { etichetta: titolo, pieno: true },
    );

    // The suggestions arrive while the dialog is already open: the attributes' values from the
    // headers first, then the labels. Without them the fields work all the same.
    void (async () => {
        try {
            const valori = await comando<Record<string, string[]>>("suggerimenti_per_campo");
            for (const [nome, l] of liste) if (nome !== "etichette") riempiLista(l, valori[nome] ?? []);
            riempiLista(lista("etichette"), await comando<string[]>("etichette_per_campo"));
        } catch {
            // no Bunch open any more: the dialog closes with it
        }
    })();

    return promessa;
}
