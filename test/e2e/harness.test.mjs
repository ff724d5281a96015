// Checks the test harness itself, without the application: Chromium starts,
// the Accept-Language and User-Agent headers reach a server exactly as a test
// asks, and a server process is started, watched and stopped as promised.
// A stand-in server (a few lines of node) plays the application's part.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, newPage, startServer } from './harness.mjs';

// Listens where it is told to, logs each request with its headers on stdout
// and a start line on stderr, and ends cleanly on SIGINT, as the real server does.
const STAND_IN_SERVER = `#!${process.execPath}
import http from 'node:http';
const argv = process.argv.slice(2);
const option = (name) => argv[argv.indexOf(name) + 1];
if (process.env.STAND_IN_FAIL) {
  console.error('fatal: refusing to start on purpose');
  process.exit(1);
}
const server = http.createServer((req, res) => {
  const language = 'accept-language' in req.headers
    ? JSON.stringify(req.headers['accept-language']) : 'absent';
  console.log('request ' + req.method + ' ' + req.url + ' accept-language=' + language
    + ' user-agent=' + JSON.stringify(req.headers['user-agent'] ?? ''));
  req.resume();
  req.on('end', () => {
    if (req.url.endsWith('/page')) {
      res.setHeader('content-type', 'text/html');
      res.end('<title>stand-in</title><script src="probe.js"></script>');
    } else {
      res.setHeader('content-type', 'text/javascript');
      res.end('');
    }
  });
});
server.listen(Number(option('--http-port')), option('--http-address'), () => {
  console.error('stand-in listening, docroot ' + option('--docroot'));
});
process.on('SIGINT', () => {
  console.error('stand-in shutting down');
  server.close(() => process.exit(0));
});
`;

let standInDir;
let standInBinary;

before(() => {
  standInDir = fs.mkdtempSync(path.join(os.tmpdir(), 'harness-test-'));
  standInBinary = path.join(standInDir, 'stand-in-server.mjs');
  fs.writeFileSync(standInBinary, STAND_IN_SERVER, { mode: 0o755 });
});

after(() => {
  fs.rmSync(standInDir, { recursive: true, force: true });
});

describe('server process', () => {
  test('starts on a free port, captures its logs and stops on SIGINT', async () => {
    const server = await startServer({ binary: standInBinary, cwd: standInDir, docroot: '/srv/example' });
    try {
      assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+$/);
      const started = await server.waitForLog(/stand-in listening/);
      assert.equal(started, 'stand-in listening, docroot /srv/example');

      const response = await fetch(`${server.url}/ping`);
      assert.equal(response.status, 200);
      await server.waitForLog('request GET /ping');
    } finally {
      const exit = await server.stop();
      assert.deepEqual(exit, { code: 0, signal: null });
    }
    assert.ok(server.stderr.includes('stand-in shutting down'));
    await assert.rejects(server.waitForLog('never logged', 100), /server ended/);
  });

  test('reports the stderr of a server that exits before listening', async () => {
    await assert.rejects(
      startServer({ binary: standInBinary, cwd: standInDir, env: { STAND_IN_FAIL: '1' } }),
      /exited .*before listening[\s\S]*fatal: refusing to start on purpose/);
  });
});

describe('browser', () => {
  let browser;
  let server;

  before(async () => {
    browser = await launchBrowser();
    server = await startServer({ binary: standInBinary, cwd: standInDir });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('opens a page and reads its title', async () => {
    const page = await newPage(browser);
    try {
      await page.goto('data:text/html,<title>harness check</title><p>ok</p>');
      assert.equal(await page.title(), 'harness check');
    } finally {
      await page.context().close();
    }
  });

  // Every request of the page (navigation, script, fetch) must carry the
  // header exactly as asked, or none at all.
  const headerCases = [
    { name: 'no header by default', options: {}, language: 'absent' },
    { name: 'a header with qualities, verbatim', options: { acceptLanguage: 'it-IT, en;q=0.5' }, language: '"it-IT, en;q=0.5"' },
    { name: 'an empty header', options: { acceptLanguage: '' }, language: '""' },
    { name: 'locale as the header', options: { locale: 'en' }, language: '"en"' },
    { name: 'a user agent of our choice', options: { userAgent: 'Googlebot/2.1' }, language: 'absent', userAgent: '"Googlebot/2.1"' },
  ];

  for (const [index, { name, options, language, userAgent }] of headerCases.entries()) {
    test(`sends ${name}`, async () => {
      const page = await newPage(browser, options);
      const prefix = `/case-${index}/`;
      try {
        await page.goto(`${server.url}${prefix}page`);
        await page.evaluate(async () => { await fetch('xhr', { method: 'POST', body: 'x=1' }); });
        await server.waitForLog(`request POST ${prefix}xhr`);
      } finally {
        await page.context().close();
      }

      const requests = server.stdout.filter((line) => line.includes(` ${prefix}`));
      const paths = requests.map((line) => line.split(' ')[2]);
      for (const expected of ['page', 'probe.js', 'xhr']) {
        assert.ok(paths.includes(prefix + expected), `no request for ${expected} in:\n${requests.join('\n')}`);
      }
      for (const line of requests) {
        assert.ok(line.includes(` accept-language=${language} `), line);
        if (userAgent) assert.ok(line.endsWith(` user-agent=${userAgent}`), line);
      }
    });
  }

  test('refuses a context locale, which would rewrite the header', async () => {
    await assert.rejects(newPage(browser, { contextOptions: { locale: 'it' } }), /acceptLanguage/);
  });
});
