// Static files from the document root and the limits on what a client may
// send. Requests that fetch() would normalise (dot segments, encoded
// separators, malformed request lines) go out byte for byte over a raw socket.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';

import { buildDir, startServer } from '../e2e/harness.mjs';

// Sends `request` as is and reads the answer until the server closes the
// connection (every request here asks for, or earns, Connection: close).
function rawRequest(port, request) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => socket.write(request));
    const chunks = [];
    socket.setTimeout(5_000, () => socket.destroy(new Error('no complete answer within 5 s')));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', reject);
    socket.on('close', () => {
      const raw = Buffer.concat(chunks);
      const headerEnd = raw.indexOf('\r\n\r\n');
      if (headerEnd < 0) {
        reject(new Error(`no HTTP answer: ${JSON.stringify(raw.toString('latin1'))}`));
        return;
      }
      const [statusLine, ...headerLines] = raw.subarray(0, headerEnd).toString('latin1').split('\r\n');
      const headers = {};
      for (const line of headerLines) {
        const colon = line.indexOf(':');
        headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      }
      resolve({
        status: Number(statusLine.split(' ')[1]),
        headers,
        body: raw.subarray(headerEnd + 4).toString('utf8'),
      });
    });
  });
}

const get = (target, extra = '') =>
  `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n${extra}Connection: close\r\n\r\n`;

// GET with node:http, which neither decodes the body nor sends headers of its own choosing.
function getBytes(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}

async function bootstrapAndScript(url) {
  const page = await (await fetch(`${url}/`)).text();
  const token = /"session":"([0-9a-f]+)"/.exec(page)[1];
  const script = await (await fetch(`${url}/?wtd=${token}&request=script`)).json();
  return { sessionId: script.session, script };
}

// The toolkit's jQuery resource is answered exactly like a file of the
// document root: the same validators, conditional requests and gzip.
const servedLikeFiles = [
  { what: 'a file of the document root', target: '/Resources/init.js',
    file: path.join(buildDir(), 'docroot', 'Resources', 'init.js') },
  { what: "the toolkit's jQuery resource", target: '/?request=resource&resource=jquery',
    file: '/usr/share/javascript/jquery/jquery.min.js' },
];

for (const { what, target, file } of servedLikeFiles) {
  describe(`static files: ${what}`, () => {
    let server;
    let content;

    before(async () => {
      server = await startServer();
      content = fs.readFileSync(file);
    });

    after(() => server?.stop());

    test('is served whole, as JavaScript, with an ETag', async () => {
      const { status, headers, body } = await getBytes(`${server.url}${target}`);
      assert.equal(status, 200);
      assert.match(headers['content-type'], /^(application|text)\/javascript\b/);
      assert.ok(headers.etag, 'no ETag');
      assert.equal(headers['content-encoding'], undefined);
      assert.deepEqual(body, content);
    });

    test('If-None-Match with the current ETag answers 304 with no body; another ETag gets it', async () => {
      const { headers: { etag } } = await getBytes(`${server.url}${target}`);
      const notModified = await getBytes(`${server.url}${target}`, { 'If-None-Match': etag });
      assert.equal(notModified.status, 304);
      assert.equal(notModified.body.length, 0);
      assert.equal(notModified.headers.etag, etag);

      const stale = await getBytes(`${server.url}${target}`, { 'If-None-Match': '"not-the-etag"' });
      assert.equal(stale.status, 200);
      assert.deepEqual(stale.body, content);
    });

    test('Accept-Encoding: gzip gets a gzip body that inflates to it, with its own ETag', async () => {
      const plain = await getBytes(`${server.url}${target}`);
      const { status, headers, body } = await getBytes(`${server.url}${target}`,
        { 'Accept-Encoding': 'gzip' });
      assert.equal(status, 200);
      assert.equal(headers['content-encoding'], 'gzip');
      assert.match(headers.vary ?? '', /accept-encoding/i);
      assert.notEqual(headers.etag, plain.headers.etag);
      assert.deepEqual(zlib.gunzipSync(body), content);
      const notModified = await getBytes(`${server.url}${target}`,
        { 'Accept-Encoding': 'gzip', 'If-None-Match': headers.etag });
      assert.equal(notModified.status, 304);
    });
  });
}

