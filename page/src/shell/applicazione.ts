// The application object: the window's layout (header, navigation, main area, floating button,
// notice bar), the routes, and the close handshake. It draws from the native snapshot and asks
// the native side for everything else; no rule of the engine lives here.

import { comando, ErroreHost } from "../host";
import { impostaLingua, linguaAttuale, plurale, traduci } from "../messaggi";
import { vistaAiuto } from "../views/aiuto";
import { vistaCassaforti } from "../views/cassaforti";
import { vistaImpostazioni } from "../views/impostazioni";
import { suCambioLogin, vistaLogin } from "../views/login";
import { pannelloSync } from "../views/pannello_sync";
import { aggiungiReplicaEsistente } from "../views/luogo";
import { importa, scaricaFoglio } from "../views/importa";
import { nuovoBunch } from "../views/nuovo_bunch";
import { mostraAvviso, type AzioneAvviso } from "./avviso";
import { crea, rimpiazza } from "./crea";
import {
    apriDialogo,
    chiudiDialoghi,
    conferma,
    dialogoAperto,
    piedeDialogo,
    testataDialogo,
} from "./dialoghi";
import { bottoneIcona, iconaSvg } from "./icone";
import { apriMenu, chiudiMenu, type VoceMenu } from "./menu";
import { hashDi, leggiRotta, type Rotta } from "./rotte";
import { statoBottoneSync, testoUscita } from "./sincronia";
import type { Fotografia, Impostazioni } from "./stato";
import { gestisciTasti, scorciatoie } from "./tasti";

export const NOME_PRODOTTO = "tovrin";
// Under this width the navigation moves to the bottom and a login takes the whole window.
export const LARGHEZZA_AMPIA = 840;

// The text of an error as the page shows it: the host's errors arrive as ErroreHost.
export function testoErrore(errore: unknown): string {
    if (errore instanceof Error) return errore.message;
    return String(errore);
}

// A Bunch's own error (a wrong password, above all) says enough by itself; any other failure
// reads "Non riuscito: …".
export function testoFallimento(errore: unknown): string {
    if (errore instanceof ErroreHost && errore.nome === "ErroreCassaforte") return errore.message;
    return traduci("Non riuscito: {0}", testoErrore(errore));
}

export class Applicazione {
    foto: Fotografia;
    imp: Impostazioni;
    rotta: Rotta;
    // Answers true while a login editor holds unsaved changes.
    private guardia: (() => boolean) | null = null;
    private modificheSegnalate = false;
    private puoUscireSegnalato: boolean | null = null;
    private uscitaRichiesta = false;
    private gestiAperti = 0;
    private elTop!: HTMLElement;
    private elNav!: HTMLElement;
    private elMain!: HTMLElement;
    private elFab!: HTMLElement;
    private elAvvisi!: HTMLElement;

    constructor(foto: Fotografia, imp: Impostazioni) {
        this.foto = foto;
        this.imp = imp;
        this.rotta = leggiRotta(location.hash);
    }

    avvia(radice: HTMLElement): void {
        this.applicaTema();
        impostaLingua(this.imp.lingua);
        this.elTop = crea("header", { class: "testata" });
        this.elNav = crea("nav", { class: "navigazione" });
        this.elMain = crea("main", { id: "contenuto", class: "principale", tabindex: "-1" });
        this.elFab = crea("div", { class: "posto-fab" });
        this.elAvvisi = crea("div", { class: "avvisi", role: "status", "aria-live": "polite" });
        const salta = crea(
            "a",
            {
                class: "salta",
                href: "#contenuto",
                onclick: (e: Event) => {
                    e.preventDefault();
                    this.elMain.focus();
                },
            },
            traduci("Salta al contenuto"),
        );
        rimpiazza(
            radice,
            salta,
            this.elTop,
            crea("div", { class: "corpo" }, this.elNav, this.elMain),
            this.elFab,
            this.elAvvisi,
        );
        radice.dataset["stato"] = "pronto";

        window.addEventListener("hashchange", () => void this.suCambioRotta());
        window.addEventListener(
            "scroll",
            () => {
                this.elTop.dataset["scorrimento"] = window.scrollY > 4 ? "1" : "0";
            },
            { passive: true },
        );
        window.addEventListener("keydown", (e) => gestisciTasti(this, e));
        window.addEventListener("resize", () => this.disegnaMainSeLogin());
        window
            .matchMedia("(prefers-color-scheme: dark)")
            .addEventListener("change", () => this.applicaTema());

        this.segnalaUscita();
        if (this.rotta.vista === "login" && this.foto.aperta === null) {
            history.replaceState(null, "", "#/cassaforti");
            this.rotta = { vista: "cassaforti" };
        }
        this.disegna();
    }

