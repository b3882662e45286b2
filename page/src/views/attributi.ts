// The eleven attributes of a login in their stored order, with the names the card and the form
// show (each a key of the catalogue).

export const ATTRIBUTI = [
    ["descrizione", "descrizione"],
    ["organizzazione", "organizzazione"],
    ["utente", "utente (persona)"],
    ["entita", "entità soggetto"],
    ["tipo", "tipo istanza"],
    ["urlAccesso", "url di accesso"],
    ["urlDocumentazione", "url documentazione"],
    ["secondoLivello", "secondo livello di sicurezza"],
    ["istruzioni", "istruzioni di apertura"],
    ["paroleChiave", "parole chiave"],
    ["note", "note"],
] as const;

// Edited in a text area of three lines.
export const MULTIRIGA: ReadonlySet<string> = new Set(["istruzioni", "note"]);
// Shown as links, edited in an address field.
export const INDIRIZZI: ReadonlySet<string> = new Set(["urlAccesso", "urlDocumentazione"]);
