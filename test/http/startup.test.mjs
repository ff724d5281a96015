// Start-up of the real server binary: the ways it refuses to start (each a
// single fatal line and exit status 1, never 0, so that a supervisor sees the
// failure), and serving over HTTPS only.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { findFreePort, startServer } from '../e2e/harness.mjs';

// `[2026-Dec-14 14:49:40.083] 30934 [-] [info] "message"`
const LOG_LINE = /^\[\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \d+ \[(?:-|\/ [0-9a-f]{12})\] \[(\w+)\] "(.*)"$/;

function parseLogLine(line) {
  const match = LOG_LINE.exec(line);
  assert.ok(match, `not a log line: ${JSON.stringify(line)}`);
  return { type: match[1], message: match[2] };
}

// Runs the server until it gives up and returns what it said.
async function runUntilExit(options) {
  const server = await startServer({ waitReady: false, ...options });
  let timer;
  const ended = await Promise.race([
    server.exited,
    new Promise((resolve) => { timer = setTimeout(resolve, 10_000, null); }),
  ]).finally(() => clearTimeout(timer));
  if (!ended) {
    await server.stop('SIGKILL');
    assert.fail(`server kept running; stderr:\n${server.stderr.join('\n')}`);
  }
  return { ...ended, stdout: server.stdout, stderr: server.stderr.filter((line) => line !== '') };
}

// Only the fatal line: whatever the failure, nothing else is logged and it is
// logged as [info], the way the run function reports every start-up failure.
function assertSingleFatalLine(stderr, expectedReason) {
  assert.equal(stderr.length, 1, `expected one line on stderr, got:\n${stderr.join('\n')}`);
  const { type, message } = parseLogLine(stderr[0]);
  assert.equal(type, 'info');
  assert.ok(message.startsWith('WServer/wthttp: fatal: '), message);
  const reason = message.slice('WServer/wthttp: fatal: '.length);
  if (typeof expectedReason === 'string') assert.equal(reason, expectedReason);
  else assert.match(reason, expectedReason);
}

describe('start-up failures', () => {
  let occupier;
  let occupiedPort;

  before(async () => {
    occupier = net.createServer();
    occupier.listen(0, '127.0.0.1');
    await once(occupier, 'listening');
    occupiedPort = occupier.address().port;
  });

  after(() => occupier.close());

  const cases = [
    {
      name: '--help prints the options on stdout and an empty fatal reason',
      options: () => ({ args: ['--help'] }),
      reason: '',
      check: ({ stdout }) => {
        const help = stdout.join('\n');
        for (const option of ['--docroot', '--http-address', '--http-port', '--https-port',
          '--ssl-certificate', '--config', '--help']) {
          assert.ok(help.includes(option), `help text lacks ${option}:\n${help}`);
        }
      },
    },
    {
      name: 'no options at all',
      options: () => ({ docroot: null, http: false }),
      reason: /\S/,
    },
    {
      name: 'an unknown option',
      options: () => ({ args: ['--no-such-option'] }),
      reason: /no-such-option/,
    },
    {
      name: 'a port somebody else listens on',
      options: () => ({ port: occupiedPort }),
      reason: /^Error \(asio\): .*Address already in use/,
    },
    {
      name: 'a document root that does not exist',
      options: () => ({ docroot: path.join(os.tmpdir(), `no-such-docroot-${process.pid}`) }),
      reason: /no-such-docroot/,
    },
  ];

  for (const { name, options, reason, check } of cases) {
    test(name, async () => {
      const result = await runUntilExit(options());
      assert.deepEqual({ code: result.code, signal: result.signal }, { code: 1, signal: null });
      assertSingleFatalLine(result.stderr, reason);
      check?.(result);
    });
  }
});

describe('HTTPS', () => {
  let certDir;
  let certFile;
  let keyFile;

  before(() => {
    certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'issue6392-tls-'));
    certFile = path.join(certDir, 'cert.pem');
    keyFile = path.join(certDir, 'key.pem');
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
      '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
      '-keyout', keyFile, '-out', certFile,
    ], { stdio: ['ignore', 'ignore', 'pipe'] });
  });

  after(() => fs.rmSync(certDir, { recursive: true, force: true }));

  function httpsOptions(port, key) {
    return [
      '--https-address', '127.0.0.1', '--https-port', String(port),
      '--ssl-certificate', certFile, '--ssl-private-key', key,
    ];
  }

  test('serves the bootstrap page over TLS, with no HTTP listener', async () => {
    const port = await findFreePort();
    const server = await startServer({ http: false, port, args: httpsOptions(port, keyFile) });
    try {
      const ca = fs.readFileSync(certFile);
      const { status, body } = await new Promise((resolve, reject) => {
        https.get({ host: '127.0.0.1', port, path: '/', ca }, (res) => {
          let text = '';
          res.setEncoding('utf8');
          res.on('data', (chunk) => { text += chunk; });
          res.on('end', () => resolve({ status: res.statusCode, body: text }));
        }).on('error', reject);
      });
      assert.equal(status, 200);
      assert.match(body, /<script>Wt\.boot\(\{"session":"[0-9a-f]+"/);
      await server.waitForLog(`started server: https://127.0.0.1:${port}`);
    } finally {
      const { code } = await server.stop();
      assert.equal(code, 0);
    }
  });

  test('a private key file that does not exist stops the start-up', async () => {
    const port = await findFreePort();
    const missingKey = path.join(certDir, 'missing-key.pem');
    const result = await runUntilExit({ http: false, port, args: httpsOptions(port, missingKey) });
    assert.deepEqual({ code: result.code, signal: result.signal }, { code: 1, signal: null });
    assertSingleFatalLine(result.stderr, /missing-key\.pem/);
  });

  test('an encrypted private key stops the start-up instead of asking for its pass-phrase', async () => {
    const port = await findFreePort();
    const encryptedKey = path.join(certDir, 'encrypted-key.pem');
    execFileSync('openssl', ['pkey', '-in', keyFile, '-aes256', '-passout', 'pass:secret',
      '-out', encryptedKey], { stdio: ['ignore', 'ignore', 'pipe'] });
    const result = await runUntilExit({ http: false, port, args: httpsOptions(port, encryptedKey) });
    assert.deepEqual({ code: result.code, signal: result.signal }, { code: 1, signal: null });
    assertSingleFatalLine(result.stderr,
      /^wthttp: cannot load the SSL private key .*encrypted-key\.pem: it is encrypted, and the server asks for no pass-phrase/);
  });
});
