// The card of one login: its head, banners, items and attributes. Built from scheda_login each
// time; a secret value comes from the native side only when "Mostra" is pressed, and is dropped
// from the page when it is hidden again or the card goes.

import { comando } from "../host";
import { plurale, traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId, rimpiazza } from "../shell/crea";
import { apriDialogo, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { coloreDi, dominioDi, formattaDataOra, formattaQuando, inizialeDi } from "../shell/formati";
import { bottoneIcona, iconaSvg } from "../shell/icone";
import { apriMenu, type VoceMenu } from "../shell/menu";
import type { ChiLoVede } from "../shell/stato";
import { striscia } from "../shell/striscia";
import { campoPassword } from "./apri";
import { campoData, dataDaCampo } from "./campo_data";
import { moduloDialogo } from "./modulo_dialogo";
import { ATTRIBUTI, INDIRIZZI, MULTIRIGA } from "./attributi";
import { codice2fa, fonteElemento } from "./codice_2fa";
import { lineaChiLoVede } from "./condivisione";
import { confrontaVersioni } from "./confronto_versioni";
import { generaPassword } from "./generatore";

const URL_ACCESSO = 5;

interface ElementoScheda {
    id: string;
    etichetta: string;
    modo: string;
    segreto: boolean;
    nota: string;
    inserito: string;
    obsoletoDal: string | null;
    origine: string | null;
    vuoto: boolean;
    valore?: string;
    // An item in use holding a 2FA seed: its code's digits and whose it is.
    totp?: { cifre: number; chi: string };
}

interface SchedaLogin {
    trovato: boolean;
    versioneMancante?: boolean;
    errore?: string;
    rec: string;
    eliminato: boolean;
    conflitti: number;
    codiceDoppio: boolean;
    passata: { op: string; quando: string } | null;
    testata?: {
        codice: string;
        attr: { v: string; t: string }[];
        creato: string;
        modificato: string;
        obsoleto: { dal: string | null; dichiarato: string } | null;
        origine: string | null;
    };
    elementi: ElementoScheda[];
    modificabile: boolean;
    // Once the Bunch has several users.
    chiLoVede?: ChiLoVede | null;
    // The version the items come from, when not the current one.
    versione: string | null;
}

function titoloDi(s: SchedaLogin): string {
    const descrizione = s.testata?.attr[0]?.v ?? "";
    return descrizione.trim() === "" ? (s.testata?.codice ?? "") : descrizione;
}

function bottone(testo: string, fai: () => unknown, classe = "bottone"): HTMLElement {
    return crea("button", { type: "button", class: classe, onclick: () => void fai() }, testo);
}

function strisce(app: Applicazione, s: SchedaLogin): HTMLElement[] {
    const lista: HTMLElement[] = [];
    const corrente = `#/login/${encodeURIComponent(s.rec)}`;
    if (s.passata !== null) {
        const op = s.passata.op;
        lista.push(
            striscia(
                traduci("Stai guardando una versione passata ({0}).", formattaDataOra(s.passata.quando)),
                "info",
                bottone(traduci("Ripristina questa versione"), () => ripristina(app, s, op)),
                crea("a", { class: "bottone", href: corrente }, traduci("Torna alla corrente")),
            ),
        );
    } else if (s.eliminato)
        lista.push(
            striscia(
                traduci("Questo login è stato eliminato."),
                "pericolo",
                bottone(traduci("Ripristina"), () => ripristina(app, s, null)),
            ),
        );
    else if (s.conflitti > 0)
        lista.push(
            striscia(
                plurale(
                    s.conflitti,
                    "C'è {0} versione scritta in contemporanea da un altro dispositivo.",
                    "Ci sono {0} versioni scritte in contemporanea da altri dispositivi.",
                ),
                "avviso",
                bottone(traduci("Confronta le versioni"), () => confronta(app, s)),
                bottone(traduci("Tieni questa"), () => tieniQuesta(app, s)),
            ),
        );
    if (s.passata === null && s.codiceDoppio)
        lista.push(
            striscia(
                traduci(
                    "Un altro login, scritto in contemporanea su un'altra replica, ha lo stesso codice «{0}». Cambia il codice di uno dei due.",
                    s.testata?.codice,
                ),
                "avviso",
            ),
        );
    return lista;
}

// --- whole-login operations ---

// The card is drawn again from the native side after every change.
let ridisegna: () => void = () => undefined;

async function esegui(app: Applicazione, fai: () => Promise<void>): Promise<void> {
    try {
        await fai();
    } catch (errore) {
        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
    }
}

async function ripristina(app: Applicazione, s: SchedaLogin, versione: string | null): Promise<void> {
    await esegui(app, async () => {
        await comando("ripristina_login", { rec: s.rec, versione });
        app.avviso(traduci("Ripristinato."));
        app.vai(`#/login/${encodeURIComponent(s.rec)}`);
        ridisegna();
    });
}

async function tieniQuesta(app: Applicazione, s: SchedaLogin): Promise<void> {
    await esegui(app, async () => {
        await comando("tieni_questa", { rec: s.rec });
        app.avviso(traduci("Conflitto risolto: tenuta la versione corrente."));
        ridisegna();
    });
}

interface VersioneLogin {
    op: string;
    quando: string;
    tipo: string;
    corrente: boolean;
    inConflitto: boolean;
    cambiati: string[];
}

const NOMI_ATTRIBUTI = new Map<string, string>(ATTRIBUTI.map(([nome, etichetta]) => [nome, etichetta]));

async function cronologia(app: Applicazione, s: SchedaLogin): Promise<void> {
    let versioni: VersioneLogin[];
    try {
        versioni = await comando<VersioneLogin[]>("versioni_login", { rec: s.rec });
    } catch (errore) {
        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
        return;
    }
    const titolo = traduci("Cronologia");
    const scelta = await apriDialogo<string>(
        (chiudi) => [
            testataDialogo(titolo, "history"),
            crea(
                "p",
                { class: "dialogo-corpo" },
                traduci("Ogni salvataggio è una versione. Le versioni «in conflitto» sono state scritte in contemporanea su un'altra replica."),
            ),
            crea(
                "ul",
                { class: "versioni" },
                versioni.map((v) => {
                    const stato =
                        v.tipo === "elimina"
                            ? traduci("eliminazione")
                            : v.corrente
                              ? traduci("versione corrente")
                              : v.inConflitto
                                ? traduci("in conflitto")
                                : traduci("versione precedente");
                    const cambiati =
                        v.cambiati.length === 0
                            ? ""
                            : ` · ${traduci("cambiati: {0}", v.cambiati.map((c) => traduci(NOMI_ATTRIBUTI.get(c) ?? c)).join(", "))}`;
                    const testo = [crea("strong", null, formattaDataOra(v.quando)), crea("span", null, `${stato}${cambiati}`)];
                    return crea(
                        "li",
                        null,
                        v.tipo === "elimina"
                            ? crea("div", { class: "versione" }, testo)
                            : crea("button", { type: "button", class: "versione", onclick: () => chiudi(v.corrente ? "" : v.op) }, testo),
                    );
                }),
            ),
            piedeDialogo(crea("button", { type: "button", class: "bottone primario", onclick: () => chiudi() }, traduci("Chiudi"))),
        ],
        { etichetta: titolo },
    );
    if (scelta === undefined) return;
    const base = `#/login/${encodeURIComponent(s.rec)}`;
    app.vai(scelta === "" ? base : `${base}/versione/${encodeURIComponent(scelta)}`);
}

async function confronta(app: Applicazione, s: SchedaLogin): Promise<void> {
    const scelta = await confrontaVersioni(app, s.rec);
    if (scelta === undefined) return;
    if ("tieni" in scelta) await tieniQuesta(app, s);
    else if ("cronologia" in scelta) await cronologia(app, s);
    else app.vai(`#/login/${encodeURIComponent(s.rec)}/versione/${encodeURIComponent(scelta.versione)}`);
}

async function obsoletoLogin(app: Applicazione, s: SchedaLogin): Promise<void> {
    const nome = titoloDi(s);
    const titolo = traduci("«{0}» obsoleto", nome);
    const idDal = nuovoId("dal");
    const dal = campoData(idDal, null);
    const fatto = await moduloDialogo(
        titolo,
        "history",
        [
            crea(
                "p",
                { class: "dialogo-corpo" },
                traduci(
                    "Il login non è più in uso ma resta nel Bunch, per memoria: si nasconde dall'elenco (lo rivedi con «Anche obsoleti») e si può rimettere in uso quando vuoi.",
                ),
            ),
            crea("label", { class: "etichetta-campo", for: idDal }, traduci("obsoleto dal")),
            dal,
            crea("p", { class: "riga-stato" }, traduci("Quando ha smesso di valere: non per forza adesso. Vuoto = data non nota.")),
        ],
        traduci("Dichiara obsoleto"),
        () => comando("obsoleto_login", { rec: s.rec, obsoleto: true, dal: dataDaCampo(dal) }).then(() => undefined),
    );
    if (!fatto) return;
    app.avviso(traduci("«{0}» è ora obsoleto (nascosto dall'elenco; «Anche obsoleti» per vederlo).", nome), undefined, 8000);
    ridisegna();
}

async function inUsoLogin(app: Applicazione, s: SchedaLogin): Promise<void> {
    await esegui(app, async () => {
        await comando("obsoleto_login", { rec: s.rec, obsoleto: false });
        app.avviso(traduci("«{0}» è di nuovo in uso.", titoloDi(s)), undefined, 8000);
        ridisegna();
    });
}

async function eliminaLogin(app: Applicazione, s: SchedaLogin): Promise<void> {
    await esegui(app, async () => {
        await comando("elimina_login", { rec: s.rec });
        app.vai("#/login");
        app.avviso(traduci("«{0}» eliminato.", titoloDi(s)), { testo: traduci("Annulla"), fai: () => void ripristina(app, s, null) }, 8000);
    });
}

async function duplica(app: Applicazione, s: SchedaLogin): Promise<void> {
    await esegui(app, async () => {
        const nuovo = await comando<string>("duplica_login", { rec: s.rec });
        app.vai(`#/login/${encodeURIComponent(nuovo)}`);
    });
}

function altreAzioni(app: Applicazione, s: SchedaLogin): VoceMenu[] {
    const leggere: VoceMenu[] = [
        { icona: "history", testo: traduci("Cronologia"), fai: () => cronologia(app, s) },
        { icona: "content_copy", testo: traduci("Duplica"), fai: () => duplica(app, s) },
    ];
    // One who may only read it keeps its history and a copy of their own.
    if (!s.modificabile) return leggere;
    return [
        ...leggere,
        s.testata?.obsoleto === null
            ? { icona: "history", testo: traduci("Dichiara il login obsoleto…"), fai: () => obsoletoLogin(app, s) }
            : { icona: "history", testo: traduci("Di nuovo in uso (non più obsoleto)"), fai: () => inUsoLogin(app, s) },
        { icona: "delete", testo: traduci("Elimina il login"), separatore: true, pericolo: true, fai: () => eliminaLogin(app, s) },
    ];
}

// --- items ---

const MASCHERA = "••••••••";

async function sostituisci(app: Applicazione, s: SchedaLogin, e: ElementoScheda, rifai: () => void): Promise<void> {
    const titolo = traduci("Sostituisci «{0}»", e.etichetta);
    const idValore = nuovoId("valore");
    const idDal = nuovoId("dal");
    const idNota = nuovoId("nota");
    const valore = e.segreto
        ? campoPassword(idValore)
        : { campo: crea("input", { id: idValore, class: "campo", autocomplete: "off", spellcheck: false }), riga: null };
    const riga = valore.riga ?? valore.campo;
    if (e.segreto)
        riga.append(
            bottoneIcona("password", traduci("Genera una password"), async () => {
                const scelta = await generaPassword();
                if (scelta === null) return;
                valore.campo.value = scelta;
                valore.campo.type = "text";
                valore.campo.focus();
            }),
        );
    const dal = campoData(idDal, "adesso");
    const nota = crea("input", { id: idNota, class: "campo", autocomplete: "off" });
    const fatto = await moduloDialogo(
        titolo,
        "edit",
        [
            crea(
                "p",
                { class: "dialogo-corpo" },
                traduci("Il valore attuale resta nella scheda come obsoleto; quello nuovo prende la stessa etichetta."),
            ),
            crea("label", { class: "etichetta-campo", for: idValore }, traduci("nuovo valore")),
            riga,
            crea("label", { class: "etichetta-campo", for: idDal }, traduci("obsoleto dal")),
            dal,
            crea("p", { class: "riga-stato" }, traduci("Quando il valore ha smesso di valere: non per forza adesso.")),
            crea("label", { class: "etichetta-campo", for: idNota }, traduci("nota (facoltativa)")),
            nota,
        ],
        traduci("Sostituisci"),
        () =>
            comando("sostituisci_elemento", {
                rec: s.rec,
                elemento: e.id,
                valore: valore.campo.value,
                dal: dataDaCampo(dal),
                nota: nota.value,
            }).then(() => undefined),
    );
    valore.campo.value = "";
    if (fatto) {
        app.avviso(traduci("«{0}» sostituito.", e.etichetta));
        rifai();
    }
}

async function dichiaraObsoleto(app: Applicazione, s: SchedaLogin, e: ElementoScheda, rifai: () => void): Promise<void> {
    const titolo = traduci("«{0}» obsoleto", e.etichetta);
    const idDal = nuovoId("dal");
    const dal = campoData(idDal, "adesso");
    const fatto = await moduloDialogo(
        titolo,
        "history",
        [
            crea(
                "p",
                { class: "dialogo-corpo" },
                traduci("Gli elementi non si cancellano: restano nella scheda, fra gli obsoleti, con la data che scegli."),
            ),
            crea("label", { class: "etichetta-campo", for: idDal }, traduci("obsoleto dal")),
            dal,
        ],
        traduci("Dichiara obsoleto"),
        () => comando("obsoleto_elemento", { rec: s.rec, elemento: e.id, dal: dataDaCampo(dal) }).then(() => undefined),
    );
    if (fatto) {
        app.avviso(traduci("«{0}» è ora obsoleto.", e.etichetta));
        rifai();
    }
}

async function rimetti(app: Applicazione, s: SchedaLogin, e: ElementoScheda, rifai: () => void): Promise<void> {
    try {
        await comando("rimetti_elemento", { rec: s.rec, elemento: e.id });
        app.avviso(
            traduci(
                "«{0}» di nuovo in uso: è un elemento nuovo con lo stesso valore; quello obsoleto resta.",
                e.etichetta,
            ),
        );
        rifai();
    } catch (errore) {
        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
    }
}

function rigaElemento(app: Applicazione, s: SchedaLogin, e: ElementoScheda, rifai: () => void): HTMLElement {
    const nascosto = e.valore === undefined && !e.vuoto;
    const valore = crea("span", { class: e.segreto ? "elemento-valore segreto" : "elemento-valore" }, nascosto ? MASCHERA : (e.valore ?? ""));
    let mostrato = false;
    let mostra: HTMLButtonElement | null = null;
    const alterna = async (): Promise<void> => {
        if (mostra === null) return;
        if (mostrato) {
            valore.textContent = MASCHERA;
            mostrato = false;
        } else {
            try {
                valore.textContent = await comando<string>("valore_elemento", {
                    rec: s.rec,
                    elemento: e.id,
                    versione: s.versione,
                });
                mostrato = true;
            } catch (errore) {
                app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
                return;
            }
        }
        const etichetta = mostrato ? traduci("Nascondi") : traduci("Mostra");
        mostra.title = etichetta;
        mostra.setAttribute("aria-label", etichetta);
        mostra.setAttribute("aria-pressed", mostrato ? "true" : "false");
        mostra.replaceChildren(iconaSvg(mostrato ? "visibility_off" : "visibility"));
    };
    if (nascosto) mostra = bottoneIcona("visibility", traduci("Mostra"), () => void alterna());
    mostra?.setAttribute("aria-pressed", "false");
    const copia =
        s.passata === null && !e.vuoto
            ? bottoneIcona("content_copy", traduci("Copia {0}", e.etichetta), () => void app.copiaElemento(s.rec, e.id))
            : null;
    const voci: VoceMenu[] =
        e.obsoletoDal === null
            ? [
                  { icona: "edit", testo: traduci("Sostituisci (il valore attuale diventa obsoleto)"), fai: () => sostituisci(app, s, e, rifai) },
                  { icona: "history", testo: traduci("Dichiara obsoleto…"), fai: () => dichiaraObsoleto(app, s, e, rifai) },
              ]
            : [{ icona: "history", testo: traduci("Rimetti in uso"), fai: () => rimetti(app, s, e, rifai) }];
    const menu = s.modificabile
        ? bottoneIcona("more_vert", traduci("Azioni su {0}", e.etichetta), (ev) => apriMenu(ev.currentTarget as HTMLElement, voci))
        : null;
    return crea(
        "li",
        { class: e.obsoletoDal === null ? "elemento" : "elemento obsoleto" },
        crea(
            "div",
            { class: "elemento-testa" },
            crea("span", { class: "elemento-etichetta" }, e.etichetta),
            e.modo === "mnemonico"
                ? crea("span", { class: "distintivo-stato", title: traduci("Questo valore è un promemoria, non il valore vero.") }, traduci("mnemonico"))
                : null,
            e.obsoletoDal === null ? null : crea("span", { class: "distintivo-stato" }, traduci("obsoleto dal {0}", formattaDataOra(e.obsoletoDal))),
            e.origine?.startsWith("deposito") === true ? crea("span", { class: "elemento-deposito", title: e.origine }, iconaSvg("download")) : null,
        ),
        crea("div", { class: "elemento-riga" }, valore, mostra, copia, menu),
        e.totp === undefined || s.passata !== null ? null : codice2fa(app, fonteElemento(app, s.rec, e.id), e.totp),
        e.nota === "" ? null : crea("p", { class: "elemento-nota" }, e.nota),
        crea("p", { class: "elemento-data", title: formattaDataOra(e.inserito) }, traduci("inserito {0}", formattaQuando(e.inserito))),
    );
}

function sezioneElementi(app: Applicazione, s: SchedaLogin, rifai: () => void): Array<HTMLElement | null> {
    const inUso = s.elementi.filter((e) => e.obsoletoDal === null);
    const obsoleti = s.elementi.filter((e) => e.obsoletoDal !== null);
    return [
        inUso.length === 0
            ? crea("p", { class: "scheda-vuota" }, traduci("Nessun elemento in uso."))
            : crea("ul", { class: "elementi", "aria-label": traduci("Elementi") }, inUso.map((e) => rigaElemento(app, s, e, rifai))),
        obsoleti.length === 0
            ? null
            : crea(
                  "details",
                  { class: "elementi-obsoleti" },
                  crea("summary", null, plurale(obsoleti.length, "{0} elemento obsoleto", "{0} elementi obsoleti")),
                  crea("ul", { class: "elementi" }, obsoleti.map((e) => rigaElemento(app, s, e, rifai))),
              ),
    ];
}

// --- attributes ---

function valoreAttributo(nome: string, v: string): HTMLElement {
    if (INDIRIZZI.has(nome)) {
        const sicuro = /^(https?|ftp|sftp|ssh):/i.test(v) ? v : /^[a-z][a-z0-9+.-]*:/i.test(v) ? "#" : `https://${v}`;
        return crea("a", { href: sicuro, rel: "noreferrer noopener", target: "_blank" }, v);
    }
    return crea("span", { class: "attributo-valore" }, v);
}

async function salvaAttributo(app: Applicazione, s: SchedaLogin, nome: string, etichetta: string, valore: string, annullabile: boolean): Promise<void> {
    const esito = await comando<{ salvato: boolean; prima?: string }>("salva_attributo", { rec: s.rec, attributo: nome, valore });
    ridisegna();
    if (!esito.salvato) return;
    const prima = esito.prima ?? "";
    app.avviso(
        traduci("«{0}» salvato.", traduci(etichetta)),
        annullabile
            ? {
                  testo: traduci("Annulla"),
                  fai: () =>
                      void salvaAttributo(app, s, nome, etichetta, prima, false).catch((errore: unknown) =>
                          app.avviso(testoErrore(errore)),
                      ),
              }
            : undefined,
    );
}

// The attribute's row turns into its editor; Escape gives the row back.
function modificaAttributo(app: Applicazione, s: SchedaLogin, nome: string, etichetta: string, valore: string, riga: HTMLElement): void {
    const multiriga = MULTIRIGA.has(nome);
    const campo = multiriga
        ? crea("textarea", { class: "campo", rows: 3, "aria-label": traduci(etichetta) })
        : crea("input", {
              class: "campo",
              type: INDIRIZZI.has(nome) ? "url" : "text",
              autocomplete: "off",
              "aria-label": traduci(etichetta),
          });
    campo.value = valore;
    const errore = crea("p", { class: "riga-stato errore", role: "status" });
    const salva = crea("button", { type: "button", class: "bottone primario" }, traduci("Salva"));
    const annulla = crea("button", { type: "button", class: "bottone" }, traduci("Annulla"));
    const prima = Array.from(riga.childNodes);
    const chiudi = (): void => riga.replaceChildren(...prima);
    const conferma = async (): Promise<void> => {
        salva.disabled = true;
        try {
            await salvaAttributo(app, s, nome, etichetta, campo.value, true);
        } catch (e) {
            salva.disabled = false;
            errore.textContent = traduci("Non riuscito: {0}", testoErrore(e));
        }
    };
    (campo as HTMLElement).addEventListener("keydown", (e: KeyboardEvent) => {
        const comandoTasto = e.ctrlKey || e.metaKey;
        if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            chiudi();
        } else if ((e.key === "Enter" && (!multiriga || comandoTasto)) || (comandoTasto && e.key.toLowerCase() === "s")) {
            e.preventDefault();
            void conferma();
        }
    });
    salva.addEventListener("click", () => void conferma());
    annulla.addEventListener("click", chiudi);
    riga.replaceChildren(
        crea("dt", null, traduci(etichetta)),
        crea("dd", { class: "attributo-editor" }, campo, errore, crea("div", { class: "attributo-bottoni" }, annulla, salva)),
    );
    campo.focus();
}

