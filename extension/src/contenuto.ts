// The content script of web pages (top frame only): it notices a login being submitted and
// hands it to the background, and shows the background's question whether to save it. The
// question lives in a closed shadow root, so the page can neither read nor press it.

import { api } from "./api";
import { loginInviato } from "./campi";
import type { AllaPagina, DallaPagina, Domanda, EsitoRisposta } from "./interni";
import { campiDi } from "./pagina";

function invia(messaggio: DallaPagina): Promise<unknown> {
    return api()
        .runtime.sendMessage(messaggio)
        .catch(() => undefined); // the extension was reloaded: this page's script is orphaned
}

// The fields that went with the submission: the form's, or the page's when there is no form.
function segnala(da: Element | null): void {
    const modulo = da instanceof HTMLFormElement ? da : (da?.closest("form") ?? null);
    const { campi } = campiDi(modulo ?? document, true);
    const login = loginInviato(campi);
    if (login !== null) void invia({ tipo: "accesso", utente: login.utente, password: login.password });
}

const bersaglio = (e: Event): Element | null => {
    const primo = e.composedPath()[0];
    return primo instanceof Element ? primo : null;
};

function eInvio(el: Element): boolean {
    const pulsante = el.closest("button, input[type=submit], input[type=image], input[type=button], [role=button]");
    if (pulsante === null) return false;
    // In a form only what submits it; without one, pages submit from any button.
    if (pulsante instanceof HTMLButtonElement && pulsante.form !== null) return pulsante.type === "submit";
    if (pulsante instanceof HTMLInputElement && pulsante.form !== null) return pulsante.type !== "button";
    return pulsante.closest("form") === null;
}

// Capture, so that a page that stops the event still lets the script see it; only the user's
// own actions count.
window.addEventListener(
    "submit",
    (e) => {
        if (e.isTrusted) segnala(e.target instanceof Element ? e.target : null);
    },
    true,
);
window.addEventListener(
    "click",
    (e) => {
        const el = bersaglio(e);
        if (e.isTrusted && el !== null && !dentroDomanda(e) && eInvio(el)) segnala(el);
    },
    true,
);
window.addEventListener(
    "keydown",
    (e) => {
        const el = bersaglio(e);
        if (e.isTrusted && e.key === "Enter" && !e.isComposing && el instanceof HTMLInputElement) segnala(el);
    },
    true,
);

// The question.

const COLORI = {
    chiaro: {
        sfondo: "#ffffff",
        testo: "#1b1c1f",
        tenue: "#5b5f68",
        bordo: "#d6d9e0",
        primario: "#2f5bd3",
        suPrimario: "#ffffff",
        errore: "#b3261e",
    },
    scuro: {
        sfondo: "#1c1d22",
        testo: "#e6e7eb",
        tenue: "#a3a7b1",
        bordo: "#3a3d46",
        primario: "#9db4ff",
        suPrimario: "#0d1a45",
        errore: "#ffb4ab",
    },
};

let mostrata: { id: string; ospite: HTMLElement; sveglia: ReturnType<typeof setTimeout> } | null = null;

function dentroDomanda(e: Event): boolean {
    return mostrata !== null && e.composedPath().includes(mostrata.ospite);
}

// Styles set through the style object: a page's Content-Security-Policy may forbid style
// sheets the script adds, never this.
function stile(el: HTMLElement, regole: Record<string, string>): void {
    for (const [nome, valore] of Object.entries(regole)) el.style.setProperty(nome, valore, "important");
}

function togli(): void {
    if (mostrata === null) return;
    clearTimeout(mostrata.sveglia);
    mostrata.ospite.remove();
    mostrata = null;
}

function pulsante(testo: string, primario: boolean, colori: typeof COLORI.chiaro): HTMLButtonElement {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = testo;
    stile(b, {
        all: "initial",
        font: "inherit",
        "font-weight": "600",
        cursor: "pointer",
        padding: "6px 14px",
        "border-radius": "999px",
        border: `1px solid ${primario ? colori.primario : colori.bordo}`,
        background: primario ? colori.primario : "transparent",
        color: primario ? colori.suPrimario : colori.testo,
    });
    // A focus ring for the keyboard only, as :focus-visible would draw it.
    b.addEventListener("focus", () => {
        if (b.matches(":focus-visible"))
            stile(b, { outline: `2px solid ${colori.primario}`, "outline-offset": "2px" });
    });
    b.addEventListener("blur", () => b.style.removeProperty("outline"));
    return b;
}

