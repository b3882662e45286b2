// Recovery keys: the sheet to print with its code and QR, made for the open Bunch and written
// only once the person typed its last group back; and opening a Bunch with a typed code. The
// code is made, checked and kept on the native side; the page only shows it on the sheet.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { testoErrore, testoFallimento, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, conAttesa, impostaOccupato, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { formattaDataOra } from "../shell/formati";
import type { BunchNoto, Fotografia } from "../shell/stato";
import { campoPassword } from "./apri";
import { cambiaPassword } from "./cambio_password";
import { confermaFondatore } from "./fondatore";

interface Foglio {
    codice: string;
    numero: string;
    etichetta: string;
    impronta: string;
    creata: string;
    qr: { lato: number; percorso: string };
    conRecupero: boolean;
}

const SVG = "http://www.w3.org/2000/svg";

// The symbol on white with its quiet zone, black unit squares, 168 units wide.
function disegnoQr(qr: Foglio["qr"]): SVGSVGElement {
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("viewBox", `0 0 ${qr.lato} ${qr.lato}`);
    svg.setAttribute("width", "168");
    svg.setAttribute("height", "168");
    svg.setAttribute("role", "img");
    svg.setAttribute("aria-label", traduci("QR della chiave di recupero"));
    svg.setAttribute("shape-rendering", "crispEdges");
    svg.classList.add("qr-recupero");
    const sfondo = document.createElementNS(SVG, "rect");
    sfondo.setAttribute("width", String(qr.lato));
    sfondo.setAttribute("height", String(qr.lato));
    sfondo.setAttribute("fill", "#fff");
    const moduli = document.createElementNS(SVG, "path");
    moduli.setAttribute("d", qr.percorso);
    moduli.setAttribute("fill", "#000");
    svg.append(sfondo, moduli);
    return svg;
}

function foglio(f: Foglio): HTMLElement {
    return crea(
        "section",
        { class: "foglio-recupero", "aria-label": traduci("tovrin — chiave di recupero") },
        crea("h2", null, traduci("tovrin — chiave di recupero")),
        crea(
            "p",
            { class: "foglio-riga" },
            traduci("Bunch: «{0}»", f.etichetta),
            " · ",
            crea("span", { translate: "no" }, traduci("impronta {0}", f.impronta)),
        ),
        crea("p", { class: "foglio-riga" }, traduci("Creata il {0} · chiave n. {1}", formattaDataOra(f.creata), f.numero)),
        crea(
            "div",
            { class: "foglio-codice" },
            crea("p", { class: "codice-recupero", translate: "no" }, f.codice),
            disegnoQr(f.qr),
        ),
        crea(
            "ol",
            { class: "foglio-istruzioni" },
            crea(
                "li",
                null,
                traduci(
                    "Questo foglio APRE il Bunch al posto della password: conservalo come un documento importante (cassaforte, busta sigillata), MAI in foto, nel cloud o nella posta.",
                ),
            ),
            crea(
                "li",
                null,
                traduci(
                    "Se dimentichi la password: «Apri» → «Ho dimenticato la password» → scrivi il codice (il QR serve a leggerlo senza errori con un lettore di QR). Poi tovrin ti fa scegliere una password nuova.",
                ),
            ),
            crea(
                "li",
                null,
                traduci(
                    "Vale solo l'ultima chiave creata: se ne crei una nuova, questa smette di funzionare. Cambiando la password serve una chiave nuova.",
                ),
            ),
            crea("li", null, traduci("Le lettere I, L, O, U non ci sono: se le vedi, sono 1, 1, 0, V.")),
        ),
    );
}

// Only the sheet goes to the printer: a copy of it on the page, the page marked, the print
// dialog; copy and mark go after printing, or after a minute at the latest.
function stampaFoglio(sheet: HTMLElement): void {
    const copia = sheet.cloneNode(true) as HTMLElement;
    copia.classList.add("copia-stampa");
    document.body.append(copia);
    document.documentElement.dataset["stampa"] = "";
    let fatto = false;
    const togli = (): void => {
        if (fatto) return;
        fatto = true;
        copia.remove();
        delete document.documentElement.dataset["stampa"];
        window.removeEventListener("afterprint", togli);
    };
    window.addEventListener("afterprint", togli);
    setTimeout(togli, 60000);
    window.print();
}

