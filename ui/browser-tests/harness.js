// Serves the built page from a loopback server, drives the system's Chromium
// and puts the fake core behind the page's transport.
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installFakeCore } from '../test-support/fake-core.js';

const ui = fileURLToPath(new URL('..', import.meta.url));
const dist = join(ui, 'dist');
export const ARTIFACTS = join(ui, '..', 'test-artifacts', 'ui');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

export const PILL_VIEWPORT = { width: 200, height: 48 };
export const PANEL_VIEWPORT = { width: 480, height: 640 };

function serveDist() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    const file = normalize(join(dist, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dist)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

export async function startSession() {
  mkdirSync(ARTIFACTS, { recursive: true });
  const server = await serveDist();
  const profile = mkdtempSync(join(tmpdir(), 'tamberlyn-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  context.setDefaultTimeout(5000);
  const base = `http://127.0.0.1:${server.address().port}/index.html`;

  // Linked pages stand for the windows of one program: an event that one page's
  // fake core sends reaches the others too, one at a time in the order sent.
  const linked = new Set();
  let forwarding = Promise.resolve();
  await context.exposeBinding('__shareEvent', ({ page: from }, name, payload) => {
    if (!linked.has(from)) return;
    const others = [...linked].filter((page) => page !== from && !page.isClosed());
    forwarding = forwarding.then(() =>
      Promise.all(
        others.map((page) =>
          page.evaluate(([n, p]) => window.__fakeCore.receive(n, p), [name, payload]).catch(() => {}),
        ),
      ),
    );
    return forwarding;
  });

  // Opens the page as one of the two windows would, with a fresh fake core.
  async function open({ hash = '', viewport, core = {}, link = false }) {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err));
    if (link) {
      linked.add(page);
      page.on('close', () => linked.delete(page));
    }
    await page.setViewportSize(viewport);
    await page.addInitScript({ content: `(${installFakeCore.toString()})(window, ${JSON.stringify(core)});` });
    await page.goto(base + hash);
    page.errors = errors;
    return page;
  }

  async function close() {
    await context.close();
    await new Promise((resolve) => server.close(resolve));
    rmSync(profile, { recursive: true, force: true });
  }

  return { open, close };
}

// Commands the page has sent, optionally of one name.
export const calls = (page, cmd) =>
  page.evaluate((name) => window.__fakeCore.calls.filter((c) => !name || c.cmd === name), cmd);

export const emit = (page, name, payload) =>
  page.evaluate(([n, p]) => window.__fakeCore.emit(n, p), [name, payload]);

// An event of the one core behind several windows: every page gets it.
export const emitToAll = (pages, name, payload) => Promise.all(pages.map((page) => emit(page, name, payload)));

export async function screenshot(page, name) {
  await transitionsDone(page);
  await page.screenshot({ path: join(ARTIFACTS, name), omitBackground: true });
}

// Waits until no CSS transition or one-shot animation is running, so computed
// styles and pictures show the end state. Endless animations are left alone.
export const transitionsDone = (page) =>
  page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
