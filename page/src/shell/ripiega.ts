// Text folded for matching, and matches marked in the original text.

// Each code point becomes the first character of its canonical decomposition, lower-cased, so
// "È" matches "e". Every code point keeps its length (one outside the basic plane is kept as
// it is), so a position in the folded text is a position in the input.
export function ripiega(testo: string): string {
    // Most header texts are ASCII: lower case alone, one unit for one unit.
    if (/^[\x00-\x7f]*$/.test(testo)) return testo.toLowerCase();
    let piegato = "";
    for (const c of testo) {
        if (c.length > 1) {
            piegato += c;
            continue;
        }
        // Decomposed first: "İ" lower-cased whole would be two units.
        piegato += (c.normalize("NFD")[0] ?? c).toLowerCase();
    }
    return piegato;
}

// Where the (already folded) terms occur in the text: every occurrence, by start, leaving out
// those that overlap one kept before. [start, end) pairs.
export function intervalliEvidenza(
    testo: string,
    termini: readonly string[],
): Array<[number, number]> {
    const piegato = ripiega(testo);
    const trovati: Array<[number, number]> = [];
    for (const termine of termini) {
        if (termine === "") continue;
        for (let i = piegato.indexOf(termine); i >= 0; i = piegato.indexOf(termine, i + 1))
            trovati.push([i, i + termine.length]);
    }
    trovati.sort((a, b) => a[0] - b[0]);
    const tenuti: Array<[number, number]> = [];
    let fine = 0;
    for (const t of trovati) {
        if (t[0] < fine) continue;
        tenuti.push(t);
        fine = t[1];
    }
    return tenuti;
}

// The text with every match wrapped in a highlight mark, for crea or rimpiazza.
export function evidenzia(testo: string, termini: readonly string[]): Array<string | HTMLElement> {
    const parti: Array<string | HTMLElement> = [];
    let fatto = 0;
    for (const [inizio, fine] of intervalliEvidenza(testo, termini)) {
        if (inizio > fatto) parti.push(testo.slice(fatto, inizio));
        const mark = document.createElement("mark");
        mark.textContent = testo.slice(inizio, fine);
        parti.push(mark);
        fatto = fine;
    }
    if (fatto < testo.length) parti.push(testo.slice(fatto));
    return parti;
}
