// The service's web console: a separate web application on this machine. Its pages open in the
// system browser (a new window; the host hands new windows to the browser).

export const WEB_CONSOLE_ORIGIN = 'http://localhost:3000';

export const consoleUrl = (path: string) => `${WEB_CONSOLE_ORIGIN}${path}`;
