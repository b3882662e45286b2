// Elements built in one expression. Views are never patched: every redraw rebuilds a
// container's content from state with rimpiazza.

export type Figlio = Node | string | number | boolean | null | undefined | readonly Figlio[];
export type Attributi = Readonly<Record<string, unknown>>;

function aggiungiFigli(genitore: Node, figli: readonly Figlio[]): void {
    for (const figlio of figli) {
        // undefined too: an absent optional part is as good as null.
        if (figlio === null || figlio === undefined || figlio === false) continue;
        if (Array.isArray(figlio)) aggiungiFigli(genitore, figlio);
        else if (figlio instanceof Node) genitore.appendChild(figlio);
        else genitore.appendChild(document.createTextNode(String(figlio)));
    }
}

function kebab(nome: string): string {
    return nome.startsWith("--") ? nome : nome.replace(/[A-Z]/g, (m) => `-${m.toLowerCase()}`);
}

function impostaAttributo(e: HTMLElement, nome: string, valore: unknown): void {
    if (valore === null || valore === undefined || valore === false) return;
    if (nome === "dataset") {
        for (const [k, v] of Object.entries(valore as Record<string, unknown>))
            if (v !== undefined) e.dataset[k] = String(v);
    } else if (nome === "style") {
        for (const [k, v] of Object.entries(valore as Record<string, unknown>))
            if (v !== null && v !== undefined && v !== false)
                e.style.setProperty(kebab(k), String(v));
    } else if (nome.startsWith("on") && typeof valore === "function") {
        e.addEventListener(nome.slice(2).toLowerCase(), valore as EventListener);
    } else if (nome in e && typeof valore !== "string" && nome !== "list") {
        // Properties such as checked, disabled or value; "list" is read-only on inputs.
        (e as unknown as Record<string, unknown>)[nome] = valore;
    } else if (valore === true) {
        e.setAttribute(nome, "");
    } else {
        e.setAttribute(nome, String(valore));
    }
}

export function crea<K extends keyof HTMLElementTagNameMap>(
    tag: K,
    attributi?: Attributi | null,
    ...figli: Figlio[]
): HTMLElementTagNameMap[K];
export function crea(tag: string, attributi?: Attributi | null, ...figli: Figlio[]): HTMLElement;
export function crea(tag: string, attributi?: Attributi | null, ...figli: Figlio[]): HTMLElement {
    const e = document.createElement(tag);
    for (const [nome, valore] of Object.entries(attributi ?? {})) impostaAttributo(e, nome, valore);
    aggiungiFigli(e, figli);
    return e;
}

export function rimpiazza(contenitore: Element, ...figli: Figlio[]): void {
    contenitore.replaceChildren();
    aggiungiFigli(contenitore, figli);
}

let ultimoId = 0;

// An id no other element of the page has, for aria references.
export function nuovoId(prefisso: string): string {
    return `${prefisso}-${++ultimoId}`;
}
