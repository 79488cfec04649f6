// Builds dist/ when it is missing or older than any source of the page. The browser tests then
// run against the page the shell would embed, and a build with nothing changed leaves dist/ (and
// so the program that embeds it) alone.
import { execSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = fileURLToPath(new URL('.', import.meta.url));

function newest(path) {
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  return Math.max(info.mtimeMs, ...readdirSync(path).map((name) => newest(join(path, name))));
}

const built = join(ui, 'dist', 'index.html');
const sources = ['src', 'index.html', 'vite.config.js', 'package-lock.json'].map((p) => join(ui, p));
if (!existsSync(built) || Math.max(...sources.map(newest)) > statSync(built).mtimeMs) {
  execSync('npx vite build --logLevel warn', { cwd: ui, stdio: 'inherit' });
}
