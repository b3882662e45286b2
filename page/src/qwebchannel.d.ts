// The web channel's client, served by the host from the Qt library beside our script.

interface SegnaleQt<A extends unknown[]> {
    connect(ricevitore: (...argomenti: A) => void): void;
}

interface TrasportoQt {
    send(dati: string): void;
}

declare class QWebChannel {
    constructor(
        trasporto: TrasportoQt,
        pronto: (canale: { objects: Record<string, unknown> }) => void,
    );
}

declare const qt: { webChannelTransport: TrasportoQt } | undefined;
