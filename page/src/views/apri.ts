// The password dialog that opens a Bunch. The password goes to the native side once, as a
// secret argument; nothing here keeps it after the dialog closes.

import { comando, ErroreHost } from "../host";
import { traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, conferma, impostaOccupato, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { bottoneIcona, iconaSvg } from "../shell/icone";
import type { BunchNoto, Fotografia } from "../shell/stato";
import { confermaFondatore } from "./fondatore";
import { apriConRecupero } from "./recupero";

const AVVISO_MAIUSCOLE = "Attenzione: il blocco maiuscole è attivo.";

// Warns on the status line while Caps Lock is on, as keys are released in the field.
export function avvisaMaiuscole(campo: HTMLInputElement, stato: HTMLElement): void {
    campo.addEventListener("keyup", (e) => {
        if (e.getModifierState("CapsLock")) stato.textContent = traduci(AVVISO_MAIUSCOLE);
        else if (stato.textContent === traduci(AVVISO_MAIUSCOLE)) stato.textContent = "";
    });
}

// A password field with its show/hide toggle.
export function campoPassword(id: string): { campo: HTMLInputElement; riga: HTMLElement } {
    const campo = crea("input", {
        id,
        type: "password",
        class: "campo",
        autocomplete: "off",
        spellcheck: false,
        autocapitalize: "off",
    });
    let visibile = false;
    const mostra = bottoneIcona("visibility", traduci("Mostra la password"), () => {
        visibile = !visibile;
        campo.type = visibile ? "text" : "password";
        const etichetta = visibile ? traduci("Nascondi la password") : traduci("Mostra la password");
        mostra.title = etichetta;
        mostra.setAttribute("aria-label", etichetta);
        mostra.setAttribute("aria-pressed", visibile ? "true" : "false");
        mostra.replaceChildren(iconaSvg(visibile ? "visibility_off" : "visibility"));
        campo.focus();
    });
    mostra.setAttribute("aria-pressed", "false");
    return { campo, riga: crea("div", { class: "campo-con-bottone" }, campo, mostra) };
}

export function avvisoNonSalvare(): HTMLElement {
    return crea(
        "p",
        { class: "avvertenza" },
        crea("strong", null, traduci("Non salvare mai questa password")),
        " ",
        traduci(
            "nel browser, nel portachiavi o in un altro gestore di password: chi usa questo dispositivo aprirebbe il Bunch senza saperla. Se il browser propone «Salvare la password?», rispondi «Mai per questo sito».",
        ),
    );
}

interface ParametriKdf {
    ops: number;
    mem: number;
}

function memoria(byte: number): string {
    if (byte >= 1024 ** 3) return `${(byte / 1024 ** 3).toFixed(1)} GiB`;
    if (byte >= 1024 ** 2) return `${Math.round(byte / 1024 ** 2)} MiB`;
    return `${Math.round(byte / 1024)} KiB`;
}

// A header asking far more than tovrin ever writes may be a file made to exhaust this
// computer: the derivation runs only once the user saw its cost.
function confermaKdf(p: ParametriKdf): Promise<boolean> {
    return conferma(
        traduci("Derivazione della chiave insolitamente costosa"),
        traduci(
            "Questo Bunch chiede {0} passaggi e {1} di memoria per ricavare la chiave dalla password: molto più di quanto usa tovrin. Può volerci molto tempo e gran parte della memoria del computer. Se il file non viene da una fonte di cui ti fidi, annulla.",
            p.ops,
            memoria(p.mem),
        ),
        traduci("Prosegui comunque"),
        true,
    );
}

// The fingerprint button, shown when the keeper holds this Bunch's password and the system can
// check the user, and pressed by itself a moment after the dialog appears.
async function offriImpronta(app: Applicazione, bunch: BunchNoto, bottone: HTMLButtonElement, prova: () => void): Promise<void> {
    if (!app.imp.biometria) return;
    const [stato, conservati] = await Promise.all([
        comando<{ disponibile: boolean }>("biometria_stato"),
        comando<string[]>("biometria_conservati"),
    ]);
    if (!stato.disponibile || !conservati.includes(bunch.id) || !bottone.isConnected) return;
    bottone.hidden = false;
    setTimeout(() => {
        if (bottone.isConnected && !bottone.hidden && !bottone.disabled) prova();
    }, 150);
}

// Answers true once the Bunch is open.
export async function apriBunch(app: Applicazione, bunch: BunchNoto): Promise<boolean> {
    const titolo = traduci("Apri «{0}»", bunch.etichetta);
    const idCampo = nuovoId("password");
    const { campo, riga } = campoPassword(idCampo);
    const stato = crea("p", { class: "riga-stato", role: "status", "aria-live": "polite" });
    const barra = crea(
        "div",
        { class: "attesa-barra indeterminata", role: "progressbar", "aria-label": titolo, hidden: true },
        crea("div", { class: "attesa-riempimento" }),
    );
    const annulla = crea("button", { type: "button", class: "bottone" }, traduci("Annulla"));
    const apri = crea("button", { type: "submit", class: "bottone primario" }, traduci("Apri"));

    avvisaMaiuscole(campo, stato);
    campo.addEventListener("input", () => {
        campo.removeAttribute("aria-invalid");
        stato.classList.remove("errore");
    });

    const dimenticata = crea(
        "button",
        { type: "button", class: "bottone collegamento" },
        traduci("Ho dimenticato la password: chiave di recupero"),
    );
    const impronta = crea(
        "button",
        { type: "button", class: "bottone", hidden: true },
        iconaSvg("fingerprint"),
        traduci("Usa l'impronta"),
    );
    const controlli = [campo, annulla, apri, dimenticata, impronta];
    let foto: Fotografia | undefined;
    const aperta = await apriDialogo<boolean | "recupero">(
        (chiudi, dialogo) => {
            annulla.addEventListener("click", () => chiudi(false));
            dimenticata.addEventListener("click", () => chiudi("recupero"));
            const riprendi = (testo: string, errore = true): void => {
                impostaOccupato(dialogo, false);
                for (const c of controlli) c.disabled = false;
                barra.hidden = true;
                if (errore) campo.setAttribute("aria-invalid", "true");
                stato.classList.toggle("errore", errore);
                stato.textContent = testo;
                campo.focus();
                campo.select();
            };
            // With `conservata` the native side takes the password the keeper holds, once the
            // system has checked the user; it never comes here.
            const invia = async (conservata: boolean): Promise<void> => {
                if (!conservata && campo.value === "") return;
                impostaOccupato(dialogo, true);
                for (const c of controlli) c.disabled = true;
                barra.hidden = false;
                stato.classList.remove("errore");
                stato.textContent = traduci("Verifico la password…");
                try {
                    let kdf: ParametriKdf | undefined;
                    let fondatore: string | undefined;
                    for (;;) {
                        const esito = await comando<
                            Partial<Fotografia> & {
                                kdfDaConfermare?: ParametriKdf;
                                fondatoreDaConfermare?: string;
                                annullata?: boolean;
                            }
                        >("apri_bunch", {
                            id: bunch.id,
                            password: conservata ? "" : campo.value,
                            kdf: kdf ?? null,
                            fondatore: fondatore ?? null,
                            conservata,
                        });
                        if (esito.annullata === true) {
                            // The system's check was cancelled: the password can be typed.
                            riprendi("", false);
                            return;
                        }
                        if (esito.fondatoreDaConfermare !== undefined) {
                            // The fingerprint confirmed goes back, and the native side
                            // opens only if it is the one it found.
                            const confermato =
                                fondatore === undefined &&
                                (await confermaFondatore(bunch.etichetta, esito.fondatoreDaConfermare));
                            if (!confermato) {
                                riprendi(traduci("Apertura annullata: l'impronta del fondatore non è stata confermata."));
                                return;
                            }
                            fondatore = esito.fondatoreDaConfermare;
                            continue;
                        }
                        if (esito.kdfDaConfermare === undefined) {
                            foto = esito as Fotografia;
                            break;
                        }
                        kdf = esito.kdfDaConfermare;
                        if (!(await confermaKdf(kdf))) {
                            riprendi(traduci("Apertura annullata: la derivazione costosa non è stata confermata."));
                            return;
                        }
                    }
                    campo.value = "";
                    impostaOccupato(dialogo, false);
                    chiudi(true);
                } catch (errore) {
                    // Whatever went wrong with the kept password, typing is the way on now.
                    if (conservata) impronta.hidden = true;
                    if (errore instanceof ErroreHost && errore.nome === "ErroreCustode") {
                        riprendi(
                            errore.message === "manca"
                                ? traduci("La password conservata per l'impronta non c'è più: scrivila; la riconservo.")
                                : traduci("Impronta non disponibile: {0}", errore.message),
                        );
                        return;
                    }
                    riprendi(errore instanceof ErroreHost ? errore.message : traduci("Errore: {0}", testoErrore(errore)));
                }
            };
            impronta.addEventListener("click", () => void invia(true));
            void offriImpronta(app, bunch, impronta, () => void invia(true));
            const modulo = crea(
                "form",
                {
                    class: "modulo",
                    onsubmit: (e: Event) => {
                        e.preventDefault();
                        void invia(false);
                    },
                },
                testataDialogo(titolo, "lock"),
                crea(
                    "p",
                    {
                        class: "impronta",
                        title: traduci(
                            "Impronta del Bunch: se è uguale su due dispositivi, è lo stesso Bunch. Non è segreta.",
                        ),
                    },
                    bunch.impronta,
                ),
                crea("label", { class: "etichetta-campo", for: idCampo }, traduci("Password del Bunch")),
                riga,
                impronta,
                stato,
                barra,
                crea("p", { class: "riga-dimenticata" }, dimenticata),
                avvisoNonSalvare(),
                piedeDialogo(annulla, apri),
            );
            campo.autofocus = true;
            campo.setAttribute("aria-describedby", stato.id = nuovoId("stato"));
            return modulo;
        },
        { etichetta: titolo },
    );
    if (aperta === "recupero") return apriConRecupero(app, bunch);
    if (aperta !== true || foto === undefined) return false;
    app.suCambio(foto);
    app.vai("#/login");
    return true;
}