    // --- events from the native side ---

    suCambio(foto: Fotografia): void {
        this.foto = foto;
        pannelloSync(this).disegna();
        this.segnalaUscita();
        if (this.uscitaRichiesta && foto.puoUscire && !this.modifiche()) {
            void comando("esci").catch(() => undefined);
            return;
        }
        if (foto.aperta === null && this.rotta.vista === "login") {
            this.guardia = null;
            this.vai("#/cassaforti", true);
            return;
        }
        this.disegnaTop();
        this.disegnaNav();
        // Background changes never rebuild a dialog or a half-typed form.
        if (this.rotta.vista === "cassaforti" && !dialogoAperto()) this.disegnaMain();
        if (this.rotta.vista === "login") suCambioLogin(this);
    }

    // The snapshot now, not when the gathered change arrives: after opening or creating a Bunch
    // the login route must already find it open.
    async aggiorna(): Promise<void> {
        this.suCambio(await comando<Fotografia>("stato"));
    }

    // The open Bunch was locked (by the user, auto-lock or the system): nothing decrypted may
    // stay on screen.
    suBlocco(avviso: string | null): void {
        this.guardia = null;
        this.segnalaUscita();
        chiudiMenu();
        chiudiDialoghi();
        this.vai("#/cassaforti");
        if (avviso !== null) this.avviso(avviso);
    }

    async richiestaChiusura(): Promise<void> {
        const modifiche = this.modifiche();
        if (this.foto.puoUscire && !modifiche) {
            await comando("esci").catch(() => undefined);
            return;
        }
        if (document.querySelector("dialog[data-uscita]") !== null) return;
        this.uscitaRichiesta = false;
        const n = this.foto.sincronia.inAttesa;
        type Scelta = "esci" | "riprova" | "torna";
        const scelta = await apriDialogo<Scelta>(
            (chiudi, dialogo) => {
                dialogo.dataset["uscita"] = "";
                return [
                    testataDialogo(traduci("Sincronizzazione non completata"), "sync_problem"),
                    crea("p", { class: "dialogo-corpo" }, testoUscita(n, modifiche)),
                    // With unsaved changes the default goes back to them; retrying would not
                    // save them.
                    piedeDialogo(
                        crea(
                            "button",
                            {
                                type: "button",
                                class: modifiche ? "bottone pericolo" : "bottone",
                                onclick: () => chiudi("esci"),
                            },
                            modifiche ? traduci("Esci senza salvare") : traduci("Esci comunque"),
                        ),
                        modifiche
                            ? crea(
                                  "button",
                                  {
                                      type: "button",
                                      class: "bottone primario",
                                      autofocus: true,
                                      onclick: () => chiudi("torna"),
                                  },
                                  traduci("Annulla"),
                              )
                            : crea(
                                  "button",
                                  {
                                      type: "button",
                                      class: "bottone primario",
                                      autofocus: true,
                                      onclick: () => chiudi("riprova"),
                                  },
                                  traduci("Riprova e poi esci"),
                              ),
                    ),
                ];
            },
            { etichetta: traduci("Sincronizzazione non completata") },
        );
        if (scelta === "esci") {
            await comando("ferma_riprova").catch(() => undefined);
            await comando("esci").catch(() => undefined);
        } else if (scelta === "riprova") {
            this.uscitaRichiesta = true;
            this.avviso(
                traduci(
                    "Riprovo ad allineare; l'app si chiuderà appena tutte le repliche sono a posto.",
                ),
            );
            await this.conGesto(async () => {
                const puo = await comando<boolean>("tenta_prima_di_uscire");
                if (puo && this.uscitaRichiesta && !this.modifiche())
                    await comando("esci").catch(() => undefined);
            });
        }
    }

    // --- navigation ---

    vai(hash: string, sostituisci = false): void {
        if (location.hash === hash || (hash === "#/cassaforti" && location.hash === "")) {
            void this.suCambioRotta();
            return;
        }
        if (sostituisci) {
            history.replaceState(null, "", hash);
            void this.suCambioRotta();
        } else location.hash = hash;
    }

