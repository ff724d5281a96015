// Which browsers get the Ajax client: those wt_config.xml refuses it (the
// shipped file refuses Internet Explorer, which cannot run the client
// script) get the rendered page on their first request, like robots; a
// white list gives the client only to the browsers it names; a pattern that
// does not compile stops the server with one fatal line.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { REPO_ROOT, startServer } from '../e2e/harness.mjs';

const TITLE = 'Issue 6392 - Wt 3.2.1';
const SHIPPED_CONFIG = path.join(REPO_ROOT, 'wt_config.xml');

const CHROME = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) '
  + 'Chrome/120.0.0.0 Safari/537.36';
const FIREFOX = 'Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0';
const IE8 = 'Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)';
const IE11 = 'Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko';
// As long as the 16 KB request head leaves room for.
const LONG = `Mozilla/5.0 ${'x'.repeat(16000)}`;

function configWithAjaxList(mode, patterns) {
  const agents = patterns.map((pattern) => `<user-agent>${pattern}</user-agent>`).join('');
  return `<server><application-settings location="*">
    <user-agents type="ajax" mode="${mode}">${agents}</user-agents>
  </application-settings></server>`;
}

// The first request of a new session, as a browser with that User-Agent
// sends it: the rendered page comes with a session, the bootstrap page with
// none yet.
async function firstRequest(server, userAgent, expected) {
  const mark = server.stderr.length;
  const response = await fetch(`${server.url}/`, { headers: { 'User-Agent': userAgent } });
  const text = await response.text();
  assert.equal(response.status, 200, text);
  assert.match(response.headers.get('content-type') ?? '', /^text\/html\b/);
  // The log line may reach us after the page: wait a little for it.
  const isCreated = (line) => line.includes('Wt: session created');
  for (let waited = 0; expected === 'rendered' && waited < 5_000; waited += 20) {
    if (server.stderr.slice(mark).some(isCreated)) break;
    await sleep(20);
  }
  const created = server.stderr.slice(mark).some(isCreated);
  assert.equal(created, expected === 'rendered', `a session or none for ${userAgent.slice(0, 80)}`);
  return text;
}

function assertRenderedPage(text) {
  assert.ok(text.includes(`<title>${TITLE}</title>`), text);
  assert.match(text, /<select id="w\d+" class="myclass"/);
  assert.match(text, /<input id="w\d+" type="password"/);
  assert.ok(!text.includes('Wt.boot'), 'the bootstrap page instead of the rendered one');
}

function assertBootstrap(text) {
  assert.match(text, /Wt\.boot\(\{"session":"[0-9a-f]+"/);
  assert.ok(!/<select\b/.test(text), text);
}

const servedAs = { rendered: assertRenderedPage, bootstrap: assertBootstrap };

// One test per [name, User-Agent, "rendered" or "bootstrap"].
function testEach(server, cases) {
  for (const [name, userAgent, expected] of cases) {
    test(`${name}: the ${expected} page on the first request`, async () => {
      servedAs[expected](await firstRequest(server(), userAgent, expected));
    });
  }
}

describe('the shipped configuration (a black list)', () => {
  let server;
  before(async () => { server = await startServer({ args: ['--config', SHIPPED_CONFIG] }); });
  after(() => server?.stop());

  const cases = [
    ['Internet Explorer 8', IE8, 'rendered'],
    ['Internet Explorer 11', IE11, 'rendered'],
    ['a 16 KB User-Agent naming MSIE at its end', `${LONG} MSIE 6.0`, 'rendered'],
    ['Chrome', CHROME, 'bootstrap'],
    ['Firefox', FIREFOX, 'bootstrap'],
    ['a 16 KB User-Agent', LONG, 'bootstrap'],
  ];
  testEach(() => server, cases);
});

describe('a white list', () => {
  let server;
  before(async () => {
    server = await startServer({ configXml: configWithAjaxList('white-list', ['.*Chrome/.*']) });
  });
  after(() => server?.stop());

  const cases = [
    ['white-listed Chrome', CHROME, 'bootstrap'],
    ['unlisted Firefox', FIREFOX, 'rendered'],
    ['unlisted Internet Explorer', IE11, 'rendered'],
    ['an unlisted 16 KB User-Agent', LONG, 'rendered'],
  ];
  testEach(() => server, cases);
});

test('a pattern that does not compile: one fatal line naming the file and the pattern', async () => {
  const server = await startServer({
    configXml: configWithAjaxList('black-list', ['.*MSIE.*', '.*(?!Edge).*']),
    waitReady: false,
  });
  let timer;
  const ended = await Promise.race([
    server.exited,
    new Promise((resolve) => { timer = setTimeout(resolve, 10_000, null); }),
  ]).finally(() => clearTimeout(timer));
  if (!ended) await server.stop('SIGKILL');
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 1, signal: null });

  const lines = server.stderr.filter((line) => line !== '');
  assert.equal(lines.length, 1, lines.join('\n'));
  const configPath = server.proc.spawnargs[server.proc.spawnargs.indexOf('--config') + 1];
  const fatal = /\[info\] "WServer\/wthttp: fatal: (.*)"$/.exec(lines[0]);
  assert.ok(fatal, lines[0]);
  assert.ok(fatal[1].startsWith(`${configPath}: `), fatal[1]);
  assert.ok(fatal[1].includes('.*(?!Edge).*'), fatal[1]);
  assert.ok(fatal[1].includes('user-agents (ajax)'), fatal[1]);
});
