// Choosing a language in the combo box: the template is rendered again in
// that language and m_init() runs once per change event, after the new
// markup is in place, while what the user typed and the other sessions are
// left alone.
//
// The server runs from a copy of the project's layout (its own Resources/
// beside its working folder) so that a test may edit a message file, and
// keeps a session across reloads so that a reload can be followed.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { REPO_ROOT, launchBrowser, startServer } from './harness.mjs';
import { TEXTS, closeOpenPages, openPage as sharedOpenPage, sessionIdOf, sessionLogTag } from './pages.mjs';

const CONFIG_XML = `<?xml version="1.0" encoding="UTF-8"?>
<server>
  <application-settings location="*">
    <session-management>
      <reload-is-new-session>false</reload-is-new-session>
    </session-management>
  </application-settings>
</server>
`;

let layoutDir;
let server;
let browser;

before(async () => {
  layoutDir = fs.mkdtempSync(path.join(os.tmpdir(), 'issue6392-locale-'));
  const resources = path.join(layoutDir, 'Resources');
  fs.mkdirSync(resources);
  fs.mkdirSync(path.join(layoutDir, 'run'));
  const projectResources = path.join(REPO_ROOT, 'Resources');
  for (const name of fs.readdirSync(projectResources)) {
    if (/^template.*\.xml$/.test(name)) fs.copyFileSync(path.join(projectResources, name), path.join(resources, name));
  }
  server = await startServer({ cwd: path.join(layoutDir, 'run'), configXml: CONFIG_XML });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (layoutDir) fs.rmSync(layoutDir, { recursive: true, force: true });
});

afterEach(closeOpenPages);

const openPage = (options) => sharedOpenPage(browser, options);

// The page is up once the template is in and init.js has defined its trace;
// the script reply's own JavaScript runs in the same task as the markup.
async function waitForApplication(page) {
  await page.waitForFunction(() => document.querySelector('select.myclass')
    && typeof window.m_initCalls === 'number');
}

async function loadPage(page) {
  await page.goto(server.url);
  await waitForApplication(page);
}

const initCalls = (page) => page.evaluate(() => window.m_initCalls);
const initLog = (page) => page.evaluate(() => window.m_initLog);

async function waitForInitCalls(page, count) {
  await page.waitForFunction((n) => window.m_initCalls >= n, count);
}

// Chooses an option as a user does (select, then input and change events)
// and waits for the m_init run that the update brings.
async function choose(page, language) {
  const calls = await initCalls(page);
  await page.selectOption('select.myclass', { label: language });
  await waitForInitCalls(page, calls + 1);
}

// Raises a change without touching the selection.
async function raiseChange(page) {
  const calls = await initCalls(page);
  await page.$eval('select.myclass', (select) => select.dispatchEvent(new Event('change', { bubbles: true })));
  await waitForInitCalls(page, calls + 1);
}

async function shownTexts(page) {
  return page.evaluate(() => ({
    greeting: document.querySelector('.greeting').textContent.trim(),
    note: document.querySelector('.lang-note').textContent.trim(),
    selected: document.querySelector('select.myclass').selectedOptions[0]?.text,
  }));
}

async function assertShows(page, language) {
  const shown = await shownTexts(page);
  assert.equal(shown.greeting, TEXTS[language].greeting);
  assert.equal(shown.note, TEXTS[language].note);
  assert.equal(await page.locator(`[alt="DerivedWidget"] .my-template.${TEXTS[language].css}`).count(), 1);
}

// An m_init run saw the markup of `language`, with the combo box on it.
function assertRanOn(entry, language, greeting = TEXTS[language].greeting) {
  assert.equal(entry.greeting, greeting, JSON.stringify(entry));
  assert.equal(entry.selectedLang, language, JSON.stringify(entry));
  assert.ok(entry.hasSelect && entry.hasPassword, JSON.stringify(entry));
}

const isUpdate = (url) => new URL(url).searchParams.get('request') === 'update';

const sessionsCreated = () => server.stderr.filter((line) => line.includes('Wt: session created')).length;