    private async suCambioRotta(): Promise<void> {
        const nuova = leggiRotta(location.hash);
        const prima = this.rotta;
        if (this.modifiche() && (nuova.modo !== prima.modo || nuova.rec !== prima.rec)) {
            const esci = await conferma(
                traduci("Uscire senza salvare?"),
                traduci("Le modifiche a questo login andranno perse."),
                traduci("Esci senza salvare"),
                true,
            );
            if (!esci) {
                history.replaceState(null, "", hashDi(prima));
                return;
            }
        }
        this.impostaGuardia(null);
        if (nuova.vista === "login" && this.foto.aperta === null) {
            history.replaceState(null, "", "#/cassaforti");
            this.rotta = { vista: "cassaforti" };
        } else this.rotta = nuova;
        const cambiata =
            nuova.vista !== prima.vista ||
            nuova.rec !== prima.rec ||
            nuova.modo !== prima.modo ||
            nuova.ancora !== prima.ancora;
        const scorrimento = window.scrollY;
        this.disegna();
        if (cambiata) {
            const ancora =
                this.rotta.vista === "aiuto" && this.rotta.ancora !== undefined
                    ? document.getElementById(`m-${this.rotta.ancora}`)
                    : null;
            const tieni =
                this.rotta.vista === "login" &&
                this.rotta.rec !== undefined &&
                this.rotta.modo === undefined &&
                window.innerWidth >= LARGHEZZA_AMPIA;
            if (ancora !== null) ancora.scrollIntoView();
            else if (tieni) window.scrollTo(0, scorrimento);
            else window.scrollTo(0, 0);
        }
        this.elMain.querySelector<HTMLElement>("[autofocus]")?.focus({ preventScroll: true });
    }

    // --- drawing ---

    disegna(): void {
        this.disegnaTop();
        this.disegnaNav();
        this.disegnaMain();
    }

    private titolo(): string {
        const aperta = this.foto.aperta;
        if (aperta === null) return NOME_PRODOTTO;
        return `${aperta.etichetta === "" ? NOME_PRODOTTO : aperta.etichetta} — ${NOME_PRODOTTO}`;
    }

    private disegnaTop(): void {
        document.title = this.titolo();
        const aperta = this.foto.aperta;
        const titolo =
            aperta !== null
                ? crea(
                      "button",
                      {
                          type: "button",
                          class: "titolo-bunch",
                          title: traduci("Bunch"),
                          onclick: () => this.vai("#/cassaforti"),
                      },
                      iconaSvg("lock_open"),
                      crea("span", null, aperta.etichetta),
                  )
                : crea("span", { class: "titolo-prodotto solo-stretto" }, NOME_PRODOTTO);

        let sync: HTMLElement | null = null;
        if (this.foto.cassaforti.length > 0) {
            const s = statoBottoneSync(this.foto);
            const icona =
                s.fase === "in-corso" ? "sync" : s.n > 0 || s.fase === "errore" ? "sync_problem" : "cloud_done";
            sync = crea(
                "button",
                {
                    type: "button",
                    class: "bottone-sync",
                    "aria-label": s.etichetta,
                    title: s.etichetta,
                    dataset: { fase: s.fase },
                    onclick: () => this.dettaglioSincronia(),
                },
                iconaSvg(icona, s.fase === "in-corso" ? "gira" : undefined),
                crea("span", { class: "bottone-sync-testo" }, s.testo),
            );
        }

        const riservata =
            aperta === null
                ? null
                : bottoneIcona(
                      this.imp.riservata ? "visibility_off" : "visibility",
                      this.imp.riservata
                          ? traduci(
                                "Modalità riservata attiva: tocca per mostrare di nuovo i valori",
                            )
                          : traduci("Modalità riservata: nascondi tutti i valori"),
                      () => void this.cambiaRiservata(),
                      { "aria-pressed": this.imp.riservata ? "true" : "false" },
                  );
        const blocca =
            aperta === null
                ? null
                : bottoneIcona("lock", traduci("Blocca il Bunch (Ctrl+L)"), () => this.blocca());
        const menu = bottoneIcona("more_vert", traduci("Menu"), (e) =>
            apriMenu(e.currentTarget as HTMLElement, this.vociMenu()),
        );
        rimpiazza(
            this.elTop,
            titolo,
            crea("span", { class: "spazio" }),
            sync,
            riservata,
            blocca,
            menu,
        );
    }

    private vociMenu(): VoceMenu[] {
        const aperta = this.foto.aperta !== null;
        return [
            ...(aperta
                ? [
                      {
                          icona: "upload",
                          testo: traduci("Importa un file esportato…"),
                          fai: () => void importa(this, false),
                      },
                      {
                          icona: "table",
                          testo: traduci("Importa un foglio Excel o Google…"),
                          fai: () => void importa(this, true),
                      },
                  ]
                : []),
            {
                icona: "download",
                testo: traduci("Scarica il foglio per importare…"),
                fai: () => void scaricaFoglio(this),
            },
            { icona: "add", testo: traduci("Nuovo Bunch"), fai: () => void nuovoBunch(this) },
            {
                icona: "folder_open",
                testo: traduci("Aggiungi una replica esistente"),
                fai: () => void aggiungiReplicaEsistente(this),
            },
            {
                icona: "keyboard",
                testo: traduci("Scorciatoie da tastiera"),
                fai: () => scorciatoie(),
                separatore: true,
            },
            { icona: "settings", testo: traduci("Impostazioni"), fai: () => this.vai("#/impostazioni") },
        ];
    }

