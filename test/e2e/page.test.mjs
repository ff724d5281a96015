// The first page, as a browser gets it: its markup, the order in which its
// scripts load, what happens when one of them cannot be had, the language it
// is rendered in, and one session per browser.

import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';

import { launchBrowser, startServer } from './harness.mjs';
import { TEXTS, closeOpenPages, openPage as sharedOpenPage, sessionIdOf, sessionLogTag } from './pages.mjs';

const TITLE = 'Issue 6392 - Wt 3.2.1';

// A short session timeout makes the page send a keep-alive every second, so
// that a page which has stopped for good is told apart from one that is
// merely quiet within a couple of seconds.
const CONFIG_XML = `<?xml version="1.0" encoding="UTF-8"?>
<server>
  <application-settings location="*">
    <session-management>
      <timeout>3</timeout>
    </session-management>
  </application-settings>
</server>
`;
const KEEP_ALIVE_MS = 1000;

let server;
let browser;

before(async () => {
  server = await startServer({ configXml: CONFIG_XML });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

afterEach(closeOpenPages);

const openPage = (options) => sharedOpenPage(browser, options);

// Every request the page makes to the server, with the order and time it was
// seen and, once known, the time it finished.
function recordRequests(page) {
  const requests = [];
  let order = 0;
  page.on('request', (request) => {
    if (!request.url().startsWith(server.url)) return;
    requests.push({ request, url: new URL(request.url()), sentAt: performance.now(), sentOrder: order++ });
  });
  page.on('requestfinished', (request) => {
    const entry = requests.find((seen) => seen.request === request);
    if (entry) Object.assign(entry, { finishedAt: performance.now(), finishedOrder: order++ });
  });
  return requests;
}

// The bodies of every response from the server, read as text.
function recordResponseBodies(page) {
  const bodies = [];
  page.on('response', (response) => {
    if (!response.url().startsWith(server.url)) return;
    bodies.push(response.text()
      .then((text) => ({ url: response.url(), text }))
      .catch(() => ({ url: response.url(), text: '' })));
  });
  return () => Promise.all(bodies);
}

// The page is up once the template is in and init.js has defined its trace;
// the script reply's own JavaScript runs in the same task as the markup.
async function loadPage(page) {
  await page.goto(server.url);
  await page.waitForFunction(() => document.querySelector('select.myclass')
    && typeof window.m_initCalls === 'number');
}

// The server tags a session's log lines with the start of the SHA-256 of its
// id, so that the id itself never reaches the log.

describe('the first page', () => {
  test('has the title, the widget tree, the combo box and the password field', async () => {
    const page = await openPage({ acceptLanguage: 'it' });
    const responseBodies = recordResponseBodies(page);
    await loadPage(page);

    assert.equal(await page.title(), TITLE);
    assert.equal(await page.locator('[alt="MainContainer"]').count(), 1);
    assert.equal(await page.locator('[alt="MainContainer"] div[alt="DerivedWidget"]').count(), 1);
    assert.equal(await page.locator('[alt="BaseWidget"]').count(), 0);

    const options = await page.$$eval('select.myclass option',
      (all) => all.map((option) => ({ text: option.textContent, selected: option.selected })));
    assert.deepEqual(options, [{ text: 'it', selected: true }, { text: 'en', selected: false }]);
    assert.equal(await page.locator('[alt="DerivedWidget"] input[type="password"]').count(), 1);

    for (const { url, text } of await responseBodies()) {
      assert.ok(!text.includes('BaseWidget'), `the response to ${url} names BaseWidget`);
    }
    assert.deepEqual(page.dialogs, []);
  });

  test('loads jquery-ui.js, then init.js once jquery-ui.js has finished, then keeps the session alive', async () => {
    const page = await openPage({ acceptLanguage: 'it' });
    const requests = recordRequests(page);
    await loadPage(page);

    const jqueryUi = requests.find(({ url }) => url.pathname === '/Resources/jquery-ui.js');
    const init = requests.find(({ url }) => url.pathname === '/Resources/init.js');
    assert.ok(jqueryUi && init, `scripts requested: ${requests.map(({ url }) => url.pathname + url.search).join(', ')}`);
    assert.ok(jqueryUi.finishedAt !== undefined, 'jquery-ui.js never finished loading');
    assert.ok(jqueryUi.sentOrder < init.sentOrder, 'init.js was requested before jquery-ui.js');
    assert.ok(jqueryUi.finishedOrder < init.sentOrder && jqueryUi.finishedAt <= init.sentAt,
      'init.js was requested before jquery-ui.js had finished loading');

    // The same order as the page's own clock saw it.
    const timing = await page.evaluate(() => {
      const entry = (name) => performance.getEntriesByType('resource').find((e) => e.name.endsWith(name));
      const ui = entry('/Resources/jquery-ui.js');
      const init = entry('/Resources/init.js');
      return { uiEnd: ui.responseEnd, initStart: init.startTime };
    });
    assert.ok(timing.uiEnd <= timing.initStart, JSON.stringify(timing));

    // Shows that the quiet window of the next test means something.
    await page.waitForRequest((request) => new URL(request.url()).searchParams.get('request') === 'keepalive',
      { timeout: 3 * KEEP_ALIVE_MS });
    assert.equal(await page.evaluate(() => window.jQuery.ui !== undefined), true);
    assert.deepEqual(page.dialogs, []);
  });

  test('stops for good with a fatal alert when a script fails to load twice', async () => {
    const page = await openPage({ acceptLanguage: 'it' });
    let attempts = 0;
    await page.route('**/Resources/init.js', async (route) => {
      attempts += 1;
      await route.abort();
    });
    const dialogSeen = page.waitForEvent('dialog');
    await page.goto(server.url);
    await dialogSeen;

    assert.deepEqual(page.dialogs, [{ type: 'alert', message: 'Fatal error: failed loading /Resources/init.js' }]);
    assert.equal(attempts, 2);

    const laterRequests = [];
    page.on('request', (request) => laterRequests.push(request.url()));
    await page.waitForTimeout(2.5 * KEEP_ALIVE_MS);
    assert.deepEqual(laterRequests, [], 'the page went on talking to the server after a fatal error');
    assert.equal(attempts, 2);
    // Nothing of the application was shown, but the tab has its title.
    assert.equal(await page.locator('select.myclass').count(), 0);
    assert.equal(await page.title(), TITLE);
    assert.equal(page.dialogs.length, 1);
  });

  test('shows the title while the scripts are still loading', async () => {
    const page = await openPage({ acceptLanguage: 'it' });
    let release;
    const held = new Promise((resolve) => {
      page.route('**/Resources/init.js', (route) => {
        release = () => route.continue();
        resolve();
      });
    });
    await page.goto(server.url);
    await held;
    assert.equal(await page.title(), TITLE);
    assert.equal(await page.locator('select.myclass').count(), 0);
    release();
    await page.waitForSelector('select.myclass');
    assert.equal(await page.title(), TITLE);
  });

  // The page's language is the browser's best choice among the message files.
  const languageCases = [
    { acceptLanguage: undefined, texts: TEXTS.default },
    { acceptLanguage: 'it;q=0.4, en', texts: TEXTS.en },
    { acceptLanguage: 'it, en', texts: TEXTS.it },
    { acceptLanguage: 'en-US, en;q=0.8', texts: TEXTS.en },
  ];
  for (const { acceptLanguage, texts } of languageCases) {
    const name = acceptLanguage === undefined ? 'no Accept-Language' : `Accept-Language "${acceptLanguage}"`;
    test(`is rendered in ${texts.css} for ${name}`, async () => {
      const page = await openPage({ acceptLanguage });
      await loadPage(page);
      assert.equal((await page.textContent('.greeting')).trim(), texts.greeting);
      assert.equal((await page.textContent('.lang-note')).trim(), texts.note);
      assert.equal(await page.locator(`[alt="DerivedWidget"] .my-template.${texts.css}`).count(), 1);
      assert.deepEqual(page.dialogs, []);
    });
  }

  test('does not run m_init', async () => {
    const page = await openPage({ acceptLanguage: 'en' });
    await loadPage(page);
    assert.equal(await page.evaluate(() => window.m_initCalls), 0);
    assert.deepEqual(await page.evaluate(() => window.m_initLog), []);
    assert.deepEqual(page.dialogs, []);
  });

  test('belongs to a session of its own in each browser', async () => {
    const pages = [await openPage({ acceptLanguage: 'it' }), await openPage({ acceptLanguage: 'en' })];
    const scriptRequests = pages.map((page) => page.waitForRequest(
      (request) => new URL(request.url()).searchParams.get('request') === 'script'));
    await Promise.all(pages.map(loadPage));

    const ids = (await Promise.all(scriptRequests)).map((request) => sessionIdOf(new URL(request.url()).searchParams.get('wtd') ?? ''));
    assert.ok(ids.every((id) => id), `script requests without a session id: ${ids}`);
    assert.notEqual(ids[0], ids[1]);
    // Other requests (the browser's own, such as /favicon.ico) may start
    // sessions too; the two pages' sessions are known by their log tags.
    for (const id of ids) {
      const created = `[${sessionLogTag(id)}] [info] "Wt: session created`;
      await server.waitForLog(created);
      assert.equal(server.stderr.filter((line) => line.includes(created)).length, 1, server.stderr.join('\n'));
    }
    for (const page of pages) assert.deepEqual(page.dialogs, []);
  });
});
