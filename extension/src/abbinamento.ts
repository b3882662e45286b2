// What pairing needs besides the request: the code the user compares, and the browser's name
// tovrin shows in its dialog and keeps with the token.

// Four random digits, "0000" to "9999", all equally likely: draws that would favour the low
// codes (the top of the 32-bit range past the last whole 10000) are drawn again.
export function codiceCasuale(casuale: () => number = casuale32): string {
    const limite = Math.floor(2 ** 32 / 10_000) * 10_000;
    let x = casuale();
    while (x >= limite) x = casuale();
    return String(x % 10_000).padStart(4, "0");
}

function casuale32(): number {
    return crypto.getRandomValues(new Uint32Array(1))[0]!;
}

// Brands Chromium browsers report, most specific first; then the marks in the user agent of
// those that report none.
const MARCHE: Array<[string, string]> = [
    ["Microsoft Edge", "Edge"],
    ["Opera", "Opera"],
    ["Brave", "Brave"],
    ["Vivaldi", "Vivaldi"],
    ["Google Chrome", "Chrome"],
];
const SEGNI: Array<[RegExp, string]> = [
    [/\bFirefox\//, "Firefox"],
    [/\bEdg\//, "Edge"],
    [/\bOPR\//, "Opera"],
    [/\bVivaldi\//, "Vivaldi"],
    [/\bChrome\//, "Chrome"],
];

export function nomeBrowser(marche: readonly string[] | undefined, agente: string): string {
    for (const [marca, nome] of MARCHE) if (marche?.includes(marca)) return nome;
    if (marche !== undefined && marche.includes("Chromium")) return "Chromium";
    for (const [segno, nome] of SEGNI) if (segno.test(agente)) return nome;
    return "Chromium";
}

interface Navigatore {
    userAgent: string;
    userAgentData?: { brands?: Array<{ brand: string }> };
}

export function questoBrowser(): string {
    const n = globalThis.navigator as unknown as Navigatore;
    return nomeBrowser(
        n.userAgentData?.brands?.map((b) => b.brand),
        n.userAgent,
    );
}