// "Chiave di recupero…" on the open Bunch's card.
export async function creaChiaveRecupero(app: Applicazione, b: BunchNoto): Promise<void> {
    if (app.foto.aperta?.id !== b.id) {
        app.avviso(traduci("Apri il Bunch per crearne la chiave di recupero."));
        return;
    }
    await app.conGesto(async () => {
        let f: Foglio;
        try {
            f = await comando<Foglio>("recupero_nuovo");
        } catch (errore) {
            app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)), undefined, 10000);
            return;
        }
        const titolo = traduci("Chiave di recupero di «{0}»", f.etichetta);
        const sheet = foglio(f);
        const idConferma = nuovoId("conferma");
        const conferma = crea("input", {
            id: idConferma,
            class: "campo campo-gruppo",
            maxlength: 6,
            autocomplete: "off",
            spellcheck: false,
            autocapitalize: "characters",
        });
        const password = campoPassword(nuovoId("password"));
        const attiva = crea("button", { type: "submit", class: "bottone primario", disabled: true }, traduci("Attiva questa chiave"));
        let domanda = 0;
        const aggiorna = async (): Promise<void> => {
            const questa = ++domanda;
            const { uguale } = await comando<{ uguale: boolean }>("recupero_confronta", { conferma: conferma.value });
            if (questa !== domanda) return;
            attiva.disabled = !uguale || (!f.conRecupero && password.campo.value === "");
        };
        conferma.addEventListener("input", () => void aggiorna());
        password.campo.addEventListener("input", () => void aggiorna());
        const esito = await apriDialogo<{ numero: string; restano: string[] }>(
            (chiudi, dialogo) => {
                // The sheet first, from its top; the typing starts at the confirmation.
                setTimeout(() => {
                    conferma.focus({ preventScroll: true });
                    dialogo.scrollTop = 0;
                }, 0);
                return crea(
                    "form",
                    {
                        class: "modulo modulo-recupero",
                        onsubmit: async (e: Event) => {
                            e.preventDefault();
                            if (attiva.disabled) return;
                            impostaOccupato(dialogo, true);
                            try {
                                const fatto = await conAttesa(traduci("Attivo la chiave di recupero…"), (riga) => {
                                    riga(traduci("Scrivo il blocco di recupero e tolgo quelli vecchi."));
                                    return comando<{ numero: string; restano: string[] }>("recupero_attiva", {
                                        conferma: conferma.value,
                                        password: password.campo.value,
                                    });
                                });
                                password.campo.value = "";
                                impostaOccupato(dialogo, false);
                                chiudi(fatto);
                            } catch (errore) {
                                impostaOccupato(dialogo, false);
                                app.avviso(testoFallimento(errore), undefined, 10000);
                            }
                        },
                    },
                    testataDialogo(titolo, "key"),
                    crea(
                        "p",
                        { class: "dialogo-corpo" },
                        traduci(
                            "1. Stampa il foglio (o scrivi il codice a mano). 2. Riscrivi qui l'ULTIMO gruppo per confermare che l'hai. 3. Scrivi la password del Bunch. La chiave vale da quel momento; le chiavi vecchie smettono di funzionare.",
                        ),
                    ),
                    sheet,
                    crea(
                        "div",
                        { class: "azioni-foglio" },
                        crea(
                            "button",
                            { type: "button", class: "bottone", onclick: () => stampaFoglio(sheet) },
                            traduci("Stampa il foglio"),
                        ),
                    ),
                    crea("label", { class: "etichetta-campo", for: idConferma }, traduci("Ultimo gruppo del codice (conferma)")),
                    conferma,
                    f.conRecupero
                        ? crea("p", { class: "riga-stato" }, traduci("Hai aperto con la chiave di recupero: la password di prima non serve."))
                        : [
                              crea("label", { class: "etichetta-campo", for: password.campo.id }, traduci("Password del Bunch")),
                              password.riga,
                          ],
                    piedeDialogo(
                        crea("button", { type: "button", class: "bottone", onclick: () => chiudi() }, traduci("Annulla")),
                        attiva,
                    ),
                );
            },
            { etichetta: titolo, pieno: true },
        );
        if (esito === undefined) {
            await comando("recupero_annulla");
            return;
        }
        app.avviso(
            esito.restano.length === 0
                ? traduci("Chiave di recupero n. {0} attiva. Conserva il foglio in un posto sicuro.", esito.numero)
                : traduci("Chiave di recupero attiva. Attenzione: {0}", esito.restano.join("; ")),
            undefined,
            12000,
        );
    });
}

