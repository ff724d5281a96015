// What a browser is told about our answers (no sniffing, no referrer, no
// framing by other sites, HTTPS only once seen over HTTPS), and the TLS the
// HTTPS listener speaks: TLS 1.2 only with forward secrecy and authenticated
// encryption, and a plain request on its port answered in clear.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import { after, before, describe, test } from 'node:test';

import { findFreePort, startServer } from '../e2e/harness.mjs';

const PAGE_HEADERS = {
  'x-content-type-options': 'nosniff',
  'referrer-policy': 'no-referrer',
  'content-security-policy': "frame-ancestors 'self'",
  'x-frame-options': 'SAMEORIGIN',
};

let certDir;
let certFile;
let keyFile;
let plain;
let secure;

function openssl(args) {
  execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

before(async () => {
  certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'issue6392-security-'));
  certFile = path.join(certDir, 'cert.pem');
  keyFile = path.join(certDir, 'key.pem');
  openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', keyFile, '-out', certFile]);

  plain = await startServer();
  const port = await findFreePort();
  secure = await startServer({ http: false, port, args: httpsArgs(port, keyFile) });
  secure.port = port;
});

after(async () => {
  await plain?.stop();
  await secure?.stop();
  fs.rmSync(certDir, { recursive: true, force: true });
});

function httpsArgs(port, key) {
  return ['--https-address', '127.0.0.1', '--https-port', String(port),
    '--ssl-certificate', certFile, '--ssl-private-key', key];
}

function fetchHeaders(client, options) {
  return new Promise((resolve, reject) => {
    client.get({ host: '127.0.0.1', agent: false, ...options }, (response) => {
      response.resume();
      response.on('end', () => resolve(response));
    }).on('error', reject);
  });
}

describe('headers of the pages', () => {
  // The bootstrap page (HTML) and an answer to a stale session (JSON).
  const paths = ['/', '/?wtd=0123456789abcdef&request=keepalive'];

  for (const pathname of paths) {
    test(`over HTTP: ${pathname}`, async () => {
      const response = await fetchHeaders(http, { port: plain.port, path: pathname });
      assert.equal(response.statusCode, 200);
      assert.match(response.headers['content-type'], /^(text\/html|application\/json)/);
      for (const [name, value] of Object.entries(PAGE_HEADERS)) {
        assert.equal(response.headers[name], value, name);
      }
      assert.equal(response.headers['strict-transport-security'], undefined);
    });

    test(`over HTTPS, with HSTS: ${pathname}`, async () => {
      const response = await fetchHeaders(https, {
        port: secure.port, path: pathname, ca: fs.readFileSync(certFile),
      });
      assert.equal(response.statusCode, 200);
      for (const [name, value] of Object.entries(PAGE_HEADERS)) {
        assert.equal(response.headers[name], value, name);
      }
      assert.equal(response.headers['strict-transport-security'], 'max-age=31536000');
    });
  }
});

describe('TLS', () => {
  function handshake(options) {
    return new Promise((resolve) => {
      const socket = tls.connect({
        host: '127.0.0.1', port: secure.port, ca: fs.readFileSync(certFile), ...options,
      });
      socket.once('secureConnect', () => {
        const result = { ok: true, protocol: socket.getProtocol(), cipher: socket.getCipher().name };
        socket.destroy();
        resolve(result);
      });
      socket.once('error', (error) => resolve({ ok: false, error: error.message }));
    });
  }

  const tls12 = (ciphers) => ({ minVersion: 'TLSv1.2', maxVersion: 'TLSv1.2', ciphers });
  const cases = [
    { name: 'RSA key exchange with CBC and SHA-1', options: tls12('AES128-SHA'), ok: false },
    { name: 'RSA key exchange with GCM', options: tls12('AES128-GCM-SHA256'), ok: false },
    { name: 'ECDHE with CBC', options: tls12('ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384'), ok: false },
    { name: 'ECDHE with GCM', options: tls12('ECDHE-RSA-AES128-GCM-SHA256'), ok: true },
    { name: 'ECDHE with ChaCha20-Poly1305', options: tls12('ECDHE-RSA-CHACHA20-POLY1305'), ok: true },
    { name: 'TLS 1.3', options: { minVersion: 'TLSv1.3' }, ok: true },
  ];
  for (const { name, options, ok } of cases) {
    test(`${ok ? 'accepts' : 'refuses'} ${name}`, async () => {
      const result = await handshake(options);
      assert.equal(result.ok, ok, JSON.stringify(result));
    });
  }

  test('plain HTTP on the HTTPS port gets a 400 in clear', async () => {
    const response = await new Promise((resolve, reject) => {
      http.get({ host: '127.0.0.1', port: secure.port, path: '/', agent: false }, (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => { body += chunk; });
        res.on('end', () => resolve({ status: res.statusCode, body }));
      }).on('error', reject);
    });
    assert.equal(response.status, 400);
    assert.match(response.body, /plain HTTP sent to the HTTPS port/);
    await secure.waitForLog(/\[info\] "wthttp: 127\.0\.0\.1: plain HTTP on the HTTPS port; answered 400"/);
    // And the port still speaks TLS.
    const again = await fetchHeaders(https, { port: secure.port, path: '/', ca: fs.readFileSync(certFile) });
    assert.equal(again.statusCode, 200);
  });
});
