// The server as an operator runs it: its access log on a pipe whose reader
// goes away or stops reading, on a full device, and under nohup. Whatever the
// access log's reader does, requests are answered and a stop request ends the
// server within seconds.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import http from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { afterEach, describe, test } from 'node:test';

import { startServer } from '../e2e/harness.mjs';

const REQUEST_TIMEOUT_MS = 5_000;
const SHUTDOWN_LINES = [
  'WServer/wthttp: shutdown (signal = 0)',
  'WServer/wthttp: shutdown: stopping sessions.',
  'WServer/wthttp: Shutdown: stopping web server.',
];

const cleanups = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()();
});

function get(url) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, { agent: false }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    });
    request.setTimeout(REQUEST_TIMEOUT_MS, () => request.destroy(new Error(`no answer to ${url}`)));
    request.on('error', reject);
  });
}

// A process that reads (or not) the server's standard output.
async function startReader(command, args) {
  const reader = spawn(command, args, { stdio: ['pipe', 'ignore', 'ignore'] });
  await once(reader, 'spawn');
  cleanups.push(async () => {
    if (reader.exitCode === null && reader.signalCode === null) {
      reader.kill('SIGKILL');
      await once(reader, 'close');
    }
  });
  return reader;
}

async function start(options) {
  const server = await startServer(options);
  cleanups.push(() => server.stop('SIGKILL'));
  return server;
}

// The server's stdout is now the reader's alone: our copy of the pipe goes.
async function startServerInto(reader, options = {}) {
  const server = await start({ stdout: reader.stdin, ...options });
  reader.stdin.destroy();
  return server;
}

const lines = (server, pattern) => server.stderr.filter((line) => pattern.test(line));

// Stops the server with SIGTERM; it must end by itself, cleanly and soon.
async function assertStopsSoon(server, withinMs) {
  const started = performance.now();
  const exit = await server.stop('SIGTERM', { timeoutMs: 15_000 });
  const took = performance.now() - started;
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null },
    `stderr:\n${server.stderr.join('\n')}`);
  assert.ok(took < withinMs, `stopping took ${Math.round(took)} ms`);
}

// About 1.6 MB of access log: more than a pipe and the server's buffer hold.
async function flood(server, count = 200) {
  const pad = 'x'.repeat(8000);
  for (let i = 0; i < count; i += 1) {
    assert.equal(await get(`${server.url}/Resources/init.js?pad=${pad}&i=${i}`), 200, `request ${i}`);
  }
}

describe('the access log on standard output', () => {
  test('a reader that exits (| head -c 100) neither ends the server nor floods the log', async () => {
    const reader = await startReader('head', ['-c', '100']);
    const server = await startServerInto(reader);
    for (let i = 0; i < 20 && reader.exitCode === null; i += 1) {
      assert.equal(await get(`${server.url}/Resources/init.js`), 200);
      await sleep(100);
    }
    assert.notEqual(reader.exitCode, null, 'head never exited');
    for (let i = 0; i < 5; i += 1) assert.equal(await get(`${server.url}/Resources/init.js`), 200);
    await server.waitForLog(
      /\[error\] "wthttp: cannot write the access log \(standard output\): Broken pipe; /);
    for (let i = 0; i < 5; i += 1) assert.equal(await get(`${server.url}/`), 200);
    await sleep(200);
    assert.equal(lines(server, /cannot write the access log/).length, 1, server.stderr.join('\n'));
    await assertStopsSoon(server, 5_000);
  });

  test('a reader that reads nothing (| sleep 600) blocks no request and no shutdown', async () => {
    const reader = await startReader('sleep', ['600']);
    const server = await startServerInto(reader);
    await flood(server);
    await assertStopsSoon(server, 6_000);
    assert.equal(lines(server, /stopped with \d+ lines of the access log \(standard output\) not written: it took nothing/).length, 1,
      server.stderr.join('\n'));
  });

  test('a reader that pauses: lines beyond the buffer are dropped, counted when it reads again', async () => {
    const server = await start();
    server.proc.stdout.pause();
    await flood(server);
    assert.deepEqual(lines(server, /access log/), []);
    server.proc.stdout.resume();
    const said = await server.waitForLog(/took none/);
    assert.match(said, /\[warning\] "wthttp: the access log \(standard output\) takes lines again; \d+ lines were dropped while it took none"/);
    // What it took was whole lines, and new ones come through.
    assert.equal(await get(`${server.url}/Resources/init.js?after=pause`), 200);
    await server.waitForLog('GET /Resources/init.js?after=pause HTTP/1.1');
    for (const line of server.stdout) assert.match(line, /^127\.0\.0\.1 - - \[[^\]]+\] "GET [^"]+" \d{3} (\d+|-)$/);
    await assertStopsSoon(server, 5_000);
  });
});

test('an access log on a full device is reported once, and serving goes on', async () => {
  const server = await start({ args: ['--accesslog', '/dev/full'] });
  for (let i = 0; i < 3; i += 1) assert.equal(await get(`${server.url}/Resources/init.js`), 200);
  await server.waitForLog(
    /\[error\] "wthttp: cannot write the access log \(\/dev\/full\): No space left on device; /);
  for (let i = 0; i < 3; i += 1) assert.equal(await get(`${server.url}/`), 200);
  await sleep(200);
  assert.equal(lines(server, /cannot write the access log/).length, 1, server.stderr.join('\n'));
  await assertStopsSoon(server, 5_000);
  assert.equal(lines(server, /stopped with \d+ lines of the access log \(\/dev\/full\) not written: No space left on device/).length, 1);
});

describe('signals', () => {
  // A script's background job starts with SIGINT and SIGQUIT ignored.
  const backgroundJob = ['sh', '-c', 'trap "" INT QUIT; exec "$0" "$@"'];
  const cases = [
    { signal: 'SIGINT' },
    { signal: 'SIGTERM' },
    { signal: 'SIGQUIT' },
    { signal: 'SIGHUP' },
    { signal: 'SIGINT', launcher: backgroundJob },
    { signal: 'SIGQUIT', launcher: backgroundJob },
    { signal: 'SIGTERM', launcher: ['nohup'] },
  ];
  for (const { signal, launcher = [] } of cases) {
    const how = launcher.length ? ` (started by ${launcher[0] === 'sh' ? 'a script in the background' : launcher[0]})` : '';
    test(`${signal} stops the server with the shutdown lines${how}`, async () => {
      const server = await start({ launcher });
      assert.equal(await get(`${server.url}/`), 200);
      const exit = await server.stop(signal, { timeoutMs: 10_000 });
      assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
      const messages = server.stderr.map((line) => /"(.*)"$/.exec(line)?.[1]);
      const first = messages.indexOf(SHUTDOWN_LINES[0]);
      assert.ok(first >= 0, server.stderr.join('\n'));
      assert.deepEqual(messages.slice(first, first + 3), SHUTDOWN_LINES);
    });
  }

  test('under nohup, SIGHUP stays ignored', async () => {
    const server = await start({ launcher: ['nohup'] });
    server.proc.kill('SIGHUP');
    await sleep(500);
    assert.equal(await get(`${server.url}/`), 200);
    assert.deepEqual(lines(server, /shutdown/), []);
    assert.equal(server.proc.exitCode, null);
    await assertStopsSoon(server, 5_000);
  });
});
