// The synchronisation panel: how the running or last alignment goes, replica by replica, and
// what to do about a replica that failed. It shows itself by the rules of esito_sync.ts.

import { comando } from "../host";
import { traduci } from "../messaggi";
import type { Applicazione } from "../shell/applicazione";
import { crea, rimpiazza, type Figlio } from "../shell/crea";
import { bottoneIcona, iconaSvg } from "../shell/icone";
import type { Allineamento, Fotografia } from "../shell/stato";
import { chiaveEsito, contenutoSync, decidi, memoriaIniziale, riuscita, type ContenutoSync, type Orologio } from "./esito_sync";

export const orologioDiSistema: Orologio = {
    adesso: () => Date.now(),
    dopo: (ms, fai) => {
        const t = window.setTimeout(fai, ms);
        return () => window.clearTimeout(t);
    },
};

export class PannelloSync {
    readonly elemento: HTMLElement;
    private memoria = memoriaIniziale();
    private annullaTimer: (() => void) | null = null;
    private disegnato = "";

    constructor(
        private readonly app: Pick<Applicazione, "foto" | "vai" | "conGesto">,
        private readonly orologio: Orologio = orologioDiSistema,
    ) {
        this.elemento = crea("section", {
            class: "pannello-sync",
            role: "region",
            "aria-live": "polite",
            hidden: true,
        });
    }

    // The header's synchronisation button: shown for the current run until closed.
    mostra(): void {
        const corrente = this.app.foto.sincronia.corrente;
        if (corrente === null) return;
        this.memoria = { ...this.memoria, forzataPer: corrente.iniziata, chiusaPer: null };
        this.disegna();
    }

    // On every change of the snapshot, and when time alone changes the answer.
    disegna(): void {
        const foto: Fotografia = this.app.foto;
        const corrente = foto.sincronia.corrente;
        const noto = corrente !== null && foto.cassaforti.some((b) => b.id === corrente.idBunch);
        const d = decidi(corrente, noto, this.memoria, this.orologio.adesso());
        this.memoria = d.memoria;
        this.annullaTimer?.();
        this.annullaTimer =
            d.ridisegnaTra === null ? null : this.orologio.dopo(d.ridisegnaTra, () => this.disegna());
        if (!d.visibile || corrente === null) {
            this.disegnato = "";
            this.elemento.hidden = true;
            rimpiazza(this.elemento);
            return;
        }
        const contenuto = contenutoSync(corrente);
        // Rebuilt only when it says something else, so focus stays on its buttons.
        const chiave = JSON.stringify(contenuto);
        if (chiave === this.disegnato && !this.elemento.hidden) return;
        this.disegnato = chiave;
        this.elemento.hidden = false;
        this.elemento.setAttribute("aria-label", contenuto.titolo);
        rimpiazza(this.elemento, this.costruisci(corrente, contenuto));
    }

    private chiudi(corrente: Allineamento): void {
        // A failure the user has read does not come back with the retries that fail alike.
        const letta =
            corrente.finita !== null && !riuscita(corrente) ? { esitoMostrato: chiaveEsito(corrente) } : {};
        this.memoria = { ...this.memoria, ...letta, chiusaPer: corrente.iniziata, forzataPer: null };
        this.disegna();
    }

    private costruisci(a: Allineamento, c: ContenutoSync): Figlio[] {
        const riempimento = crea("div", {
            class: "attesa-riempimento",
            style: c.frazione === null ? undefined : { width: `${Math.round(c.frazione * 100)}%` },
        });
        return [
            crea(
                "div",
                { class: "pannello-sync-testa" },
                iconaSvg(
                    !c.finita ? "sync" : c.riuscita ? "cloud_done" : "sync_problem",
                    !c.finita ? "gira" : c.riuscita ? "successo" : "pericolo",
                ),
                crea("h2", { class: "pannello-sync-titolo" }, c.titolo),
                bottoneIcona("close", traduci("Chiudi"), () => this.chiudi(a)),
            ),
            crea(
                "div",
                {
                    class: c.frazione === null ? "attesa-barra indeterminata" : "attesa-barra",
                    role: "progressbar",
                    "aria-label": c.titolo,
                    "aria-valuemin": "0",
                    "aria-valuemax": "100",
                    "aria-valuenow": c.frazione === null ? undefined : String(Math.round(c.frazione * 100)),
                },
                riempimento,
            ),
            c.fase === null ? null : crea("p", { class: "pannello-sync-fase" }, c.fase),
            c.fine === null ? null : crea("p", { class: "pannello-sync-fase" }, c.fine),
            c.errore === null ? null : crea("p", { class: "pannello-sync-errore" }, c.errore),
            crea(
                "ul",
                { class: "pannello-sync-repliche" },
                c.righe.map((r) =>
                    crea(
                        "li",
                        null,
                        crea("span", { class: "pannello-sync-luogo", title: r.descrizione }, r.descrizione),
                        crea("span", { class: `pannello-sync-stato ${r.tono}` }, r.testo),
                        r.rimedio === null
                            ? null
                            : crea(
                                  "span",
                                  { class: "pannello-sync-rimedio" },
                                  crea("strong", null, traduci("Come rimediare: ")),
                                  r.rimedio,
                              ),
                        r.dettaglio === null
                            ? null
                            : crea("code", { class: "pannello-sync-dettaglio" }, r.dettaglio),
                    ),
                ),
            ),
            c.nota === null ? null : crea("p", { class: "pannello-sync-nota" }, c.nota),
            c.finita && !c.riuscita
                ? crea(
                      "div",
                      { class: "pannello-sync-azioni" },
                      crea(
                          "button",
                          {
                              type: "button",
                              class: "bottone",
                              onclick: () => {
                                  this.chiudi(a);
                                  this.app.vai("#/cassaforti");
                              },
                          },
                          traduci("Vai alle repliche"),
                      ),
                      crea(
                          "button",
                          {
                              type: "button",
                              class: "bottone primario",
                              onclick: () =>
                                  void this.app.conGesto(() =>
                                      comando("sincronizza_bunch", { id: a.idBunch }).then(() => undefined),
                                  ),
                          },
                          traduci("Riprova ora"),
                      ),
                  )
                : null,
        ];
    }
}

// One per page: created on first use, in the page's body, beside the notice bar.
let unico: PannelloSync | null = null;

export function pannelloSync(app: Applicazione): PannelloSync {
    if (unico === null) {
        unico = new PannelloSync(app);
        document.body.append(unico.elemento);
    }
    return unico;
}