describe('choosing a language', () => {
  test('re-renders the template in it and runs m_init once, after the new markup', async () => {
    const page = await openPage({ acceptLanguage: 'it' });
    await loadPage(page);
    await assertShows(page, 'it');

    const languages = ['en', 'it', 'en'];
    for (const [step, language] of languages.entries()) {
      await choose(page, language);
      await assertShows(page, language);
      assert.equal((await shownTexts(page)).selected, language);
      assert.equal(await initCalls(page), step + 1, `after choosing ${languages.slice(0, step + 1)}`);
    }
    const log = await initLog(page);
    log.forEach((entry, step) => {
      assertRanOn(entry, languages[step]);
      assert.equal(entry.threw, false);
    });
    assert.deepEqual(page.dialogs, []);
  });

  test('re-renders and runs m_init also when the language is the one in use', async () => {
    // The combo box starts on its first item whatever the page's language.
    const page = await openPage({ acceptLanguage: 'en' });
    await loadPage(page);
    await assertShows(page, 'en');
    assert.equal((await shownTexts(page)).selected, 'it');

    await choose(page, 'en');
    await assertShows(page, 'en');
    assert.equal(await initCalls(page), 1);

    await choose(page, 'it');
    await assertShows(page, 'it');
    await raiseChange(page);
    await assertShows(page, 'it');
    assert.equal(await initCalls(page), 3);

    const log = await initLog(page);
    ['en', 'it', 'it'].forEach((language, step) => assertRanOn(log[step], language));
    assert.deepEqual(page.dialogs, []);
  });

  test('sends the changes raised during an update together and runs m_init for each', async () => {
    const page = await openPage({ acceptLanguage: 'it' });
    await loadPage(page);

    const updateBodies = [];
    let firstUpdateSeen;
    const firstUpdateArrived = new Promise((resolve) => { firstUpdateSeen = resolve; });
    let releaseFirstUpdate;
    const firstUpdateReleased = new Promise((resolve) => { releaseFirstUpdate = resolve; });
    await page.route(isUpdate, async (route) => {
      updateBodies.push(new URLSearchParams(route.request().postData() ?? ''));
      if (updateBodies.length === 1) {
        firstUpdateSeen();
        // Held until the next changes are raised, and a little longer.
        await firstUpdateReleased;
        await page.waitForTimeout(500).catch(() => {});
      }
      await route.continue().catch(() => {});
    });

    const selectId = await page.$eval('select.myclass', (select) => select.id);
    await page.selectOption('select.myclass', { label: 'en' });
    await firstUpdateArrived;
    await page.$eval('select.myclass', (select) => {
      select.value = '0';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    releaseFirstUpdate();
    await waitForInitCalls(page, 3);

    assert.equal(updateBodies.length, 2);
    assert.deepEqual(updateBodies[0].getAll('e'), [`${selectId}.change`]);
    assert.deepEqual(updateBodies[1].getAll('e'), [`${selectId}.change`, `${selectId}.change`]);
    assert.deepEqual(updateBodies.map((body) => body.get('seq')), ['1', '2']);
    // The first reply re-rendered the list while "it" waited to be sent: the
    // user's latest choice is what goes, not the list the reply showed.
    assert.equal(updateBodies[1].get(`v.${selectId}`), '0');

    const log = await initLog(page);
    assert.equal(log.length, 3);
    assert.equal(await initCalls(page), 3);
    // The first run saw the English markup, the list already showing "it".
    assert.equal(log[0].greeting, TEXTS.en.greeting);
    assert.equal(log[0].selectedLang, 'it');
    for (const entry of log.slice(1)) assertRanOn(entry, 'it');
    await assertShows(page, 'it');
    assert.deepEqual(page.dialogs, []);
  });

  test('keeps the combo items, the widget tree and the typed password, which never comes back', async () => {
    const page = await openPage({ acceptLanguage: 'it' });
    const responseBodies = [];
    page.on('response', (response) => {
      responseBodies.push(response.text().then((text) => ({ url: response.url(), text }), () => null));
    });
    const updateBodies = [];
    page.on('request', (request) => { if (isUpdate(request.url())) updateBodies.push(request.postData() ?? ''); });
    await loadPage(page);

    const password = page.locator('input[type="password"]');
    await password.fill('hunter2');
    const passwordElement = await password.elementHandle();

    await choose(page, 'en');
    await choose(page, 'it');
    await assertShows(page, 'it');

    assert.equal(await password.inputValue(), 'hunter2');
    assert.equal(await passwordElement.evaluate(
      (element) => element.isConnected && element === document.querySelector('input[type="password"]')), true);
    assert.deepEqual(await page.$$eval('select.myclass option', (all) => all.map((option) => option.text)), ['it', 'en']);
    assert.equal(await page.locator('[alt="MainContainer"]').count(), 1);
    assert.equal(await page.locator('[alt="MainContainer"] div[alt="DerivedWidget"]').count(), 1);
    assert.equal(await page.locator('[alt="BaseWidget"]').count(), 0);

    // The password does go up with each update; it must not come down again.
    assert.equal(updateBodies.length, 2);
    for (const body of updateBodies) assert.ok(body.includes('=hunter2'), body);
    for (const response of await Promise.all(responseBodies)) {
      if (response) assert.ok(!response.text.includes('hunter2'), `the response to ${response.url} holds the password`);
    }
    assert.deepEqual(page.dialogs, []);
  });

  test('reads a message file edited between two switches', async () => {
    const englishFile = path.join(layoutDir, 'Resources', 'template_en.xml');
    const original = fs.readFileSync(englishFile, 'utf8');
    const edited = original.replace('Welcome, {1}!', 'Welcome back, {1}!');
    assert.notEqual(edited, original, 'the English greeting is no longer "Welcome, {1}!"');
    try {
      const page = await openPage({ acceptLanguage: 'it' });
      await loadPage(page);
      await choose(page, 'en');
      await assertShows(page, 'en');

      fs.writeFileSync(englishFile, edited);
      await choose(page, 'it');
      await assertShows(page, 'it');
      await choose(page, 'en');

      assert.equal((await shownTexts(page)).greeting, 'Welcome back, visitor!');
      assertRanOn((await initLog(page))[2], 'en', 'Welcome back, visitor!');
      assert.deepEqual(page.dialogs, []);
    } finally {
      fs.writeFileSync(englishFile, original);
    }
  });

  test('reports an m_init that throws, and runs it again at the next switch', async () => {
    const page = await openPage({ acceptLanguage: 'it' });
    await loadPage(page);

    await page.evaluate(() => { window.m_initShouldThrow = true; });
    const dialogSeen = page.waitForEvent('dialog');
    await choose(page, 'en');
    await dialogSeen;
    assert.equal(page.dialogs.length, 1);
    assert.equal(page.dialogs[0].type, 'alert');
    assert.ok(page.dialogs[0].message.startsWith('Wt internal error: '), page.dialogs[0].message);
    assert.match(page.dialogs[0].message, /m_init failed on purpose/);
    await assertShows(page, 'en');

    await page.evaluate(() => { window.m_initShouldThrow = false; });
    await choose(page, 'it');
    await assertShows(page, 'it');
    assert.equal(await initCalls(page), 2);
    const log = await initLog(page);
    assert.equal(log[0].threw, true);
    assert.equal(log[1].threw, false);
    assertRanOn(log[1], 'it');
    assert.equal(page.dialogs.length, 1, JSON.stringify(page.dialogs));
  });

  test('leaves the language of another browser alone', async () => {
    const first = await openPage({ acceptLanguage: 'it' });
    const second = await openPage({ acceptLanguage: 'it' });
    await loadPage(first);
    await loadPage(second);

    await choose(first, 'en');
    await assertShows(first, 'en');
    await assertShows(second, 'it');
    assert.equal(await initCalls(second), 0);

    await raiseChange(second);
    await assertShows(second, 'it');
    assertRanOn((await initLog(second))[0], 'it');
    await assertShows(first, 'en');
    assert.equal(await initCalls(first), 1);
    for (const page of [first, second]) assert.deepEqual(page.dialogs, []);
  });

  test('survives a reload in the same session, still in the chosen language', async () => {
    const page = await openPage({ acceptLanguage: 'it' });
    const sessionIds = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.searchParams.get('request') === 'script') sessionIds.push(sessionIdOf(url.searchParams.get('wtd')));
    });
    await loadPage(page);
    await choose(page, 'en');
    const sessionsBefore = sessionsCreated();

    await page.reload();
    await waitForApplication(page);

    assert.equal(sessionIds.length, 2);
    assert.equal(sessionIds[1], sessionIds[0], 'the reloaded page runs in another session');
    assert.equal(sessionsCreated(), sessionsBefore, server.stderr.join('\n'));
    assert.equal(server.stderr.filter((line) => line.includes(`[${sessionLogTag(sessionIds[0])}]`)
      && line.includes('Wt: session created')).length, 1);
    await assertShows(page, 'en');
    assert.equal(await initCalls(page), 1);
    assertRanOn((await initLog(page))[0], 'en');
    assert.deepEqual(page.dialogs, []);
  });
});
