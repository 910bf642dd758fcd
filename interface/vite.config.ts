import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: here,
  plugins: [react(), tailwindcss()],
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    assetsDir: 'assets',
    // The entry page names one script and one stylesheet; each view's code is a chunk of its own,
    // fetched on first visit or when the page is idle (the host serves every file of dist/ from
    // its embedded table).
    cssCodeSplit: false,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: [fileURLToPath(new URL('./test-setup.ts', import.meta.url))],
    include: ['**/*.test.{ts,tsx}'],
    css: false,
    passWithNoTests: true,
  },
});
