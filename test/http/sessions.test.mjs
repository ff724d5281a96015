// Sessions as the client script drives them, spoken over plain HTTP: the
// error page when the application cannot be created, forged and stale
// updates, shutdown on a signal, the session timeout, reloading with the
// session cookie, and the plain page for robots and js=no.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { buildDir, startServer } from '../e2e/harness.mjs';

const TITLE = 'Issue 6392 - Wt 3.2.1';

// One browser session, spoken to the way client/wt.js does.
class Client {
  constructor(server, headers = {}) {
    this.server = server;
    this.headers = headers;
    this.sessionId = null;
    this.page = null;
    this.seq = 0;
    this.tag = null;
  }

  async request(target, { method = 'GET', body, headers = {} } = {}) {
    const response = await fetch(`${this.server.url}${target}`, {
      method,
      body,
      headers: {
        ...this.headers,
        ...(body !== undefined ? { 'Content-Type': 'application/x-www-form-urlencoded' } : {}),
        ...headers,
      },
      redirect: 'manual',
    });
    return {
      status: response.status,
      headers: response.headers,
      contentType: response.headers.get('content-type') ?? '',
      text: await response.text(),
    };
  }

  // GET "/": the bootstrap page, whose token names a new session (or the
  // cookie's); the token begins with the session's id.
  async bootstrap(headers = {}) {
    const reply = await this.request('/', { headers });
    assert.equal(reply.status, 200);
    const token = /Wt\.boot\(\{"session":"([0-9a-f]+)"/.exec(reply.text)?.[1];
    assert.ok(token, `no Wt.boot in the bootstrap page:\n${reply.text}`);
    this.token = token;
    return reply;
  }

  // GET the application script, with the bootstrap's token once, then with
  // the session id; a new session's log tag, and on success the page and its
  // widgets, are remembered.
  async loadScript() {
    const mark = this.server.mark();
    const token = this.token;
    this.token = null;
    const reply = await this.request(`/?wtd=${token ?? this.sessionId}&request=script`);
    if (token && token.slice(0, 32) !== this.sessionId) {
      this.sessionId = token.slice(0, 32);
      if (reply.status === 200 || reply.status === 500)
        this.tag = sessionTag(await this.server.waitForLog('Wt: session created', { since: mark }));
    }
    if (reply.status === 200 && reply.contentType.startsWith('application/json')) {
      reply.json = JSON.parse(reply.text);
      if (reply.json.session !== undefined) assert.equal(reply.json.session, this.sessionId);
      if (reply.json.page !== undefined) {
        this.page = reply.json.page;
        this.seq = 0;
        this.comboId = /<select id="(w\d+)"/.exec(reply.json.html)[1];
        this.passwordId = /<input id="(w\d+)" type="password"/.exec(reply.json.html)[1];
      }
    }
    return reply;
  }

  async open() {
    await this.bootstrap();
    const reply = await this.loadScript();
    assert.equal(reply.status, 200, reply.text);
    return reply;
  }

  // POSTs an update; fields left out are filled in as the client script would.
  async update({ page = this.page, seq = this.seq + 1, values = {}, events = [], sessionId = this.sessionId } = {}) {
    this.seq = Math.max(this.seq, seq);
    const fields = [['page', page], ['seq', seq]];
    for (const [id, value] of Object.entries(values)) fields.push([`v.${id}`, value]);
    for (const event of events) fields.push(['e', event]);
    const body = fields.map(([name, value]) =>
      `${encodeURIComponent(name)}=${encodeURIComponent(value)}`).join('&');
    const reply = await this.request(`/?wtd=${sessionId}&request=update`, { method: 'POST', body });
    if (reply.contentType.startsWith('application/json')) reply.json = JSON.parse(reply.text);
    return reply;
  }

  // The user picks a language by its position ("0" it, "1" en) and has typed `password`.
  chooseLanguage(position, { password = '', ...rest } = {}) {
    return this.update({
      values: { [this.comboId]: position, [this.passwordId]: password },
      events: [`${this.comboId}.change`],
      ...rest,
    });
  }

  keepAlive() {
    return this.request(`/?wtd=${this.sessionId}&request=keepalive`, { method: 'POST', body: '' });
  }
}

function sessionTag(line) {
  const tag = / \[\/ ([0-9a-f]{12})\] \[/.exec(line)?.[1];
  assert.ok(tag, `no session tag in ${JSON.stringify(line)}`);
  return tag;
}

// The value of the selected option of the first select in `html`.
function selectedLanguage(html) {
  return /<option value="(\d+)" selected>/.exec(html)?.[1];
}

// An update the application answered by refreshing its template.
function assertRefreshed(reply) {
  assert.equal(reply.status, 200, reply.text);
  assert.match(reply.json.js, /m_init\(\);/);
}

describe('the error page when the application cannot be created', () => {
  let server;
  let bystander;

  before(async () => {
    server = await startServer({ binary: path.join(buildDir(), 'test', 'throwing_app') });
    // Opened before the failures, used after them.
    bystander = new Client(server);
    await bystander.open();
  });

  after(() => server?.stop());

  const failures = [
    {
      acceptLanguage: 'throw-std',
      pageText: '&lt;b&gt;boom&lt;/b&gt; &amp; &quot;quoted&quot;',
      rawText: '<b>boom</b>',
      logLine: '[error] "Wt: fatal error: <b>boom</b> & \\"quoted\\""',
    },
    {
      acceptLanguage: 'throw-other',
      pageText: 'Unknown exception',
      logLine: '[error] "Wt: fatal error: caught unknown exception."',
    },
  ];

  for (const { acceptLanguage, pageText, rawText, logLine } of failures) {
    test(`Accept-Language "${acceptLanguage}": 500 with the escaped message, logged, the session ended`, async () => {
      const client = new Client(server, { 'Accept-Language': acceptLanguage });
      await client.bootstrap();
      const reply = await client.loadScript();

      assert.equal(reply.status, 500);
      assert.match(reply.contentType, /^text\/html\b/);
      assert.match(reply.text, /<title>Error occurred\.<\/title>/);
      assert.match(reply.text, /<h2>Error occurred\.<\/h2>/);
      assert.ok(reply.text.includes(pageText), reply.text);
      if (rawText) assert.ok(!reply.text.includes(rawText), `unescaped message in:\n${reply.text}`);

      const line = await server.waitForLog(logLine);
      assert.equal(sessionTag(line), client.tag);
      assert.ok(line.endsWith(logLine), line);

      // A session whose application failed is no more.
      const again = await client.loadScript();
      assert.deepEqual(JSON.parse(again.text), { restart: true });
    });
  }

  test('a session opened before the failures goes on', async () => {
    assertRefreshed(await bystander.chooseLanguage('1'));
  });
});

describe('forged, stale and misdirected updates', () => {
  const PASSWORD = 'hunter2';
  let server;
  let client;

  before(async () => {
    server = await startServer();
    client = new Client(server);
    await client.open();
  });

  after(() => server?.stop());

  test('a first update with a typed password is answered', async () => {
    const reply = await client.chooseLanguage('1', { password: PASSWORD });
    assertRefreshed(reply);
    assert.equal(selectedLanguage(reply.json.replace[0].html), '1');
  });

  const comboValue = (value) => () => client.chooseLanguage(value, { password: PASSWORD });
  const comboLog = /\[secure\] "Wt: update partly ignored: 1 value\(s\) the widget refused, 1 event\(s\) of a refused value /;
  // The same harmless update twice: the second is a replay.
  const replay = async () => {
    const values = { [client.comboId]: '1', [client.passwordId]: PASSWORD };
    assert.equal((await client.update({ values })).status, 200);
    return client.update({ seq: client.seq, values });
  };

  const tampered = [
    {
      name: 'an unknown widget id, as value and as event',
      send: () => client.update({ values: { w999: '1' }, events: ['w999.change'] }),
      status: 200,
      log: [/\[secure\] "Wt: update partly ignored: 1 value\(s\) for no form widget of the page, 1 unknown event\(s\) /],
    },
    { name: 'a combo box value that is no number', send: comboValue('x'), status: 200, log: [comboLog] },
    { name: 'a combo box position past its items', send: comboValue('99'), status: 200, log: [comboLog] },
    { name: 'a negative combo box position', send: comboValue('-1'), status: 200, log: [comboLog] },
    { name: 'a sequence number sent twice', send: replay, status: 409, log: [/\[secure\] "Wt: refused /] },
    {
      // Taken as is, the number would wrap the counter, after which old ones pass again.
      name: 'a sequence number past any the page sent, then the last one again',
      send: async () => {
        const last = client.seq;
        const far = await client.request(`/?wtd=${client.sessionId}&request=update`, {
          method: 'POST',
          body: `page=${client.page}&seq=9223372036854775807&v.${client.comboId}=0&e=${client.comboId}.change`,
        });
        assert.equal(far.status, 409, far.text);
        return client.update({ seq: last, values: { [client.comboId]: '0' }, events: [`${client.comboId}.change`] });
      },
      status: 409,
      log: [/\[secure\] "Wt: refused an update numbered past any the page sent \(sequence 9223372036854775807, /,
        /\[secure\] "Wt: refused a stale or replayed update /],
    },
    {
      name: 'a page the session does not show',
      send: () => client.chooseLanguage('0', { page: client.page + 1, password: PASSWORD }),
      status: 409,
      log: [/\[secure\] "Wt: refused /],
    },
  ];

  for (const { name, send, status, log } of tampered) {
    test(`${name}: ${status}, a [secure] line, nothing changed`, async () => {
      // Each case starts from "en", whatever the one before left behind.
      assertRefreshed(await client.chooseLanguage('1', { password: PASSWORD }));
      const mark = server.mark();
      const reply = await send();
      assert.equal(reply.status, status, reply.text);
      for (const pattern of log) {
        const line = await server.waitForLog(typeof pattern === 'function' ? pattern() : pattern, { since: mark });
        assert.equal(sessionTag(line), client.tag);
      }
      // The page, rendered afresh, still shows "en", chosen before, as chosen.
      const page = await client.loadScript();
      assert.equal(page.status, 200, page.text);
      assert.match(page.json.html, /class="my-template lang-en"/);
      assert.equal(selectedLanguage(page.json.html), '1', `the combo box lost its choice:\n${page.json.html}`);
    });
  }

  const unknownSession = [
    ['update', (id) => client.update({ sessionId: id })],
    ['script', (id) => client.request(`/?wtd=${id}&request=script`)],
    ['keepalive', (id) => client.request(`/?wtd=${id}&request=keepalive`, { method: 'POST', body: '' })],
  ];

  for (const [kind, send] of unknownSession) {
    test(`${kind} for an unknown session id asks for a restart`, async () => {
      const reply = await send('0123456789abcdef0123456789abcdef');
      assert.equal(reply.status, 200);
      assert.deepEqual(JSON.parse(reply.text), { restart: true });
    });
  }

  test('after all of them a good update is answered', async () => {
    const reply = await client.chooseLanguage('0', { password: PASSWORD });
    assertRefreshed(reply);
    assert.equal(selectedLanguage(reply.json.replace[0].html), '0');
  });

  test('neither the typed password nor the session id is in the log or the access log', async () => {
    await server.stop();
    const output = [...server.stdout, ...server.stderr];
    assert.ok(server.stdout.some((line) => line.includes('request=update')), 'no access log');
    for (const secret of [PASSWORD, client.sessionId]) {
      assert.deepEqual(output.filter((line) => line.includes(secret)), [], secret);
    }
  });
});

describe('shutdown on a signal', () => {
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGQUIT']) {
    test(`${signal} ends both applications, then the server, with status 0`, async () => {
      const server = await startServer();
      try {
        const first = new Client(server);
        const second = new Client(server);
        await first.open();
        await second.open();
        // No application: nothing to destroy.
        await new Client(server).bootstrap();

        const mark = server.stderr.length;
        const { code, signal: killedBy } = await server.stop(signal);
        assert.deepEqual({ code, signal: killedBy }, { code: 0, signal: null });

        const lines = server.stderr.slice(mark);
        const indexOf = (text) => {
          const index = lines.findIndex((line) => line.includes(`[info] "${text}"`));
          assert.ok(index >= 0, `no "${text}" in:\n${lines.join('\n')}`);
          return index;
        };
        const shutdown = indexOf('WServer/wthttp: shutdown (signal = 0)');
        const stoppingSessions = indexOf('WServer/wthttp: shutdown: stopping sessions.');
        const stoppingServer = indexOf('WServer/wthttp: Shutdown: stopping web server.');
        assert.ok(shutdown < stoppingSessions && stoppingSessions < stoppingServer, lines.join('\n'));

        const destroyed = lines
          .map((line, index) => ({ line, index }))
          .filter(({ line }) => line.includes('[info] "Wt: session destroyed"'));
        assert.deepEqual(destroyed.map(({ line }) => sessionTag(line)).sort(), [first.tag, second.tag].sort());
        for (const { index } of destroyed) {
          assert.ok(stoppingSessions < index && index < stoppingServer, lines.join('\n'));
        }
      } finally {
        await server.stop('SIGKILL');
      }
    });
  }
});

describe('session timeout', () => {
  const TIMEOUT_S = 2;
  let server;

  before(async () => {
    server = await startServer({
      configXml: `<server><application-settings location="*"><session-management>
        <timeout>${TIMEOUT_S}</timeout>
      </session-management></application-settings></server>`,
    });
  });

  after(() => server?.stop());

  test('a session left alone times out; one kept alive goes on', async () => {
    const idle = new Client(server);
    const kept = new Client(server);
    await idle.open();
    const idleSince = Date.now();
    await kept.open();

    let keepingAlive = true;
    const keepAlives = (async () => {
      while (keepingAlive) {
        await sleep(1_000);
        const reply = await kept.keepAlive();
        assert.deepEqual(JSON.parse(reply.text), {});
      }
    })();

    try {
      const timedOut = await server.waitForLog(
        new RegExp(`\\[/ ${idle.tag}\\] \\[info\\] "Wt: session timed out"`), 5_000);
      const destroyed = await server.waitForLog(
        new RegExp(`\\[/ ${idle.tag}\\] \\[info\\] "Wt: session destroyed"`), 1_000);
      assert.ok(server.stderr.indexOf(timedOut) < server.stderr.indexOf(destroyed));
      assert.ok(Date.now() - idleSince >= TIMEOUT_S * 1000 - 100, 'timed out before its time');

      // Well past the timeout for the one that sent keep-alives.
      await sleep(Math.max(0, (TIMEOUT_S + 1.5) * 1000 - (Date.now() - idleSince)));
    } finally {
      keepingAlive = false;
      await keepAlives;
    }

    assert.deepEqual(JSON.parse((await idle.loadScript()).text), { restart: true });
    assertRefreshed(await kept.chooseLanguage('1'));
    assert.ok(!server.stderr.some((line) => line.includes(`[/ ${kept.tag}]`) && line.includes('timed out')),
      server.stderr.join('\n'));
  });
});

describe('reload with reload-is-new-session false', () => {
  let server;

  before(async () => {
    server = await startServer({
      configXml: `<server><application-settings location="*"><session-management>
        <reload-is-new-session>false</reload-is-new-session>
      </session-management></application-settings></server>`,
    });
  });

  after(() => server?.stop());

  test('the wtd cookie brings back the same session, and its application refreshes', async () => {
    const client = new Client(server);
    const first = await client.bootstrap();
    assert.equal(first.headers.get('set-cookie'), null, 'a cookie before there is a session');
    const script = await client.loadScript();
    assert.equal(script.status, 200);
    const cookie = script.headers.get('set-cookie') ?? '';
    assert.match(cookie, new RegExp(`^wtd=${client.sessionId}; Path=/; HttpOnly; SameSite=Strict$`));
    const firstPage = client.page;
    const sessionId = client.sessionId;

    const mark = server.stderr.length;
    await client.bootstrap({ Cookie: `wtd=${sessionId}` });
    const reloaded = await client.loadScript();
    assert.equal(client.sessionId, sessionId);
    assert.equal(reloaded.status, 200);
    assert.equal(reloaded.json.title, TITLE);
    assert.match(reloaded.json.js, /m_init\(\);/);
    assert.notEqual(client.page, firstPage);
    assert.ok(!server.stderr.slice(mark).some((line) => line.includes('Wt: session created')),
      server.stderr.slice(mark).join('\n'));

    // The old page is gone; the new one takes updates.
    assert.equal((await client.chooseLanguage('1', { page: firstPage })).status, 409);
    assertRefreshed(await client.chooseLanguage('1'));

    // A late unload beacon from the old page leaves the session to the new one.
    const unloadMark = server.stderr.length;
    const late = await client.request(`/?wtd=${sessionId}&request=unload&page=${firstPage}`,
      { method: 'POST', body: '' });
    assert.equal(late.status, 200);
    assertRefreshed(await client.chooseLanguage('0'));
    assert.ok(!server.stderr.slice(unloadMark).some((line) => line.includes('Wt: session')),
      server.stderr.slice(unloadMark).join('\n'));
  });
});

describe('progressive bootstrap', () => {
  let server;

  before(async () => {
    server = await startServer({
      configXml: `<server><application-settings location="*">
        <progressive-bootstrap>true</progressive-bootstrap>
      </application-settings></server>`,
    });
  });

  after(() => server?.stop());

  test('the first request renders the page, which the client then takes over', async () => {
    const client = new Client(server);
    const reply = await client.request('/');
    assert.equal(reply.status, 200);
    assert.ok(reply.text.includes(`<title>${TITLE}</title>`), reply.text);
    assert.match(reply.text, /<div id="w\d+" alt="DerivedWidget">/);
    const start = /<script>Wt\.start\((\{.*\})\)<\/script>/.exec(reply.text);
    assert.ok(start, reply.text);
    const config = JSON.parse(start[1]);
    assert.equal(config.page, 1);
    assert.deepEqual(config.require, ['/Resources/jquery-ui.js', '/Resources/init.js']);
    assert.equal(config.html, undefined);
    assert.ok(!config.js.includes('m_init'));

    // The page it rendered takes updates in the same session.
    Object.assign(client, { sessionId: config.session, page: config.page, seq: 0 });
    client.comboId = /<select id="(w\d+)"/.exec(reply.text)[1];
    client.passwordId = /<input id="(w\d+)" type="password"/.exec(reply.text)[1];
    assertRefreshed(await client.chooseLanguage('1'));
  });
});

describe('what starts a session', () => {
  let server;

  before(async () => {
    server = await startServer();
  });

  after(() => server?.stop());

  test('only a document gets a bootstrap page, and none starts a session before its script request', async () => {
    const client = new Client(server);
    const cases = [
      ['/favicon.ico', 'image', 404],
      ['/Resources/missing.js', 'script', 404],
      ['/favicon.ico', undefined, 404],
      ['/some/internal/path', 'document', 200],
      ['/', undefined, 200],
    ];
    const mark = server.stderr.length;
    for (const [target, destination, status] of cases) {
      const headers = destination ? { 'Sec-Fetch-Dest': destination } : {};
      const reply = await client.request(target, { headers });
      assert.equal(reply.status, status, target);
    }
    assert.deepEqual(server.stderr.slice(mark).filter((line) => line.includes('Wt: session created')), []);
    await client.open();
  });
});

describe('the plain page', () => {
  let server;

  before(async () => {
    server = await startServer();
  });

  after(() => server?.stop());

  function assertPlainPage(reply) {
    assert.equal(reply.status, 200);
    assert.match(reply.contentType, /^text\/html\b/);
    assert.ok(reply.text.includes(`<title>${TITLE}</title>`), reply.text);
    assert.match(reply.text, /<div id="w\d+" alt="MainContainer">/);
    assert.match(reply.text, /<div id="w\d+" alt="DerivedWidget">/);
    assert.match(reply.text, /<select id="w\d+" class="myclass"/);
    assert.ok(!reply.text.includes('Wt.boot'), reply.text);
  }

  test('a robot gets the rendered page at once', async () => {
    assertPlainPage(await new Client(server, { 'User-Agent': 'Googlebot/2.1' }).request('/'));
  });

  test('js=no after a bootstrap gets the rendered page', async () => {
    const client = new Client(server);
    await client.bootstrap();
    assertPlainPage(await client.request(`/?wtd=${client.token}&js=no`));
  });
});
