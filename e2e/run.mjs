#!/usr/bin/env node
// Runs the interface end-to-end suites (e2e/*.e2e.mjs) one file after another with node's test
// runner, against the built interface in dist/ and the sample backend of a CMake build folder.
//   node e2e/run.mjs [--build DIR] [file-filter...]
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const argv = process.argv.slice(2);
let build = 'build';
const filters = [];
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--build') build = argv[++i];
  else filters.push(argv[i]);
}
const buildDir = resolve(root, build);
const backend = join(buildDir, 'sample-backend', 'tandrel-sample-backend');
if (!existsSync(backend)) {
  console.error(`e2e: the sample backend is not built (${backend} missing)`);
  process.exit(1);
}
if (!existsSync(join(root, 'dist', 'index.html'))) {
  console.error('e2e: dist/index.html missing: run `npm run build` first');
  process.exit(1);
}

const files = readdirSync(join(root, 'e2e'))
  .filter((f) => f.endsWith('.e2e.mjs'))
  .filter((f) => filters.length === 0 || filters.some((x) => f.includes(x)))
  .sort()
  .map((f) => join('e2e', f));
if (files.length === 0) {
  console.log('e2e: no suites');
  process.exit(0);
}

const result = spawnSync(
  process.execPath,
  ['--test', '--test-concurrency=1', '--test-reporter=spec', ...files],
  { cwd: root, stdio: 'inherit', env: { ...process.env, TANDREL_SAMPLE_BACKEND: backend } },
);
process.exit(result.status ?? 1);
