// A text input turned into a combobox with suggestions. The ranking is a pure function of the
// candidates and the text, apart from the element that shows it.

import { crea, nuovoId, rimpiazza } from "./crea";
import { iconaSvg } from "./icone";
import { ripiega } from "./ripiega";
import { traduci } from "../messaggi";

const SEPARATORI = /[\s._@/-]+/;

export interface OpzioniClassifica {
    // Suggest for the last word only, leaving out the words typed before it.
    parola?: boolean;
    max?: number;
}

// What the suggestions are for: the whole field, or in word mode its last word.
export function parteDigitata(testo: string, parola: boolean): string {
    return parola ? (/\S*$/.exec(testo)?.[0] ?? "") : testo.trim();
}

// Whether the candidate starts with the typed text or has a word that does, both folded.
export function iniziaCon(candidato: string, digitato: string): boolean {
    const q = ripiega(digitato);
    return ripiega(candidato).split(SEPARATORI).some((w) => w.startsWith(q));
}

// Candidates come in order of preference and keep it inside each group: those that start with
// the typed text, then those with a word that does, then those that contain it. The candidate
// that is the typed text itself is left out; with nothing typed, the first ones.
export function suggerisci(
    candidati: readonly string[],
    testo: string,
    opzioni: OpzioniClassifica = {},
): string[] {
    const max = opzioni.max ?? 8;
    const parola = opzioni.parola === true;
    const digitato = parteDigitata(testo, parola);
    let elenco = candidati;
    if (parola) {
        const prima = testo.slice(0, testo.length - digitato.length).split(/\s+/);
        const scritte = new Set(prima.filter((p) => p !== "").map((p) => p.toLowerCase()));
        elenco = candidati.filter((c) => !scritte.has(c.toLowerCase()));
    }
    const q = ripiega(digitato);
    if (q === "") return elenco.slice(0, max);
    const gruppi: string[][] = [[], [], []];
    for (const c of elenco) {
        if (c === digitato) continue;
        const piegato = ripiega(c);
        if (piegato.startsWith(q)) gruppi[0]?.push(c);
        else if (piegato.split(SEPARATORI).some((w) => w.startsWith(q))) gruppi[1]?.push(c);
        else if (piegato.includes(q)) gruppi[2]?.push(c);
    }
    return gruppi.flat().slice(0, max);
}

export interface OpzioniSuggerimenti extends OpzioniClassifica {
    // The candidates, already in order of preference; asked again at every keystroke.
    valori: () => readonly string[];
    // Suggest on focus with the field still empty.
    aCampoVuoto?: boolean;
    // Favourite toggles beside each candidate.
    stella?: { attiva: (valore: string) => boolean; cambia: (valore: string) => void };
    // Tab takes a candidate.
    tabCompleta?: boolean;
    scelto?: (valore: string) => void;
}

export interface Suggerimenti {
    // Asks the candidates again, when they changed while the list is open.
    aggiorna: () => void;
    chiudi: () => void;
}