interface ValoreStoria {
    v: string;
    t: string;
    op: string;
    corrente: boolean;
}

async function storiaAttributo(app: Applicazione, s: SchedaLogin, nome: string, etichetta: string): Promise<void> {
    let valori: ValoreStoria[];
    try {
        valori = await comando<ValoreStoria[]>("storia_attributo", { rec: s.rec, attributo: nome });
    } catch (errore) {
        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
        return;
    }
    const titolo = traduci("Storia di «{0}»", traduci(etichetta));
    const base = `#/login/${encodeURIComponent(s.rec)}`;
    await apriDialogo<void>(
        (chiudi) => [
            testataDialogo(titolo, "history"),
            crea(
                "p",
                { class: "dialogo-corpo" },
                traduci("Ogni valore che il campo ha avuto, dal più recente. «Ripristina» lo rimette con un salvataggio nuovo: la storia resta intera."),
            ),
            valori.length === 0
                ? crea("p", { class: "scheda-vuota" }, traduci("Nessun valore registrato."))
                : crea(
                      "ul",
                      { class: "versioni" },
                      valori.map((v) =>
                          crea(
                              "li",
                              { class: "versione" },
                              crea("strong", { class: "attributo-valore" }, v.v === "" ? traduci("(vuoto)") : v.v),
                              crea("span", null, traduci("inserito il {0}", formattaDataOra(v.t)), v.corrente ? ` · ${traduci("valore attuale")}` : ""),
                              crea(
                                  "div",
                                  { class: "attributo-bottoni" },
                                  crea(
                                      "button",
                                      {
                                          type: "button",
                                          class: "bottone",
                                          title: traduci("Apri la versione del login in cui compare"),
                                          onclick: () => {
                                              chiudi();
                                              app.vai(v.corrente ? base : `${base}/versione/${encodeURIComponent(v.op)}`);
                                          },
                                      },
                                      traduci("Versione"),
                                  ),
                                  v.corrente || !s.modificabile
                                      ? null
                                      : crea(
                                            "button",
                                            {
                                                type: "button",
                                                class: "bottone",
                                                onclick: () => {
                                                    chiudi();
                                                    void salvaAttributo(app, s, nome, etichetta, v.v, true).catch((errore: unknown) =>
                                                        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore))),
                                                    );
                                                },
                                            },
                                            traduci("Ripristina"),
                                        ),
                              ),
                          ),
                      ),
                  ),
            piedeDialogo(crea("button", { type: "button", class: "bottone primario", onclick: () => chiudi() }, traduci("Chiudi"))),
        ],
        { etichetta: titolo },
    );
}