    private disegnaNav(): void {
        const attesa = this.foto.sincronia.inAttesa;
        const voce = (
            hash: string,
            vista: Rotta["vista"],
            icona: string,
            testo: string,
            distintivo?: number,
        ): HTMLElement => {
            const corrente = this.rotta.vista === vista;
            return crea(
                "a",
                {
                    href: hash,
                    class: "voce-nav",
                    "aria-current": corrente ? "page" : undefined,
                },
                crea(
                    "span",
                    { class: "voce-nav-icona" },
                    iconaSvg(corrente ? `${icona}-fill` : icona),
                    distintivo !== undefined && distintivo > 0
                        ? crea("span", { class: "distintivo", "aria-hidden": "true" }, distintivo)
                        : null,
                ),
                crea("span", { class: "voce-nav-testo" }, testo),
                distintivo !== undefined && distintivo > 0
                    ? crea(
                          "span",
                          { class: "solo-lettori" },
                          ` (${plurale(distintivo, "{0} replica da allineare", "{0} repliche da allineare")})`,
                      )
                    : null,
            );
        };
        rimpiazza(
            this.elNav,
            crea(
                "div",
                { class: "marchio" },
                iconaSvg("shield", "marchio-icona"),
                crea("span", null, NOME_PRODOTTO),
            ),
            this.foto.aperta !== null
                ? voce("#/login", "login", "key", traduci("Login"))
                : null,
            voce("#/cassaforti", "cassaforti", "home", traduci("Bunch"), attesa),
            voce("#/aiuto", "aiuto", "help", traduci("Aiuto")),
            voce("#/impostazioni", "impostazioni", "settings", traduci("Impostazioni")),
        );
    }

    private disegnaMain(): void {
        switch (this.rotta.vista) {
            case "login":
                rimpiazza(this.elMain, vistaLogin(this));
                break;
            case "aiuto":
                rimpiazza(this.elMain, vistaAiuto());
                break;
            case "impostazioni":
                rimpiazza(this.elMain, vistaImpostazioni(this));
                break;
            default:
                rimpiazza(this.elMain, vistaCassaforti(this));
        }
        const fab =
            this.rotta.vista === "cassaforti" && this.foto.cassaforti.length > 0
                ? crea(
                      "button",
                      {
                          type: "button",
                          class: "fab",
                          title: traduci("Nuovo Bunch"),
                          onclick: () => void nuovoBunch(this),
                      },
                      iconaSvg("add"),
                      crea("span", null, traduci("Nuovo Bunch")),
                  )
                : null;
        rimpiazza(this.elFab, fab);
    }

    // The login route lays out side by side or one at a time: redrawn only when that flips, so
    // resizing never throws away what is being typed.
    private ampiaPrima = window.innerWidth >= LARGHEZZA_AMPIA;
    private disegnaMainSeLogin(): void {
        const ampia = window.innerWidth >= LARGHEZZA_AMPIA;
        if (ampia === this.ampiaPrima) return;
        this.ampiaPrima = ampia;
        if (this.rotta.vista === "login" && !dialogoAperto()) this.disegnaMain();
    }

    // --- actions ---

    avviso(testo: string, azione?: AzioneAvviso, durata = 5000): void {
        mostraAvviso(this.elAvvisi, testo, azione, durata);
    }

    // Runs a task the user started; its failure becomes a notice.
    async conGesto(compito: () => Promise<void>): Promise<void> {
        this.gestiAperti++;
        try {
            await compito();
        } catch (errore) {
            this.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
        } finally {
            this.gestiAperti--;
        }
    }

    // An item's value goes from the Bunch to the clipboard natively, never through the page.
    async copiaElemento(rec: string, elemento: string): Promise<void> {
        await this.copiaNativa("appunti_copia_elemento", { rec, elemento });
    }

    // A native command that puts a value on the clipboard and answers the notice to show.
    async copiaNativa(nome: string, argomenti: Record<string, unknown>): Promise<void> {
        try {
            const esito = await comando<{ avviso: string; argomenti: string[] }>(nome, argomenti);
            this.avviso(traduciDalHost(esito.avviso, esito.argomenti), undefined, 3000);
        } catch (errore) {
            this.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
        }
    }

