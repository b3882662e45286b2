#!/usr/bin/env node
// The browser of the Google tests: it visits the sign-in address it is given and follows the
// fake Google's redirects back to the program's loopback listener, as a person who signs in.
const risposta = await fetch(process.argv[2], { redirect: "follow" });
await risposta.text();