function rigaAttributo(app: Applicazione, s: SchedaLogin, nome: string, etichetta: string, v: string): HTMLElement {
    const riga = crea("div", { class: "riga-attributo" });
    const nomeMostrato = traduci(etichetta);
    riga.append(
        crea("dt", null, nomeMostrato),
        crea(
            "dd",
            null,
            v === "" ? null : valoreAttributo(nome, v),
            crea(
                "span",
                { class: "attributo-bottoni" },
                v === "" ? null : bottoneIcona("content_copy", traduci("Copia {0}", nomeMostrato), () => void app.copia(v)),
                s.modificabile
                    ? bottoneIcona("edit", traduci("Modifica {0}", nomeMostrato), () => modificaAttributo(app, s, nome, etichetta, v, riga))
                    : null,
                bottoneIcona("history", traduci("Storia di {0}", nomeMostrato), () => void storiaAttributo(app, s, nome, etichetta), {
                    title: traduci("Storia dei valori"),
                }),
            ),
        ),
    );
    return riga;
}

function sezioneAttributi(app: Applicazione, s: SchedaLogin): HTMLElement {
    const t = s.testata;
    const tutti = ATTRIBUTI.map(([nome, etichetta], i) => ({ nome, etichetta, i, v: t?.attr[i]?.v ?? "" }));
    // The description is already the title: shown only to be edited.
    const righe = tutti.filter((a) => a.v.trim() !== "" && (a.i !== 0 || s.modificabile));
    const vuoti = tutti.filter((a) => a.v.trim() === "");
    const elenco = crea("dl", { class: "elenco-attributi" }, righe.map((a) => rigaAttributo(app, s, a.nome, a.etichetta, a.v)));
    return crea(
        "section",
        { class: "attributi" },
        crea("h2", { class: "titolo-sezione" }, traduci("attributi del login")),
        righe.length === 0 && !s.modificabile ? crea("p", { class: "scheda-vuota" }, traduci("Nessun attributo compilato.")) : elenco,
        s.modificabile && vuoti.length > 0
            ? crea(
                  "button",
                  {
                      type: "button",
                      class: "bottone",
                      onclick: (ev: MouseEvent) =>
                          apriMenu(
                              ev.currentTarget as HTMLElement,
                              vuoti.map((a) => ({
                                  icona: "add",
                                  testo: traduci(a.etichetta),
                                  fai: () => {
                                      const riga = crea("div", { class: "riga-attributo" });
                                      elenco.append(riga);
                                      modificaAttributo(app, s, a.nome, a.etichetta, "", riga);
                                  },
                              })),
                          ),
                  },
                  iconaSvg("add"),
                  traduci("Aggiungi attributo"),
              )
            : null,
        t === undefined
            ? null
            : crea(
                  "p",
                  { class: "elemento-data" },
                  traduci("data di creazione: {0}", formattaDataOra(t.creato)),
                  " · ",
                  traduci("ultima variazione: {0}", formattaDataOra(t.modificato)),
                  t.origine === null ? null : [" · ", traduci("origine: {0}", t.origine)],
              ),
    );
}