function mostra(d: Domanda): void {
    if (mostrata?.id === d.id) return;
    togli();
    const colori = matchMedia("(prefers-color-scheme: dark)").matches ? COLORI.scuro : COLORI.chiaro;

    const ospite = document.createElement("tovrin-domanda");
    stile(ospite, {
        all: "initial",
        position: "fixed",
        top: "16px",
        right: "16px",
        "z-index": "2147483647",
        display: "block",
    });
    const radice = ospite.attachShadow({ mode: "closed" });

    const scheda = document.createElement("div");
    scheda.setAttribute("role", "dialog");
    scheda.setAttribute("aria-modal", "false");
    stile(scheda, {
        all: "initial",
        display: "block",
        "box-sizing": "border-box",
        width: "min(340px, calc(100vw - 32px))",
        padding: "12px 16px 14px",
        background: colori.sfondo,
        color: colori.testo,
        border: `1px solid ${colori.bordo}`,
        "border-radius": "10px",
        "box-shadow": "0 8px 32px rgb(0 0 0 / 22%)",
        font: '14px/1.45 system-ui, "Noto Sans", "DejaVu Sans", sans-serif',
    });

    const marchio = document.createElement("div");
    marchio.textContent = "tovrin";
    stile(marchio, {
        display: "block",
        "font-weight": "700",
        "font-size": "12px",
        color: colori.tenue,
        "margin-bottom": "4px",
    });

    const testo = document.createElement("div");
    testo.id = "domanda";
    testo.setAttribute("role", "status");
    testo.textContent = d.domanda;
    stile(testo, { display: "block", "overflow-wrap": "anywhere" });
    scheda.setAttribute("aria-labelledby", "domanda");

    const azioni = document.createElement("div");
    stile(azioni, {
        display: "flex",
        gap: "8px",
        "justify-content": "flex-end",
        "margin-top": "10px",
        "flex-wrap": "wrap",
    });
    const rinuncia = pulsante(d.rinuncia, false, colori);
    const conferma = pulsante(d.conferma, true, colori);
    azioni.append(rinuncia, conferma);
    scheda.append(marchio, testo, azioni);
    radice.append(scheda);

    const id = d.id;
    const rispondi = async (salva: boolean): Promise<void> => {
        rinuncia.disabled = conferma.disabled = true;
        if (!salva) togli();
        const esito = (await invia({ tipo: "risposta", id, salva })) as EsitoRisposta | undefined;
        if (!salva || mostrata?.id !== id) return;
        if (!esito?.testo) {
            togli();
            return;
        }
        // The outcome for a few seconds, in place of the question.
        testo.textContent = esito.testo;
        if (!esito.buono) stile(testo, { color: colori.errore });
        azioni.remove();
        clearTimeout(mostrata.sveglia);
        mostrata.sveglia = setTimeout(togli, esito.buono ? 4000 : 8000);
    };
    // Only a person's click: the page cannot reach these buttons, and a synthetic event
    // would not count anyway.
    conferma.addEventListener("click", (e) => {
        if (e.isTrusted) void rispondi(true);
    });
    rinuncia.addEventListener("click", (e) => {
        if (e.isTrusted) void rispondi(false);
    });
    scheda.addEventListener("keydown", (e) => {
        if (e.isTrusted && e.key === "Escape" && !rinuncia.disabled) void rispondi(false);
    });

    document.documentElement.append(ospite);
    mostrata = { id, ospite, sveglia: setTimeout(togli, Math.max(0, d.restaMs)) };
}

function eDomanda(m: unknown): m is AllaPagina {
    if (typeof m !== "object" || m === null) return false;
    const d = (m as Partial<AllaPagina>).domanda;
    return (
        (m as Partial<AllaPagina>).tipo === "domanda" && typeof d === "object" && d !== null && typeof d.id === "string"
    );
}

api().runtime.onMessage.addListener((m, mittente) => {
    if (mittente.id === api().runtime.id && eDomanda(m)) mostra(m.domanda);
    return undefined;
});

// A login submitted on the page before this one may be waiting for its question.
void invia({ tipo: "pronto" }).then((m) => {
    if (eDomanda(m)) mostra(m.domanda);
});