export function conSuggerimenti(
    campo: HTMLInputElement,
    opzioni: OpzioniSuggerimenti,
): Suggerimenti {
    const parola = opzioni.parola === true;
    const id = nuovoId("suggerimenti");
    const lista = crea("ul", { class: "suggerimenti", role: "listbox", id, hidden: true });
    campo.setAttribute("role", "combobox");
    campo.setAttribute("aria-autocomplete", "list");
    campo.setAttribute("aria-expanded", "false");
    campo.setAttribute("aria-controls", id);
    campo.setAttribute("autocomplete", "off");

    let voci: string[] = [];
    let scelta = -1;
    let aperta = false;
    let nostroInput = false;

    const stella = (valore: string): HTMLElement | null => {
        const s = opzioni.stella;
        if (s === undefined) return null;
        const attiva = s.attiva(valore);
        const etichetta = attiva
            ? traduci("Togli «{0}» dai preferiti", valore)
            : traduci("Aggiungi «{0}» ai preferiti", valore);
        return crea(
            "button",
            {
                type: "button",
                tabindex: "-1",
                class: attiva ? "suggerimento-stella attiva" : "suggerimento-stella",
                "aria-pressed": attiva ? "true" : "false",
                "aria-label": etichetta,
                title: etichetta,
                onpointerdown: (e: PointerEvent) => {
                    // Keeps the focus in the field and the candidate untaken.
                    e.preventDefault();
                    e.stopPropagation();
                    s.cambia(valore);
                    disegna();
                },
            },
            iconaSvg(attiva ? "star-fill" : "star"),
        );
    };

    const disegna = (): void => {
        rimpiazza(
            lista,
            voci.map((valore, i) =>
                crea(
                    "li",
                    {
                        role: "option",
                        id: `${id}-${i}`,
                        class: i === scelta ? "suggerimento scelto" : "suggerimento",
                        "aria-selected": i === scelta ? "true" : "false",
                        onpointerdown: (e: PointerEvent) => {
                            e.preventDefault();
                            prendi(valore);
                        },
                    },
                    crea("span", { class: "suggerimento-testo" }, valore),
                    stella(valore),
                ),
            ),
        );
        const evidenziato = scelta >= 0 ? lista.children[scelta] : undefined;
        if (evidenziato !== undefined) {
            campo.setAttribute("aria-activedescendant", evidenziato.id);
            evidenziato.scrollIntoView({ block: "nearest" });
        } else {
            campo.removeAttribute("aria-activedescendant");
        }
    };

    // Fixed below the field: no container of the field can clip it. It sits right after the
    // field, so it goes with it when a view is rebuilt and stays inside an open dialog.
    const posiziona = (): void => {
        const r = campo.getBoundingClientRect();
        lista.style.left = `${r.left}px`;
        lista.style.top = `${r.bottom + 2}px`;
        lista.style.width = `${r.width}px`;
        const sotto = document.documentElement.clientHeight - r.bottom - 10;
        lista.style.maxHeight = `${Math.max(120, sotto)}px`;
    };

    const chiudi = (): void => {
        if (!aperta) return;
        aperta = false;
        scelta = -1;
        lista.hidden = true;
        campo.setAttribute("aria-expanded", "false");
        campo.removeAttribute("aria-activedescendant");
        window.removeEventListener("resize", posiziona);
        document.removeEventListener("scroll", posiziona, true);
    };

    const apri = (): void => {
        voci = suggerisci(opzioni.valori(), campo.value, opzioni);
        scelta = -1;
        if (voci.length === 0) {
            chiudi();
            return;
        }
        if (lista.previousElementSibling !== campo) campo.after(lista);
        if (!aperta) {
            aperta = true;
            lista.hidden = false;
            campo.setAttribute("aria-expanded", "true");
            window.addEventListener("resize", posiziona);
            document.addEventListener("scroll", posiziona, true);
        }
        posiziona();
        disegna();
    };

    const puoAprire = (): boolean => campo.value !== "" || opzioni.aCampoVuoto === true;

    const prendi = (valore: string): void => {
        if (parola) {
            const digitato = parteDigitata(campo.value, true);
            campo.value = `${campo.value.slice(0, campo.value.length - digitato.length)}${valore} `;
        } else {
            campo.value = valore;
        }
        chiudi();
        nostroInput = true;
        try {
            campo.dispatchEvent(new Event("input", { bubbles: true }));
        } finally {
            nostroInput = false;
        }
        try {
            campo.setSelectionRange(campo.value.length, campo.value.length);
        } catch {
            // Some input types have no selection.
        }
        opzioni.scelto?.(valore);
    };

    const sposta = (passo: number): void => {
        scelta = Math.max(-1, Math.min(voci.length - 1, scelta + passo));
        disegna();
    };

    campo.addEventListener("input", () => {
        if (nostroInput) return;
        if (puoAprire()) apri();
        else chiudi();
    });
    campo.addEventListener("focus", () => {
        if (opzioni.aCampoVuoto === true && campo.value === "") apri();
    });
    campo.addEventListener("blur", chiudi);
    campo.addEventListener("keydown", (e) => {
        if (e.isComposing) return;
        switch (e.key) {
            case "ArrowDown":
                if (aperta) sposta(1);
                else if (puoAprire()) apri();
                else return;
                e.preventDefault();
                break;
            case "ArrowUp":
                if (!aperta) return;
                sposta(-1);
                e.preventDefault();
                break;
            case "Enter": {
                const valore = voci[scelta];
                if (!aperta || valore === undefined) return;
                e.preventDefault();
                prendi(valore);
                break;
            }
            case "Escape":
                // Closing the list is all this Escape does: an open dialog stays open.
                if (!aperta) return;
                e.preventDefault();
                e.stopPropagation();
                chiudi();
                break;
            case "Tab": {
                if (!aperta) return;
                const digitato = parteDigitata(campo.value, parola);
                const valore =
                    opzioni.tabCompleta === true && !e.shiftKey
                        ? (voci[scelta] ?? voci.find((v) => iniziaCon(v, digitato)))
                        : undefined;
                if (valore === undefined) {
                    chiudi();
                    return;
                }
                // In word mode the focus stays for the next word; a single value moves on.
                if (parola) e.preventDefault();
                prendi(valore);
                break;
            }
        }
    });

    return {
        aggiorna: () => {
            if (aperta) apri();
        },
        chiudi,
    };
}