function disegna(app: Applicazione, s: SchedaLogin, dove: HTMLElement, rifai: () => void): void {
    const indietro = crea("a", { class: "torna", href: "#/login" }, iconaSvg("arrow_back"), traduci("Torna all'elenco"));
    if (!s.trovato) {
        rimpiazza(dove, indietro, crea("p", { class: "scheda-vuota" }, traduci("Login non trovato.")));
        return;
    }
    if (s.versioneMancante === true) {
        rimpiazza(dove, indietro, crea("p", { class: "scheda-vuota" }, traduci("Versione non disponibile.")));
        return;
    }
    if (s.errore !== undefined) {
        rimpiazza(dove, indietro, striscia(traduci("Questo login non si riesce a decifrare: {0}", s.errore), "pericolo"));
        return;
    }
    const t = s.testata;
    const titolo = titoloDi(s);
    const tipo = t?.attr[4]?.v ?? "";
    const obsoleto = t?.obsoleto ?? null;
    const url = t?.attr[URL_ACCESSO]?.v ?? "";
    rimpiazza(
        dove,
        indietro,
        crea(
            "header",
            { class: "scheda-login-testa" },
            crea("span", { class: "avatar grande", style: { background: coloreDi(titolo) }, "aria-hidden": "true" }, inizialeDi(titolo)),
            crea(
                "div",
                { class: "scheda-login-titoli" },
                crea("h2", { class: "scheda-login-titolo" }, titolo),
                crea(
                    "p",
                    { class: "scheda-login-riga" },
                    crea("span", { class: "riga-login-codice" }, t?.codice ?? ""),
                    tipo === "" ? null : [" · ", tipo],
                    obsoleto === null
                        ? null
                        : [
                              " · ",
                              obsoleto.dal === null
                                  ? traduci("obsoleto (data d'inizio non nota)")
                                  : traduci("obsoleto dal {0}", formattaDataOra(obsoleto.dal)),
                          ],
                ),
            ),
        ),
        strisce(app, s),
        s.chiLoVede === undefined || s.chiLoVede === null
            ? null
            : lineaChiLoVede(app, s.rec, s.chiLoVede, !s.eliminato && s.passata === null, rifai),
        !s.eliminato && s.passata === null
            ? crea(
                  "div",
                  { class: "scheda-login-azioni" },
                  s.modificabile
                      ? crea(
                            "a",
                            { class: "bottone primario", href: `#/login/${encodeURIComponent(s.rec)}/modifica` },
                            iconaSvg("edit"),
                            traduci("Modifica"),
                        )
                      : null,
                  url.trim() === ""
                      ? null
                      : crea(
                            "button",
                            {
                                type: "button",
                                class: "bottone",
                                title: dominioDi(url),
                                onclick: () =>
                                    void comando("apri_indirizzo", {
                                        indirizzo: /^[a-z][a-z0-9+.-]*:/i.test(url) ? url : `https://${url}`,
                                    }).catch((errore: unknown) => app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)))),
                            },
                            iconaSvg("open_in_new"),
                            traduci("Apri il sito"),
                        ),
                  bottoneIcona("more_vert", traduci("Altre azioni"), (ev) => apriMenu(ev.currentTarget as HTMLElement, altreAzioni(app, s))),
              )
            : null,
        sezioneElementi(app, s, rifai),
        sezioneAttributi(app, s),
    );
}

// After a change of the Bunch (a sync brought a new version): the card shown is asked again.
// Never over a half-typed attribute: the next change, or its own save, draws it.
export function aggiornaScheda(): void {
    if (document.querySelector(".scheda-login .attributo-editor") !== null) return;
    ridisegna();
}

// The card for the route's login; filled once the native side answers.
export function schedaLogin(app: Applicazione, rec: string, versione: string | undefined): HTMLElement {
    const dove = crea("section", { class: "pannello-dettaglio scheda-login", "aria-live": "polite" });
    const rifai = (): void => {
        ridisegna = rifai;
        comando<SchedaLogin>("scheda_login", { rec, versione: versione ?? null })
            .then((s) => {
                if (ridisegna !== rifai && dove.hasChildNodes()) return;
                if (dove.isConnected || !dove.hasChildNodes()) disegna(app, s, dove, rifai);
            })
            .catch((errore: unknown) => {
                rimpiazza(dove, striscia(traduci("Non riuscito: {0}", testoErrore(errore)), "pericolo"));
            });
    };
    rifai();
    return dove;
}
