import assert from "node:assert/strict";
import { test } from "node:test";

import { eSitoWeb, stessoSito } from "../src/siti";

test("pages that have logins", () => {
    const casi: Array<[string | undefined, boolean]> = [
        ["https://esempio.it/accedi", true],
        ["http://192.168.1.1/", true],
        ["http://[::1]:8080/", true],
        ["chrome://settings", false],
        ["about:blank", false],
        ["file:///home/anna/pagina.html", false],
        ["moz-extension://abc/popup.html", false],
        ["data:text/html,<form>", false],
        ["", false],
        [undefined, false],
        ["non è un indirizzo", false],
    ];
    for (const [url, atteso] of casi) assert.equal(eSitoWeb(url), atteso, String(url));
});

test("whether a page is still the one tovrin was asked about", () => {
    const casi: Array<[string, string, boolean]> = [
        ["https://esempio.it/accedi", "https://esempio.it/accedi?passo=2#x", true],
        ["https://esempio.it/", "https://ESEMPIO.it/altro", true],
        ["http://esempio.it/", "https://esempio.it/", true],
        // Never down to plain http.
        ["https://esempio.it/", "http://esempio.it/", false],
        ["https://esempio.it/", "https://altro.it/", false],
        ["https://esempio.it/", "https://www.esempio.it/", false],
        ["https://esempio.it/", "https://esempio.it.truffa.com/", false],
        ["https://esempio.it/", "https://esempio.it:8443/", false],
        ["https://esempio.it:443/", "https://esempio.it/", true],
        ["https://anna@esempio.it/", "https://esempio.it/", true],
        ["https://esempio.it/", "about:blank", false],
        ["https://esempio.it/", "data:text/html,esempio.it", false],
        ["non è un indirizzo", "https://esempio.it/", false],
        ["https://xn--esmpio-4ua.it/", "https://esèmpio.it/", true],
    ];
    for (const [richiesto, attuale, atteso] of casi)
        assert.equal(stessoSito(richiesto, attuale), atteso, `${richiesto} → ${attuale}`);
});
