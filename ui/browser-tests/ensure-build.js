// Builds dist/ when it is missing or older than any source of the page, so the
// browser tests always run against the page the shell would embed.
import { execSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = fileURLToPath(new URL('..', import.meta.url));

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
