// Clients that try to take the server down or learn what they should not,
// on loopback and bounded in count and time: connection floods that hold
// connections open with slow headers or idle between requests, requests
// whose framing is ambiguous, and answers that would tell a refused file
// from a missing one.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { appBinary, buildDir, startServer } from '../e2e/harness.mjs';

const STATIC = '/Resources/init.js';

// One exchange on a fresh connection: the raw bytes the server sent, until
// it closed the connection or went quiet for `quietMs`.
function rawExchange(port, bytes, { quietMs = 1_000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    const chunks = [];
    let closed = false;
    const finish = () => {
      socket.destroy();
      resolve({ text: Buffer.concat(chunks).toString('latin1'), closed });
    };
    socket.setTimeout(quietMs, finish);
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => { closed = true; finish(); });
    socket.on('error', (error) => (chunks.length ? finish() : reject(error)));
    socket.write(bytes);
  });
}

function statusOf(text) {
  return Number(/^HTTP\/1\.1 (\d{3}) /.exec(text)?.[1]);
}

// A GET on a connection of its own, as a normal client makes it.
function fetchOnce(port, target) {
  return new Promise((resolve) => {
    const request = http.get({ host: '127.0.0.1', port, path: target, agent: false, timeout: 5_000 }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    });
    request.on('timeout', () => request.destroy(new Error('timed out')));
    request.on('error', (error) => resolve(error.code ?? error.message));
  });
}

// Opens `count` connections, `perBatch` at a time; each says `bytes` (a slow
// header when incomplete) and, when `awaitResponse`, waits for the answer and
// then sits idle. Sockets the server closes are simply dropped.
async function flood(port, count, { bytes, awaitResponse = false, perBatch = 50 }) {
  const sockets = [];
  for (let opened = 0; opened < count; opened += perBatch) {
    const batch = [];
    for (let i = opened; i < Math.min(count, opened + perBatch); i++) {
      batch.push(new Promise((resolve) => {
        const socket = net.connect({ host: '127.0.0.1', port });
        sockets.push(socket);
        socket.on('error', () => resolve());
        socket.on('close', () => resolve());
        socket.setTimeout(3_000, () => resolve());
        socket.on('connect', () => {
          socket.write(bytes);
          if (!awaitResponse) resolve();
        });
        socket.once('data', () => resolve());
      }));
    }
    await Promise.all(batch);
  }
  return { sockets, close: () => sockets.forEach((socket) => socket.destroy()) };
}

// A normal client's fetches while the flood goes on: every one is served.
async function assertServedDuring(server, floodMore) {
  const statuses = [];
  for (let i = 0; i < 10; i++) {
    const more = floodMore();
    statuses.push(await fetchOnce(server.port, STATIC));
    (await more).close();
  }
  assert.deepEqual(statuses, Array(10).fill(200));
}

function assertQuietLog(server, startedAt) {
  const lines = server.stderr;
  assert.ok(!lines.some((line) => /Too many open files/.test(line)), lines.join('\n'));
  const limitLines = lines.filter((line) => line.includes('wthttp: at the limit of'));
  assert.ok(limitLines.length >= 1, 'the limit was never reached');
  const seconds = (Date.now() - startedAt) / 1000;
  assert.ok(limitLines.length <= Math.ceil(seconds) + 1,
    `${limitLines.length} limit lines in ${seconds} s:\n${limitLines.join('\n')}`);
}

const SLOW_HEADER = `GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: `;
const KEEP_ALIVE = `GET ${STATIC} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`;

describe('connection floods against a configured limit', () => {
  const LIMIT = 150;
  let server;
  let startedAt;

  before(async () => {
    server = await startServer({
      configXml: `<server><application-settings location="*">
        <max-connections>${LIMIT}</max-connections>
      </application-settings></server>`,
    });
    startedAt = Date.now();
  });

  after(() => server?.stop());

  test('slow headers: a normal client is served while they keep coming', async () => {
    const held = await flood(server.port, 2 * LIMIT, { bytes: SLOW_HEADER });
    try {
      await assertServedDuring(server, () => flood(server.port, 30, { bytes: SLOW_HEADER }));
    } finally {
      held.close();
    }
  });

  test('idle keep-alive connections: a normal client is served while they keep coming', async () => {
    const held = await flood(server.port, 2 * LIMIT, { bytes: KEEP_ALIVE, awaitResponse: true });
    try {
      await assertServedDuring(server, () => flood(server.port, 30, { bytes: KEEP_ALIVE, awaitResponse: true }));
    } finally {
      held.close();
    }
    assertQuietLog(server, startedAt);
  });
});

