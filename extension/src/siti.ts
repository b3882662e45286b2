// Which pages the extension deals with, and whether a page is still the one tovrin was asked
// about.

function leggi(indirizzo: string): URL | null {
    try {
        return new URL(indirizzo);
    } catch {
        return null;
    }
}

// Only web pages have logins: not the browser's own pages, files or data.
export function eSitoWeb(indirizzo: string | undefined): boolean {
    const u = leggi(indirizzo ?? "");
    return u !== null && (u.protocol === "https:" || u.protocol === "http:") && u.hostname !== "";
}

// Whether the page now at `attuale` may receive what was asked for `richiesto`: the same host
// (port included), and never from https down to plain http, which anyone on the way could read.
export function stessoSito(richiesto: string, attuale: string): boolean {
    const r = leggi(richiesto);
    const a = leggi(attuale);
    if (r === null || a === null || !eSitoWeb(richiesto) || !eSitoWeb(attuale)) return false;
    if (r.protocol === "https:" && a.protocol !== "https:") return false;
    return r.host === a.host;
}

export function host(indirizzo: string): string {
    return leggi(indirizzo)?.hostname ?? "";
}