describe('paths that lead out of the document root', () => {
  const SECRET = 'outside-the-docroot-7f3a9c';
  let tempRoot;
  let server;

  // tempRoot/CMakeLists.txt and tempRoot/site/CMakeLists.txt hold the secret;
  // the document root is tempRoot/site/docroot, so one or two ".." reach it.
  before(async () => {
    tempRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'issue6392-escape-'));
    const docroot = path.join(tempRoot, 'site', 'docroot');
    fs.mkdirSync(path.join(docroot, 'Resources'), { recursive: true });
    fs.writeFileSync(path.join(tempRoot, 'CMakeLists.txt'), `${SECRET}\n`);
    fs.writeFileSync(path.join(tempRoot, 'site', 'CMakeLists.txt'), `${SECRET}\n`);
    fs.writeFileSync(path.join(docroot, 'Resources', 'inside.txt'), 'inside\n');
    fs.symlinkSync(path.join(tempRoot, 'CMakeLists.txt'), path.join(docroot, 'Resources', 'link.txt'));
    fs.symlinkSync('../CMakeLists.txt', path.join(docroot, 'relative-link.txt'));
    fs.symlinkSync(tempRoot, path.join(docroot, 'outside'));
    fs.symlinkSync('inside.txt', path.join(docroot, 'Resources', 'inside-link.txt'));
    server = await startServer({ docroot });
  });

  after(async () => {
    await server?.stop();
    fs.rmSync(tempRoot, { recursive: true, force: true });
  });

  // The full tables of escapes are the request target and static file tests';
  // here one of each kind goes through the binary: a dot segment and a link.
  const escapes = [
    '/../CMakeLists.txt',
    '/Resources/link.txt',
  ];

  for (const target of escapes) {
    test(`GET ${target} does not give the outside file`, async () => {
      const { status, body } = await rawRequest(server.port, get(target));
      assert.ok(!body.includes(SECRET), `${target} answered ${status} with the outside file`);
      // A refusal, or the application's page for a path that names no file.
      const refusal = [400, 403, 404].includes(status);
      assert.ok(refusal || (status === 200 && body.includes('Wt.boot(')), `${target} answered ${status}`);
    });
  }

  test('files inside, also through a symlink that stays inside, are served', async () => {
    for (const target of ['/Resources/inside.txt', '/Resources/inside-link.txt']) {
      const { status, body } = await rawRequest(server.port, get(target));
      assert.equal(status, 200, target);
      assert.equal(body, 'inside\n', target);
    }
  });
});

describe('request limits and malformed requests', () => {
  const MAX_REQUEST_SIZE = 1024;
  let server;

  before(async () => {
    server = await startServer({
      configXml: `<server><application-settings location="*">
        <max-request-size>${MAX_REQUEST_SIZE / 1024}</max-request-size>
      </application-settings></server>`,
    });
  });

  after(() => server?.stop());

  const post = (target, headers, body) =>
    `POST ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n${headers}Connection: close\r\n\r\n${body}`;
  const sized = (length) => post('/?wtd=none&request=update',
    `Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${length}\r\n`, 'a'.repeat(length));

  // The full table of refused input is the server tests'; here the limit
  // read from wt_config.xml, and one malformed request.
  const refused = [
    { name: 'a body one byte over max-request-size', request: sized(MAX_REQUEST_SIZE + 1), status: 413 },
    { name: 'a garbage request line', request: 'GARBAGE\r\n\r\n', status: 400 },
  ];

  for (const { name, request, status } of refused) {
    test(`${name} -> ${status}`, async () => {
      const answer = await rawRequest(server.port, request);
      assert.equal(answer.status, status);
    });
  }

  test('a body exactly max-request-size long is accepted', async () => {
    const answer = await rawRequest(server.port, sized(MAX_REQUEST_SIZE));
    assert.equal(answer.status, 200);
    assert.deepEqual(JSON.parse(answer.body), { restart: true });
  });

  test('after refused requests the server goes on serving new and existing sessions', async () => {
    const { sessionId, script } = await bootstrapAndScript(server.url);
    const comboId = /<select id="(w\d+)"/.exec(script.html)[1];

    await rawRequest(server.port, sized(4 * MAX_REQUEST_SIZE));
    await rawRequest(server.port, 'GARBAGE\r\n\r\n');

    const update = await fetch(`${server.url}/?wtd=${sessionId}&request=update`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: `page=${script.page}&seq=1&v.${comboId}=1&e=${comboId}.change`,
    });
    assert.equal(update.status, 200);
    assert.match((await update.json()).js, /m_init\(\);/);

    const fresh = await fetch(`${server.url}/`);
    assert.equal(fresh.status, 200);
    assert.match(await fresh.text(), /Wt\.boot\(/);
  });
});