    async copia(testo: string): Promise<void> {
        try {
            const esito = await comando<{ avviso: string; argomenti: string[] }>("appunti_copia", {
                testo,
            });
            this.avviso(traduciDalHost(esito.avviso, esito.argomenti), undefined, 3000);
        } catch {
            this.avviso(traduci("Il browser non permette di copiare negli appunti."));
        }
    }

    blocca(): void {
        if (this.foto.aperta === null) return;
        void this.conGesto(() => comando("blocca").then(() => undefined));
    }

    // The login editor installs it while it holds changes and calls segnalaModifiche when they
    // change, so the native side knows whether the window may close or lock.
    impostaGuardia(guardia: (() => boolean) | null): void {
        this.guardia = guardia;
        this.segnalaModifiche();
    }

    segnalaModifiche(): void {
        const modifiche = this.modifiche();
        if (modifiche !== this.modificheSegnalate) {
            this.modificheSegnalate = modifiche;
            void comando("modifiche_in_corso", { valore: modifiche }).catch(() => undefined);
        }
        this.segnalaUscita();
    }

    modifiche(): boolean {
        return this.guardia !== null && this.guardia();
    }

    private segnalaUscita(): void {
        const puo = this.foto.puoUscire && !this.modifiche();
        if (puo === this.puoUscireSegnalato) return;
        this.puoUscireSegnalato = puo;
        void comando("imposta_puo_uscire", { valore: puo }).catch(() => undefined);
    }

    async imposta(chiave: string, valore: unknown): Promise<void> {
        try {
            this.imp = await comando<Impostazioni>("imposta_impostazione", { chiave, valore });
        } catch (errore) {
            this.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
            return;
        }
        this.applicaTema();
        if (this.imp.lingua !== linguaAttuale()) impostaLingua(this.imp.lingua);
        this.disegna();
    }

    // A choice of the interface remembered quietly (a view, a table's layout): kept here at
    // once, stored in the background, nothing redrawn, a failure to store only costs the memory.
    ricorda(chiave: string, valore: unknown): void {
        if (JSON.stringify(this.imp[chiave]) === JSON.stringify(valore)) return;
        this.imp = { ...this.imp, [chiave]: valore };
        void comando("imposta_impostazione", { chiave, valore }).catch(() => undefined);
    }

    private async cambiaRiservata(): Promise<void> {
        await this.imposta("riservata", !this.imp.riservata);
        this.avviso(
            this.imp.riservata
                ? traduci(
                      "Modalità riservata: tutti i valori sono nascosti; tocca l'occhio per vederne uno.",
                  )
                : traduci("Modalità riservata spenta: i valori non segreti sono di nuovo visibili."),
        );
    }

    applicaTema(): void {
        const radice = document.documentElement;
        if (this.imp.tema === "auto") delete radice.dataset["tema"];
        else radice.dataset["tema"] = this.imp.tema;
        radice.dataset["aspetto"] = aspettoDi(this.imp.tema);
    }

    private dettaglioSincronia(): void {
        const s = statoBottoneSync(this.foto);
        if (this.foto.sincronia.fase === "in-corso") {
            pannelloSync(this).mostra();
            return;
        }
        if (s.n > 0 && this.foto.sincronia.inAttesa > 0) {
            const n = this.foto.sincronia.inAttesa;
            this.vai("#/cassaforti");
            this.avviso(
                plurale(
                    n,
                    "{0} replica aspetta delle modifiche: riprovo da solo, o premi «Sincronizza ora» nel suo Bunch.",
                    "{0} repliche aspettano delle modifiche: riprovo da solo, o premi «Sincronizza ora» nel loro Bunch.",
                ),
                {
                    testo: traduci("Riprova ora"),
                    fai: () =>
                        void this.conGesto(() =>
                            comando("tenta_prima_di_uscire").then(() => undefined),
                        ),
                },
                8000,
            );
            return;
        }
        this.avviso(traduci("Tutte le repliche attive sono allineate."));
    }
}

// "scuro" or "chiaro": the chosen theme, or the system's for "auto".
export function aspettoDi(tema: Impostazioni["tema"]): "scuro" | "chiaro" {
    if (tema !== "auto") return tema;
    return window.matchMedia("(prefers-color-scheme: dark)").matches ? "scuro" : "chiaro";
}

// A notice the host chose, looked up in the page's language.
function traduciDalHost(chiave: string, argomenti: readonly string[]): string {
    return traduci(chiave, ...argomenti);
}
