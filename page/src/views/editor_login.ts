// The whole-login form: a new login, or an edit of one in a single save. Saved items are shown
// masked and travel back by id only (made obsolete or left alone); only the new items' values,
// typed here, go to the native side, as one secret argument.

import { comando } from "../host";
import { plurale, traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId, rimpiazza } from "../shell/crea";
import { bottoneIcona, iconaSvg } from "../shell/icone";
import { apriMenu, type VoceMenu } from "../shell/menu";
import { ATTRIBUTI, MULTIRIGA } from "./attributi";
import { campoData, dataDaCampo } from "./campo_data";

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
}

interface Nuovo {
    chiave: number;
    etichetta: HTMLInputElement;
    valore: HTMLInputElement;
    nota: HTMLInputElement;
    segreto: boolean;
    mnemonico: boolean;
}

interface SchedaPerEditor {
    trovato: boolean;
    testata?: { codice: string; attr: { v: string }[]; obsoleto: { dal: string | null } | null };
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

    let sporco = false;
    const segnaSporco = (): void => {
        sporco = true;
    };
    app.impostaGuardia(() => sporco);

    const salvati: Salvato[] = (scheda?.elementi ?? []).map((e) => ({ ...e, obsoletoQui: false }));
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
        campi.set(nome, campo);
        return crea("div", { class: `campo-modulo campo-${nome}` }, crea("label", { class: "etichetta-campo", for: id }, traduci(etichetta)), campo);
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
        const inUso = salvati.filter((s) => s.obsoletoDal === null && !s.obsoletoQui);
        rimpiazza(elencoInUso, inUso.map(rigaSalvato), nuovi.map(rigaNuovo));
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
                                  crea("div", { class: "elemento-testa" }, crea("span", { class: "elemento-etichetta" }, s.etichetta)),
                                  crea("div", { class: "elemento-riga" }, crea("span", { class: "elemento-valore" }, MASCHERA)),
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
        };
        n.etichetta.value = etichetta;
        for (const c of [n.etichetta, n.valore, n.nota]) c.addEventListener("input", segnaSporco);
        // A label that looks secret hides a value not typed yet.
        n.etichetta.addEventListener("change", async () => {
            if (n.segreto || n.valore.value !== "") return;
            if (await comando<boolean>("sembra_segreto", { etichetta: n.etichetta.value })) {
                n.segreto = true;
                n.valore.type = "password";
                disegnaElementi();
            }
        });
        nuovi.push(n);
        disegnaElementi();
        if (fuoco !== null) requestAnimationFrame(() => (fuoco === "valore" ? n.valore : n.etichetta).focus());
        return n;
    };

    const rigaSalvato = (s: Salvato): HTMLElement => {
        const voci: VoceMenu[] = [
            {
                icona: "edit",
                testo: traduci("Sostituisci (il valore attuale diventa obsoleto)"),
                fai: () => {
                    s.obsoletoQui = true;
                    segnaSporco();
                    aggiungiNuovo(s.etichetta, s.segreto, "valore");
                },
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
            {
                icona: "delete",
                testo: traduci("Togli (non ancora salvato)"),
                separatore: true,
                pericolo: true,
                fai: () => {
                    nuovi.splice(nuovi.indexOf(n), 1);
                    disegnaElementi();
                },
            },
        ];
        const dado = n.segreto
            ? bottoneIcona("password", traduci("Genera una password"), async () => {
                  n.valore.value = await comando<string>("genera_password");
                  n.valore.type = "text";
                  segnaSporco();
              })
            : null;
        return crea(
            "li",
            { class: "elemento nuovo" },
            crea("div", { class: "elemento-nuovo-riga" }, n.etichetta, n.valore, dado, bottoneIcona("more_vert", traduci("Opzioni dell'elemento {0}", nome), (ev) => apriMenu(ev.currentTarget as HTMLElement, voci))),
            n.nota,
            n.mnemonico ? crea("span", { class: "distintivo-stato" }, traduci("mnemonico")) : null,
        );
    };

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
