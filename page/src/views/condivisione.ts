// Who sees a login, on its card once the Bunch has several users, and the owner's choice of who
// else sees it. Which user may do what is the native side's answer (chiLoVede on the card); the
// page only shows it and sends the owner's choice back.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, impostaOccupato, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { iconaSvg } from "../shell/icone";
import type { ChiLoVede } from "../shell/stato";
import { accessoScelto, nomeUtente, righeCondivisione, soloLettura, testoChiLoVede, type Accesso } from "./utenti_testi";

// The line under a login's head; "Condividi…" for the owner of a private login.
export function lineaChiLoVede(
    app: Applicazione,
    rec: string,
    chi: ChiLoVede,
    conCondividi: boolean,
    dopo: () => void,
): HTMLElement {
    return crea(
        "div",
        { class: "chi-lo-vede" },
        iconaSvg(chi.privato ? "lock_person" : "group", "chi-lo-vede-icona"),
        crea(
            "p",
            { class: "chi-lo-vede-testo" },
            crea("span", { class: "etichetta-chi" }, traduci("Chi lo vede"), ": "),
            testoChiLoVede(chi),
            soloLettura(chi) ? [" ", crea("strong", null, traduci("Tu puoi solo leggerlo."))] : null,
        ),
        conCondividi && chi.privato && chi.mio
            ? crea(
                  "button",
                  { type: "button", class: "bottone piccolo", onclick: () => void condividi(app, rec, chi, dopo) },
                  iconaSvg("share"),
                  traduci("Condividi…"),
              )
            : null,
    );
}

function sceltaAccesso(nome: string, iniziale: Accesso): HTMLSelectElement {
    const scelta = crea(
        "select",
        { class: "campo scelta-accesso", "aria-label": traduci("Accesso di {0}", nome) },
        crea("option", { value: "nessuno" }, traduci("non lo vede")),
        crea("option", { value: "lettura" }, traduci("lettura")),
        crea("option", { value: "modifica" }, traduci("modifica")),
    );
    scelta.value = iniziale;
    return scelta;
}

export async function condividi(app: Applicazione, rec: string, chi: ChiLoVede, dopo: () => void): Promise<void> {
    const stato = app.foto.aperta?.utenti;
    if (stato === undefined || stato === null) return;
    const titolo = traduci("Chi lo vede");
    const idTesto = nuovoId("condividi");
    const righe = righeCondivisione(stato, chi).map((r) => ({
        id: r.utente.id,
        nome: nomeUtente(r.utente),
        impronta: r.utente.impronta,
        scelta: sceltaAccesso(nomeUtente(r.utente), r.accesso),
    }));
    const errore = crea("p", { class: "riga-stato errore", role: "alert" });
    const salva = crea(
        "button",
        { type: "submit", class: "bottone primario", disabled: righe.length === 0 },
        traduci("Salva"),
    );
    const fatto = await apriDialogo<boolean>(
        (chiudi, dialogo) => {
            dialogo.setAttribute("aria-describedby", idTesto);
            return crea(
                "form",
                {
                    class: "modulo",
                    onsubmit: async (e: Event) => {
                        e.preventDefault();
                        if (salva.disabled) return;
                        impostaOccupato(dialogo, true);
                        salva.disabled = true;
                        try {
                            await comando("condividi_login", {
                                rec,
                                accesso: accessoScelto(righe.map((r) => ({ id: r.id, accesso: r.scelta.value as Accesso }))),
                            });
                            impostaOccupato(dialogo, false);
                            chiudi(true);
                        } catch (err) {
                            impostaOccupato(dialogo, false);
                            salva.disabled = false;
                            errore.textContent = traduci("Non riuscito: {0}", testoErrore(err));
                        }
                    },
                },
                testataDialogo(titolo, "share"),
                crea(
                    "p",
                    { class: "dialogo-corpo", id: idTesto },
                    traduci(
                        "«Lettura»: lo vede e lo copia. «Modifica»: può anche cambiarlo (non chi lo vede). Se togli qualcuno, il login riceve una chiave nuova: le versioni future non le vedrà più.",
                    ),
                ),
                righe.length === 0
                    ? crea(
                          "p",
                          { class: "riga-stato" },
                          traduci("Nel Bunch non c'è ancora nessun altro: invita qualcuno dal menu del Bunch."),
                      )
                    : crea(
                          "ul",
                          { class: "elenco-utenti", "aria-label": titolo },
                          righe.map((r) =>
                              crea(
                                  "li",
                                  { class: "riga-utente riga-condivisione" },
                                  iconaSvg("person", "riga-utente-icona"),
                                  crea(
                                      "div",
                                      { class: "riga-utente-testo" },
                                      crea("span", { class: "riga-utente-nome" }, r.nome),
                                      crea(
                                          "p",
                                          {
                                              class: "impronta",
                                              title: traduci("Impronta della chiave di firma: confrontala a voce con la persona."),
                                              translate: "no",
                                          },
                                          r.impronta,
                                      ),
                                  ),
                                  r.scelta,
                              ),
                          ),
                      ),
                errore,
                piedeDialogo(
                    crea("button", { type: "button", class: "bottone", onclick: () => chiudi(false) }, traduci("Annulla")),
                    salva,
                ),
            );
        },
        { etichetta: titolo },
    );
    if (fatto !== true) return;
    app.avviso(traduci("Fatto: chi lo vede è aggiornato."));
    dopo();
}