// "Ho dimenticato la password: chiave di recupero" in the open dialog. True once open.
export async function apriConRecupero(app: Applicazione, bunch: BunchNoto): Promise<boolean> {
    const titolo = traduci("Apri «{0}» con la chiave di recupero", bunch.etichetta);
    const idCampo = nuovoId("codice");
    const campo = crea("input", {
        id: idCampo,
        class: "campo campo-codice",
        placeholder: "XXXX-XXXX-…",
        autocomplete: "off",
        spellcheck: false,
        autocapitalize: "characters",
    });
    const stato = crea("p", { class: "riga-stato", role: "status", "aria-live": "polite", id: nuovoId("stato") });
    campo.setAttribute("aria-describedby", stato.id);
    const apri = crea("button", { type: "submit", class: "bottone primario", disabled: true }, traduci("Apri"));
    let domanda = 0;
    campo.addEventListener("input", async () => {
        const questa = ++domanda;
        const letto = await comando<{ caratteri: number; valido: boolean }>("recupero_controlla", { codice: campo.value });
        if (questa !== domanda) return;
        apri.disabled = !letto.valido;
        stato.classList.toggle("errore", !letto.valido && letto.caratteri >= 36);
        stato.textContent = letto.valido
            ? traduci("Codice ben scritto.")
            : letto.caratteri >= 36
              ? traduci("C'è un errore di battitura: controlla le lettere.")
              : traduci("{0} caratteri su 36", letto.caratteri);
    });
    const codice = await apriDialogo<string>(
        (chiudi) =>
            crea(
                "form",
                {
                    class: "modulo",
                    onsubmit: (e: Event) => {
                        e.preventDefault();
                        if (!apri.disabled) chiudi(campo.value);
                    },
                },
                testataDialogo(titolo, "key"),
                crea(
                    "p",
                    { class: "dialogo-corpo" },
                    traduci(
                        "Scrivi il codice del foglio di recupero (i trattini e gli spazi non contano). Dopo l'apertura sceglierai una password nuova.",
                    ),
                ),
                crea("label", { class: "etichetta-campo", for: idCampo }, traduci("Codice di recupero")),
                campo,
                stato,
                piedeDialogo(crea("button", { type: "button", class: "bottone", onclick: () => chiudi() }, traduci("Annulla")), apri),
            ),
        { etichetta: titolo },
    );
    campo.value = "";
    if (codice === undefined) return false;
    let foto: Fotografia | undefined;
    await app.conGesto(async () => {
        try {
            await conAttesa(traduci("Apro con la chiave di recupero…"), async () => {
                let fondatore: string | undefined;
                for (;;) {
                    const esito = await comando<Partial<Fotografia> & { fondatoreDaConfermare?: string }>("apri_bunch", {
                        id: bunch.id,
                        password: codice,
                        recupero: true,
                        fondatore: fondatore ?? null,
                    });
                    if (esito.fondatoreDaConfermare === undefined) {
                        foto = esito as Fotografia;
                        return;
                    }
                    if (fondatore !== undefined || !(await confermaFondatore(bunch.etichetta, esito.fondatoreDaConfermare)))
                        throw new Error(traduci("Apertura annullata: l'impronta del fondatore non è stata confermata."));
                    fondatore = esito.fondatoreDaConfermare;
                }
            });
        } catch (errore) {
            app.avviso(testoFallimento(errore), undefined, 12000);
        }
    });
    if (foto === undefined) return false;
    app.suCambio(foto);
    app.vai("#/login");
    if (app.foto.aperta?.utenti.multiutente === true) {
        app.avviso(
            traduci(
                "Aperto con la chiave di recupero. Questo Bunch ha più utenti: il cambio password non c'è ancora; conserva il foglio, continua a valere.",
            ),
            undefined,
            12000,
        );
        return true;
    }
    app.avviso(traduci("Aperto con la chiave di recupero: scegli ora una password nuova."), undefined, 10000);
    await cambiaPassword(app, bunch);
    return true;
}
