// The whole-login form: a new login, or an edit of one in a single save. Saved items are shown
// masked and travel back by id only (made obsolete or left alone); only the new items' values,
// typed here, go to the native side, as one secret argument.

import { comando } from "../host";
import { plurale, traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId, rimpiazza } from "../shell/crea";
import { apriDialogo, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { formattaDataOra } from "../shell/formati";
import { bottoneIcona, iconaSvg } from "../shell/icone";
import { apriMenu, type VoceMenu } from "../shell/menu";
import { conSuggerimenti } from "../shell/suggerimenti";
import { ATTRIBUTI, MULTIRIGA } from "./attributi";
import { campoData, dataDaCampo } from "./campo_data";
import { codice2fa, type CodiceAdesso } from "./codice_2fa";
import { generaPassword } from "./generatore";

const MASCHERA = "••••••••";

interface Salvato {
    id: string;
    etichetta: string;
    segreto: boolean;
    valore?: string;
    nota: string;
    obsoletoDal: string | null;
    // Made obsolete in this form, not saved yet.
    obsoletoQui: boolean;
    // An obsolete one put back in use in this form: a copy of it will be in use.
    rimessoQui: boolean;
}

interface Nuovo {
    chiave: number;
    etichetta: HTMLInputElement;
    valore: HTMLInputElement;
    nota: HTMLInputElement;
    segreto: boolean;
    mnemonico: boolean;
    // The note field shows once asked for.
    conNota: boolean;
    // Where the live 2FA code of a seed being typed goes.
    codice: HTMLElement;
    // Where the line about a label already in use goes.
    doppio: HTMLElement;
}

interface SuggerimentiEditor {
    parole: string[];
    etichette: string[];
    preferite: string[];
}

// Offered as chips while no label is a favourite.
const CHIP_SOLITE = ["username", "password", "email", "pin"];

interface SchedaPerEditor {
    trovato: boolean;
    testata?: { codice: string; attr: { v: string; t: string }[]; obsoleto: { dal: string | null } | null };
    elementi: Array<{ id: string; etichetta: string; segreto: boolean; valore?: string; nota: string; obsoletoDal: string | null }>;
}

let prossimaChiave = 0;

export function editorLogin(app: Applicazione, rec: string | undefined): HTMLElement {
    const dove = crea("section", { class: "pannello-dettaglio editor-login" });
    void costruisci(app, rec, dove);
    return dove;
}

async function costruisci(app: Applicazione, rec: string | undefined, dove: HTMLElement): Promise<void> {
    let scheda: SchedaPerEditor | null = null;
    let codiceIniziale = "";
    try {
        if (rec !== undefined) {
            scheda = await comando<SchedaPerEditor>("scheda_login", { rec, versione: null });
            if (!scheda.trovato || scheda.testata === undefined) {
                rimpiazza(dove, crea("p", { class: "scheda-vuota" }, traduci("Login non trovato.")));
                return;
            }
            codiceIniziale = scheda.testata.codice;
        } else codiceIniziale = await comando<string>("prossimo_codice");
    } catch (errore) {
        rimpiazza(dove, crea("p", { class: "riga-stato errore" }, traduci("Non riuscito: {0}", testoErrore(errore))));
        return;
    }

    // Suggestions help; without them the form still works.
    let sugg: SuggerimentiEditor = { parole: [], etichette: [], preferite: [] };
    let valoriAttributi: Record<string, string[]> = {};
    try {
        [sugg, valoriAttributi] = await Promise.all([
            comando<SuggerimentiEditor>("suggerimenti_editor"),
            comando<Record<string, string[]>>("suggerimenti_per_campo"),
        ]);
    } catch {
        // Left empty.
    }

    let sporco = false;
    const segnaSporco = (): void => {
        sporco = true;
    };
    app.impostaGuardia(() => sporco);

    const salvati: Salvato[] = (scheda?.elementi ?? []).map((e) => ({ ...e, obsoletoQui: false, rimessoQui: false }));
    const nuovi: Nuovo[] = [];
    const elencoInUso = crea("ul", { class: "elementi editor-elementi" });
    const elencoObsoleti = crea("div");

    // --- attributes ---
    const campi = new Map<string, HTMLInputElement | HTMLTextAreaElement>();
    const rigaCampo = (nome: string, etichetta: string, valore: string): HTMLElement => {
        const id = nuovoId(nome);
        const campo = MULTIRIGA.has(nome)
            ? crea("textarea", { id, class: "campo", rows: 3 })
            : crea("input", { id, class: "campo", type: nome.startsWith("url") ? "url" : "text", autocomplete: "off" });
        campo.value = valore;
        campo.addEventListener("input", segnaSporco);
        if (campo instanceof HTMLInputElement)
            conSuggerimenti(
                campo,
                nome === "paroleChiave"
                    ? { valori: () => sugg.parole, parola: true }
                    : { valori: () => valoriAttributi[nome] ?? [] },
            );
        campi.set(nome, campo);
        const quando = attr[ATTRIBUTI.findIndex(([k]) => k === nome)];
        return crea(
            "div",
            { class: `campo-modulo campo-${nome}` },
            crea("label", { class: "etichetta-campo", for: id }, traduci(etichetta)),
            campo,
            quando === undefined || quando.v.trim() === "" || quando.t === ""
                ? null
                : crea("p", { class: "riga-stato" }, traduci("inserito il {0}", formattaDataOra(quando.t))),
        );
    };
    const attr = scheda?.testata?.attr ?? [];
    const idCodice = nuovoId("codice");
    const codice = crea("input", { id: idCodice, class: "campo", autocomplete: "off", spellcheck: false });
    codice.value = codiceIniziale;
    const rigaCodice = crea("p", { class: "riga-stato", role: "status", "aria-live": "polite" });
    let codiceValido = true;
    const controlla = async (): Promise<void> => {
        const r = await comando<{ valido: boolean; riga: string }>("controlla_codice", { codice: codice.value, rec: rec ?? null });
        codiceValido = r.valido;
        rigaCodice.textContent = r.riga;
        rigaCodice.classList.toggle("errore", !r.valido);
        codice.toggleAttribute("aria-invalid", !r.valido);
    };
    codice.addEventListener("input", () => {
        segnaSporco();
        void controlla();
    });
    void controlla();

    const obsoleto = crea("input", { type: "checkbox" });
    obsoleto.checked = scheda?.testata?.obsoleto !== null && scheda?.testata?.obsoleto !== undefined;
    const idDal = nuovoId("dal");
    const dal = campoData(idDal, scheda?.testata?.obsoleto?.dal ?? null);
    const rigaDal = crea("div", { class: "campo-modulo", hidden: !obsoleto.checked }, crea("label", { class: "etichetta-campo", for: idDal }, traduci("obsoleto dal")), dal);
    obsoleto.addEventListener("change", () => {
        segnaSporco();
        rigaDal.hidden = !obsoleto.checked;
    });
    dal.addEventListener("input", segnaSporco);

    // --- items ---
    const disegnaElementi = (): void => {
        // The rows' fields are the same elements drawn again: the one being typed in keeps the focus.
        const attivo = document.activeElement;
        const inUso = salvati.filter((s) => s.obsoletoDal === null && !s.obsoletoQui);
        rimpiazza(
            elencoInUso,
            inUso.map(rigaSalvato),
            salvati.filter((s) => s.rimessoQui).map(rigaRimesso),
            nuovi.map(rigaNuovo),
        );
        if (attivo instanceof HTMLElement && attivo.isConnected && document.activeElement !== attivo)
            attivo.focus({ preventScroll: true });
        const obsoleti = salvati.filter((s) => s.obsoletoDal !== null || s.obsoletoQui);
        rimpiazza(
            elencoObsoleti,
            obsoleti.length === 0
                ? null
                : crea(
                      "details",
                      { class: "elementi-obsoleti" },
                      crea("summary", null, plurale(obsoleti.length, "{0} elemento obsoleto", "{0} elementi obsoleti")),
                      crea(
                          "ul",
                          { class: "elementi" },
                          obsoleti.map((s) =>
                              crea(
                                  "li",
                                  { class: "elemento obsoleto" },
                                  crea(
                                      "div",
                                      { class: "elemento-testa" },
                                      crea("span", { class: "elemento-etichetta" }, s.etichetta),
                                      s.obsoletoDal === null
                                          ? null
                                          : crea(
                                                "span",
                                                {
                                                    class: "distintivo-stato",
                                                    title: traduci("Immutabile: la data d'obsolescenza salvata non si cambia"),
                                                },
                                                traduci("obsoleto dal {0}", formattaDataOra(s.obsoletoDal)),
                                            ),
                                  ),
                                  crea("div", { class: "elemento-riga" }, crea("span", { class: "elemento-valore" }, MASCHERA)),
                                  s.obsoletoDal !== null && !s.rimessoQui
                                      ? crea(
                                            "button",
                                            {
                                                type: "button",
                                                class: "bottone",
                                                title: traduci("Crea un elemento nuovo, in uso, con lo stesso valore; questo resta obsoleto"),
                                                onclick: () => {
                                                    s.rimessoQui = true;
                                                    segnaSporco();
                                                    disegnaElementi();
                                                    // The button is gone: the focus goes to the undo.
                                                    elencoInUso.querySelector<HTMLElement>(`[data-rimesso="${CSS.escape(s.id)}"]`)?.focus();
                                                },
                                            },
                                            traduci("Rimetti in uso"),
                                        )
                                      : null,
                                  s.obsoletoQui
                                      ? crea(
                                            "button",
                                            {
                                                type: "button",
                                                class: "bottone",
                                                title: traduci("Non ancora salvato: torna in uso com'era"),
                                                onclick: () => {
                                                    s.obsoletoQui = false;
                                                    disegnaElementi();
                                                },
                                            },
                                            traduci("Annulla l'obsolescenza"),
                                        )
                                      : null,
                              ),
                          ),
                      ),
                  ),
        );
    };

    // --- labels: favourites, the same label twice ---
    const chipPreferite = crea("div", { class: "chip-preferite", role: "group", "aria-label": traduci("Etichette preferite") });
    const disegnaPreferite = (): void => {
        const nessuna = sugg.preferite.length === 0;
        rimpiazza(
            chipPreferite,
            (nessuna ? CHIP_SOLITE : sugg.preferite).map((etichetta) =>
                crea(
                    "button",
                    { type: "button", class: "chip", onclick: () => void aggiungiPerEtichetta(etichetta, null) },
                    iconaSvg("add"),
                    etichetta,
                ),
            ),
            nessuna ? crea("p", { class: "riga-stato" }, traduci("Spunta la stellina nel menu delle etichette per averle qui.")) : null,
        );
    };
    const cambiaPreferita = (etichetta: string): void => {
        const prima = sugg.preferite;
        const preferita = !prima.includes(etichetta);
        // At once on the screen; the Bunch answers with the list it keeps.
        sugg.preferite = preferita ? [...prima, etichetta].sort((a, b) => a.localeCompare(b, "it")) : prima.filter((e) => e !== etichetta);
        disegnaPreferite();
        comando<string[]>("preferenza_etichetta", { etichetta, preferita })
            .then((elenco) => {
                sugg.preferite = elenco;
                disegnaPreferite();
            })
            .catch((errore: unknown) => {
                sugg.preferite = prima;
                disegnaPreferite();
                app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
            });
    };

    const salvatoInUso = (etichetta: string): Salvato | undefined =>
        salvati.find((s) => s.obsoletoDal === null && !s.obsoletoQui && s.etichetta === etichetta);
    const togli = (n: Nuovo): void => {
        const i = nuovi.indexOf(n);
        if (i >= 0) nuovi.splice(i, 1);
    };

    // A label asked for by a chip (chi null) or typed on a row: an empty unsaved item that has it
    // takes the focus; a saved one in use is replaced when the user says so; else a new item.
    const aggiungiPerEtichetta = async (etichetta: string, chi: Nuovo | null): Promise<void> => {
        const vuoto = nuovi.find((n) => n !== chi && n.etichetta.value === etichetta && n.valore.value === "");
        if (vuoto !== undefined) {
            if (chi !== null) togli(chi);
            disegnaElementi();
            requestAnimationFrame(() => vuoto.valore.focus());
            return;
        }
        const vecchio = salvatoInUso(etichetta);
        if (vecchio !== undefined) {
            const titolo = traduci("«{0}» c'è già", etichetta);
            const si = await apriDialogo<boolean>(
                (chiudi) => [
                    testataDialogo(titolo, "warning"),
                    crea(
                        "p",
                        { class: "dialogo-corpo" },
                        traduci(
                            "C'è già un elemento «{0}» in uso. Renderlo obsoleto e scriverne uno nuovo? Il vecchio resta fra gli elementi obsoleti, con la sua data, e si può rimettere in uso.",
                            etichetta,
                        ),
                    ),
                    piedeDialogo(
                        crea("button", { type: "button", class: "bottone", onclick: () => chiudi(false) }, traduci("No")),
                        crea("button", { type: "button", class: "bottone primario", onclick: () => chiudi(true) }, traduci("Sì, sostituisci")),
                    ),
                ],
                { etichetta: titolo },
            );
            if (si !== true) {
                if (chi !== null) requestAnimationFrame(() => chi.etichetta.focus());
                return;
            }
            if (chi !== null) togli(chi);
            const nuovo = sostituisciSalvato(vecchio);
            app.avviso(traduci("«{0}» c'era già: il valore precedente è ora obsoleto.", etichetta), {
                testo: traduci("Annulla"),
                fai: () => {
                    togli(nuovo);
                    vecchio.obsoletoQui = false;
                    disegnaElementi();
                },
            });
            return;
        }
        if (chi !== null) {
            requestAnimationFrame(() => chi.valore.focus());
            return;
        }
        let segreto = false;
        try {
            segreto = (await comando<{ segreta: boolean }>("sembra_segreto", { etichetta })).segreta;
        } catch {
            // Plain, then; the user can hide it from the row's menu.
        }
        aggiungiNuovo(etichetta, segreto, "valore");
    };

    // A label committed on a row (on change, Tab, Enter or a suggestion taken).
    const confermaEtichetta = async (n: Nuovo): Promise<void> => {
        if (n.etichetta.value.trim() === "") return;
        // As it stands now: the value typed while the native side answers does not count.
        const senzaValore = n.valore.value === "";
        let r: { etichetta: string; segreta: boolean };
        try {
            r = await comando<{ etichetta: string; segreta: boolean }>("sembra_segreto", { etichetta: n.etichetta.value });
        } catch {
            return;
        }
        n.etichetta.value = r.etichetta;
        const altro =
            salvatoInUso(r.etichetta) !== undefined ||
            nuovi.some((x) => x !== n && x.etichetta.value === r.etichetta);
        if (senzaValore && altro) {
            await aggiungiPerEtichetta(r.etichetta, n);
            return;
        }
        if (!n.segreto && senzaValore && r.segreta) {
            n.segreto = true;
            n.valore.type = "password";
            disegnaElementi();
        }
        aggiornaDoppio(n);
    };

    // The line under a row whose label a saved item in use already has.
    const aggiornaDoppio = (n: Nuovo): void => {
        const vecchio = n.etichetta.value === "" ? undefined : salvatoInUso(n.etichetta.value);
        rimpiazza(
            n.doppio,
            vecchio === undefined
                ? null
                : [
                      crea("span", null, traduci("C'è già un elemento «{0}» in uso.", vecchio.etichetta)),
                      " ",
                      crea(
                          "button",
                          {
                              type: "button",
                              class: "bottone piccolo",
                              onclick: () => {
                                  vecchio.obsoletoQui = true;
                                  segnaSporco();
                                  disegnaElementi();
                              },
                          },
                          traduci("Rendi obsoleto quello vecchio"),
                      ),
                  ],
        );
        n.doppio.hidden = vecchio === undefined;
    };

    // The 2FA code under a value while it reads as a seed; the seed is asked about natively.
    const aggiornaCodice = async (n: Nuovo): Promise<void> => {
        const chiedi = async (): Promise<CodiceAdesso | null> =>
            n.valore.value.trim() === ""
                ? null
                : comando<(CodiceAdesso & { chi: string }) | null>("codice_totp_digitato", {
                      etichetta: n.etichetta.value,
                      valore: n.valore.value,
                  });
        let primo: (CodiceAdesso & { chi: string }) | null = null;
        try {
            primo = (await chiedi()) as (CodiceAdesso & { chi: string }) | null;
        } catch {
            primo = null;
        }
        const giaMostrato = n.codice.firstElementChild !== null;
        if (primo === null) {
            rimpiazza(n.codice);
            return;
        }
        if (!giaMostrato) rimpiazza(n.codice, codice2fa(app, { chiedi }, { cifre: primo.codice.length, chi: primo.chi }));
    };

    // fuoco: which field of the new row takes the focus, or none.
    const aggiungiNuovo = (etichetta: string, segreto: boolean, fuoco: "valore" | "etichetta" | null): Nuovo => {
        const n: Nuovo = {
            chiave: prossimaChiave++,
            etichetta: crea("input", { class: "campo", autocomplete: "off", spellcheck: false, "aria-label": traduci("etichetta") }),
            valore: crea("input", {
                class: "campo campo-valore",
                type: segreto ? "password" : "text",
                autocomplete: "off",
                spellcheck: false,
                "aria-label": traduci("valore"),
            }),
            nota: crea("input", { class: "campo campo-nota", autocomplete: "off", placeholder: traduci("nota (facoltativa)"), "aria-label": traduci("nota") }),
            segreto,
            mnemonico: false,
            conNota: false,
            codice: crea("div", { class: "codice-digitato" }),
            doppio: crea("p", { class: "riga-stato avviso-doppio", hidden: true }),
        };
        n.etichetta.value = etichetta;
        for (const c of [n.etichetta, n.valore, n.nota]) c.addEventListener("input", segnaSporco);
        conSuggerimenti(n.etichetta, {
            valori: () => sugg.etichette,
            aCampoVuoto: true,
            tabCompleta: true,
            stella: { attiva: (e) => sugg.preferite.includes(e), cambia: cambiaPreferita },
            // A label taken from the list moves on to the value, as Tab and Enter do.
            scelto: () =>
                void confermaEtichetta(n).then(() => {
                    if (document.activeElement === n.etichetta) n.valore.focus();
                }),
        });
        n.etichetta.addEventListener("change", () => void confermaEtichetta(n));
        n.etichetta.addEventListener("keydown", (e) => {
            // Enter moves on to the value rather than saving the form.
            if (e.key === "Enter" && !e.ctrlKey && !e.metaKey && !e.shiftKey && !e.altKey && !e.defaultPrevented) {
                e.preventDefault();
                n.valore.focus();
            }
        });
        n.valore.addEventListener("input", () => void aggiornaCodice(n));
        nuovi.push(n);
        disegnaElementi();
        if (fuoco !== null) requestAnimationFrame(() => (fuoco === "valore" ? n.valore : n.etichetta).focus());
        return n;
    };

    // A saved item in use made obsolete now, an empty one with its label and flags in its place.
    const sostituisciSalvato = (s: Salvato): Nuovo => {
        s.obsoletoQui = true;
        segnaSporco();
        return aggiungiNuovo(s.etichetta, s.segreto, "valore");
    };

    const rigaSalvato = (s: Salvato): HTMLElement => {
        const voci: VoceMenu[] = [
            {
                icona: "edit",
                testo: traduci("Sostituisci (il valore attuale diventa obsoleto)"),
                fai: () => void sostituisciSalvato(s),
            },
            {
                icona: "history",
                testo: traduci("Dichiara obsoleto…"),
                fai: () => {
                    s.obsoletoQui = true;
                    segnaSporco();
                    disegnaElementi();
                },
            },
        ];
        return crea(
            "li",
            { class: "elemento" },
            crea("div", { class: "elemento-testa" }, crea("span", { class: "elemento-etichetta" }, s.etichetta)),
            crea(
                "div",
                { class: "elemento-riga", title: traduci("Gli elementi salvati non si modificano: per un valore nuovo usa Sostituisci (menu ⋮)") },
                crea("span", { class: "elemento-valore" }, s.valore ?? MASCHERA),
                bottoneIcona("more_vert", traduci("Opzioni dell'elemento {0}", s.etichetta), (ev) => apriMenu(ev.currentTarget as HTMLElement, voci)),
            ),
            s.nota === "" ? null : crea("p", { class: "elemento-nota" }, s.nota),
        );
    };

    // An obsolete item coming back in use at the save, with its undo.
    const rigaRimesso = (s: Salvato): HTMLElement =>
        crea(
            "li",
            { class: "elemento" },
            crea(
                "div",
                { class: "elemento-testa" },
                crea("span", { class: "elemento-etichetta" }, s.etichetta),
                crea("span", { class: "distintivo-stato" }, traduci("di nuovo in uso")),
            ),
            crea(
                "div",
                { class: "elemento-riga" },
                crea("span", { class: "elemento-valore" }, MASCHERA),
                crea(
                    "button",
                    {
                        type: "button",
                        class: "bottone piccolo",
                        dataset: { rimesso: s.id },
                        onclick: () => {
                            s.rimessoQui = false;
                            disegnaElementi();
                        },
                    },
                    traduci("Annulla"),
                ),
            ),
        );

    const rigaNuovo = (n: Nuovo): HTMLElement => {
        const nome = n.etichetta.value === "" ? traduci("senza etichetta") : n.etichetta.value;
        const voci: VoceMenu[] = [
            {
                icona: n.segreto ? "visibility" : "visibility_off",
                testo: n.segreto ? traduci("Non è un segreto") : traduci("È un segreto (nascondilo)"),
                fai: () => {
                    n.segreto = !n.segreto;
                    n.valore.type = n.segreto ? "password" : "text";
                    disegnaElementi();
                },
            },
            {
                icona: "info",
                testo: n.mnemonico ? traduci("È il valore vero") : traduci("È solo un mnemonico"),
                fai: () => {
                    n.mnemonico = !n.mnemonico;
                    disegnaElementi();
                },
            },
            ...(n.conNota || n.nota.value !== ""
                ? []
                : [
                      {
                          icona: "edit",
                          testo: traduci("Aggiungi una nota"),
                          fai: () => {
                              n.conNota = true;
                              disegnaElementi();
                              n.nota.focus();
                          },
                      },
                  ]),
            {
                icona: "delete",
                testo: traduci("Togli (non ancora salvato)"),
                separatore: true,
                pericolo: true,
                fai: () => {
                    togli(n);
                    disegnaElementi();
                },
            },
        ];
        const dado = n.segreto
            ? bottoneIcona("password", traduci("Genera una password"), async () => {
                  const scelta = await generaPassword();
                  if (scelta === null) return;
                  n.valore.value = scelta;
                  n.valore.type = "text";
                  segnaSporco();
                  n.valore.focus();
              })
            : null;
        aggiornaDoppio(n);
        return crea(
            "li",
            { class: "elemento nuovo" },
            crea("div", { class: "elemento-nuovo-riga" }, n.etichetta, n.valore, dado, bottoneIcona("more_vert", traduci("Opzioni dell'elemento {0}", nome), (ev) => apriMenu(ev.currentTarget as HTMLElement, voci))),
            n.doppio,
            n.codice,
            n.conNota || n.nota.value !== "" ? n.nota : null,
            n.mnemonico ? crea("span", { class: "distintivo-stato" }, traduci("mnemonico")) : null,
        );
    };

    disegnaPreferite();
    if (rec === undefined) {
        aggiungiNuovo("username", false, null);
        aggiungiNuovo("password", true, null);
        sporco = false;
    } else disegnaElementi();

    // --- save ---
    const salva = crea("button", { type: "submit", class: "bottone primario" }, traduci("Salva"));
    const torna = (): void => app.vai(rec === undefined ? "#/login" : `#/login/${encodeURIComponent(rec)}`);
    const salvaModulo = async (): Promise<void> => {
        const descrizione = campi.get("descrizione");
        if (descrizione !== undefined && descrizione.value.trim() === "") {
            app.avviso(traduci("Scrivi la descrizione del login."));
            descrizione.focus();
            return;
        }
        await controlla();
        if (!codiceValido) {
            codice.focus();
            return;
        }
        const modulo = {
            codice: codice.value,
            attributi: ATTRIBUTI.map(([nome]) => campi.get(nome)?.value ?? ""),
            obsoleto: obsoleto.checked ? { dal: dataDaCampo(dal) } : null,
            obsoleti: salvati.filter((s) => s.obsoletoQui).map((s) => ({ id: s.id, dal: null })),
            rimessi: salvati.filter((s) => s.rimessoQui).map((s) => s.id),
            nuovi: nuovi.map((n) => ({
                etichetta: n.etichetta.value,
                segreto: n.segreto,
                modo: n.mnemonico ? "mnemonico" : "chiaro",
                nota: n.nota.value,
            })),
        };
        salva.disabled = true;
        try {
            const salvato = await comando<string>("salva_login", {
                rec: rec ?? null,
                modulo,
                valori: JSON.stringify(nuovi.map((n) => n.valore.value)),
            });
            sporco = false;
            app.impostaGuardia(null);
            for (const n of nuovi) n.valore.value = "";
            app.avviso(rec === undefined ? traduci("Login creato.") : traduci("Salvato."));
            app.vai(`#/login/${encodeURIComponent(salvato)}`);
        } catch (errore) {
            salva.disabled = false;
            app.avviso(traduci("Salvataggio non riuscito: {0}", testoErrore(errore)));
        }
    };

    const modulo = crea(
        "form",
        {
            class: "modulo editor",
            onsubmit: (e: Event) => {
                e.preventDefault();
                void salvaModulo();
            },
            onkeydown: (e: KeyboardEvent) => {
                if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
                    e.preventDefault();
                    void salvaModulo();
                }
            },
        },
        crea(
            "div",
            { class: "editor-testa" },
            bottoneIcona("arrow_back", traduci("Annulla"), torna),
            crea("h2", { class: "scheda-login-titolo" }, rec === undefined ? traduci("Nuovo login") : traduci("Modifica login")),
        ),
        rigaCampo("descrizione", "descrizione", attr[0]?.v ?? ""),
        crea(
            "div",
            { class: "campo-modulo" },
            crea("label", { class: "etichetta-campo", for: idCodice }, traduci("codice (unico)")),
            codice,
            rigaCodice,
        ),
        crea("h3", { class: "titolo-sezione" }, traduci("Elementi")),
        elencoInUso,
        crea(
            "button",
            { type: "button", class: "bottone", onclick: () => aggiungiNuovo("", false, "etichetta") },
            iconaSvg("add"),
            traduci("Aggiungi un elemento"),
        ),
        chipPreferite,
        elencoObsoleti,
        crea("h3", { class: "titolo-sezione" }, traduci("attributi del login")),
        crea(
            "div",
            { class: "griglia-attributi" },
            ATTRIBUTI.slice(1).map(([nome, etichetta], i) => rigaCampo(nome, etichetta, attr[i + 1]?.v ?? "")),
        ),
        crea("label", { class: "spunta" }, obsoleto, traduci("login obsoleto (non più in uso, resta per memoria)")),
        rigaDal,
        crea(
            "div",
            { class: "dialogo-piede editor-piede" },
            crea("button", { type: "button", class: "bottone", onclick: torna }, traduci("Annulla")),
            salva,
        ),
    );
    rimpiazza(dove, modulo);
    if (rec === undefined) campi.get("descrizione")?.focus();
}
