import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

// The content-security policy the host serves the built interface with (src/core/assets.cpp,
// content_security_policy(); a host test checks that this copy is the same text).
const CONTENT_SECURITY_POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; connect-src 'self' http://127.0.0.1:8000 http://localhost:8000; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; frame-ancestors 'none'; base-uri 'self'; form-action 'none'";

// The development server serves the same policy, with what its own machinery needs: the React
// refresh preamble (an inline module) and the stylesheets it injects carry a nonce drawn afresh
// at each start of the server (Vite adds it to its tags), and hot reload talks over a WebSocket
// to the server itself.
const DEV_NONCE = randomBytes(18).toString('base64');
const DEV_CONTENT_SECURITY_POLICY = CONTENT_SECURITY_POLICY
  .replace("script-src 'self'", `script-src 'self' 'nonce-${DEV_NONCE}'`)
  .replace("style-src 'self'", `style-src 'self' 'nonce-${DEV_NONCE}'`)
  .replace("connect-src 'self'", "connect-src 'self' ws://127.0.0.1:1420");

// WebKit draws nothing of a page before it has parsed the whole document (a module script,
// deferred, belongs to the parse), and it reads every stylesheet of the head and runs a script
// that has arrived before it draws: the window stayed empty until the interface's whole
// stylesheet had been read and its entry script had run. The built page links only the entry
// page's own stylesheet (entry.css: the brand it draws), and start.js applies the interface's
// stylesheet and starts its script once the brand is on screen. (Nothing is preloaded: the web
// view keeps no memory cache, so WebKit would ask the host for a preloaded file again.) Only the
// built page: the development server injects its own scripts and styles.
const ENTRY_STYLESHEET = 'entry';
const startAfterFirstFrame = {
  name: 'tandrel-start-after-first-frame',
  apply: 'build' as const,
  transformIndexHtml: {
    order: 'post' as const,
    handler(html: string, ctx: { bundle?: Record<string, { type: string; fileName: string; names?: string[] }> }) {
      const script = /\s*<script type="module" crossorigin src="([^"]+)"><\/script>/;
      const style = /\s*<link rel="stylesheet" crossorigin href="([^"]+)">/;
      const entry = Object.values(ctx.bundle ?? {}).find(
        (f) => f.type === 'asset' && f.fileName.endsWith('.css') && (f.names ?? []).includes(`${ENTRY_STYLESHEET}.css`),
      );
      const js = html.match(script);
      const css = html.match(style);
      if (!js || !css || !entry) throw new Error('the entry page lacks its script, its stylesheet or the entry stylesheet');
      return html
        .replace(script, '')
        .replace(style, `\n    <link rel="stylesheet" href="/${entry.fileName}">`)
        .replace('</body>', `  <script src="/start.js" async data-style="${css[1]}" data-entry="${js[1]}"></script>\n  </body>`);
    },
  },
};

export default defineConfig(({ command }) => ({
  root: here,
  plugins: [react(), tailwindcss(), startAfterFirstFrame],
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
    headers: { 'Content-Security-Policy': DEV_CONTENT_SECURITY_POLICY },
  },
  // Only the development server's pages carry the nonce; the built entry page has no inline code.
  html: command === 'serve' ? { cspNonce: DEV_NONCE } : {},
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    assetsDir: 'assets',
    // The entry page names one script and one stylesheet; each view's code is a chunk of its own,
    // fetched on first visit or when the page is idle (the host serves every file of dist/ from
    // its embedded table).
    cssCodeSplit: true,
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL('./index.html', import.meta.url)),
        [ENTRY_STYLESHEET]: fileURLToPath(new URL('./app/entry.css', import.meta.url)),
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: [fileURLToPath(new URL('./test-setup.ts', import.meta.url))],
    // Tests live beside the interface's sources only: never scan the build folders (a Wine
    // prefix links its drive Z: to the whole file system).
    dir: here,
    include: ['**/*.test.{ts,tsx}'],
    css: false,
    // A view test waits on timers and dynamic imports; on a loaded two-core machine 5 s is too
    // little for the slowest of them, and a time-out tells nothing about the view.
    testTimeout: 20_000,
    passWithNoTests: true,
  },
}));