describe('connection floods against a low descriptor limit', () => {
  const DESCRIPTORS = 256;  // the default limit is then 192 connections
  let server;
  let wrapper;
  let startedAt;

  before(async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'issue6392-ulimit-'));
    wrapper = path.join(dir, 'server.sh');
    fs.writeFileSync(wrapper, `#!/bin/sh\nulimit -n ${DESCRIPTORS}\nexec "${appBinary()}" "$@"\n`, { mode: 0o755 });
    server = await startServer({ binary: wrapper });
    startedAt = Date.now();
  });

  after(async () => {
    await server?.stop();
    if (wrapper) fs.rmSync(path.dirname(wrapper), { recursive: true, force: true });
  });

  test('more idle and slow connections than descriptors: no accept errors, a normal client is served', async () => {
    const idle = await flood(server.port, DESCRIPTORS, { bytes: KEEP_ALIVE, awaitResponse: true });
    const slow = await flood(server.port, DESCRIPTORS, { bytes: SLOW_HEADER });
    try {
      await assertServedDuring(server, () => flood(server.port, 30, { bytes: SLOW_HEADER }));
    } finally {
      idle.close();
      slow.close();
    }
    assertQuietLog(server, startedAt);
  });
});

describe('framing, methods and refusals', () => {
  let server;
  let docroot;

  before(async () => {
    // A document root with a symlink that leads out of it.
    docroot = fs.mkdtempSync(path.join(os.tmpdir(), 'issue6392-docroot-'));
    fs.cpSync(path.join(buildDir(), 'docroot', 'Resources'), path.join(docroot, 'Resources'), { recursive: true });
    fs.writeFileSync(path.join(path.dirname(docroot), `${path.basename(docroot)}-secret.txt`), 'secret');
    fs.symlinkSync(`../../${path.basename(docroot)}-secret.txt`, path.join(docroot, 'Resources', 'linked.js'));
    server = await startServer({ docroot });
  });

  after(async () => {
    await server?.stop();
    fs.rmSync(docroot, { recursive: true, force: true });
    fs.rmSync(`${docroot}-secret.txt`, { force: true });
  });

  const refusals = [
    ['a Transfer-Encoding not ending in chunked, hiding a second request',
      'POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\nGET /?smuggled HTTP/1.1\r\nHost: a\r\n\r\n'],
    ['HTTP/1.1 without Host', 'GET / HTTP/1.1\r\n\r\n'],
    ['two Host headers', 'GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n'],
  ];
  for (const [name, bytes] of refusals) {
    test(`${name}: 400, and the connection closed`, async () => {
      const mark = server.stdout.length;
      const reply = await rawExchange(server.port, bytes);
      assert.equal(statusOf(reply.text), 400, reply.text);
      assert.ok(reply.closed, 'the connection stayed open');
      assert.equal(reply.text.match(/HTTP\/1\.1 /g).length, 1, reply.text);
      await sleep(1_200);  // the access log is written at most a second late
      assert.ok(!server.stdout.slice(mark).some((line) => line.includes('smuggled')), server.stdout.join('\n'));
    });
  }

  test('an empty line before the request line is ignored', async () => {
    const reply = await rawExchange(server.port, `\r\nGET ${STATIC} HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n`);
    assert.equal(statusOf(reply.text), 200, reply.text);
  });

  test('405 answers say which methods are allowed', async () => {
    const put = await fetch(`${server.url}/`, { method: 'PUT', body: 'x' });
    assert.equal(put.status, 405);
    assert.equal(put.headers.get('allow'), 'GET, HEAD, POST');

    const page = await (await fetch(`${server.url}/`)).text();
    const session = /Wt\.boot\(\{"session":"([0-9a-f]+)"/.exec(page)?.[1];
    assert.ok(session, page);
    const update = await fetch(`${server.url}/?wtd=${session}&request=update`);
    assert.equal(update.status, 405);
    assert.equal(update.headers.get('allow'), 'POST');
  });

  test('a file outside the document root and a missing one get the same 404, byte for byte', async () => {
    const ask = async (target) => {
      const reply = await rawExchange(server.port,
        `GET ${target} HTTP/1.1\r\nHost: a\r\nSec-Fetch-Dest: script\r\nConnection: close\r\n\r\n`);
      return reply.text.replace(/\r\nDate: [^\r]*/, '');
    };
    const refused = await ask('/Resources/linked.js');
    await server.waitForLog(/\[secure\] "wthttp: .*refused \/Resources\/linked\.js: it resolves outside the document root/);
    const missing = await ask('/Resources/missing.js');
    assert.equal(statusOf(refused), 404, refused);
    assert.equal(refused, missing);
    assert.ok(!refused.includes('secret'));
  });

  test('the session id is kept out of the access log however its name is spelled', async () => {
    const page = await (await fetch(`${server.url}/`)).text();
    const token = /Wt\.boot\(\{"session":"([0-9a-f]+)"/.exec(page)?.[1];
    assert.ok(token, page);
    // The session exists from the application script on.
    const script = await (await fetch(`${server.url}/?wtd=${token}&request=script`)).json();
    const session = script.session;
    assert.ok(session, JSON.stringify(script));
    for (const name of ['wtd', 'wt%64', '%77%74%64']) {
      const reply = await fetch(`${server.url}/?${name}=${session}&request=keepalive`, { method: 'POST', body: '' });
      assert.deepEqual(await reply.json(), {}, name);  // the server took it as the session id
    }
    await server.stop();
    assert.ok(server.stdout.some((line) => line.includes('request=keepalive')), 'no access log');
    assert.deepEqual(server.stdout.filter((line) => line.includes(session) || line.includes(token)), []);
  });
});
