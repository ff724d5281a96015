// What the browser suites share: the texts each language renders, pages that
// record their dialogs, and the log's name for a session.

import { createHash } from 'node:crypto';

import { newPage } from './harness.mjs';

// What Resources/template*.xml render for each language.
export const TEXTS = {
  default: {
    greeting: '[default] Hello, guest!',
    note: '[default] No texts for this language: showing the defaults.',
    css: 'lang-default',
  },
  en: { greeting: 'Welcome, visitor!', note: 'This page is in English.', css: 'lang-en' },
  it: { greeting: 'Benvenuto, visitatore!', note: 'Questa pagina è in italiano.', css: 'lang-it' },
};

const openPages = [];

// A page whose dialogs are dismissed and kept in `dialogs`, so that a test
// can say which ones it expected. closeOpenPages() closes it.
export async function openPage(browser, options = {}) {
  const page = await newPage(browser, options);
  openPages.push(page);
  // A missing condition fails the test in seconds rather than in half a minute.
  page.setDefaultTimeout(10_000);
  page.dialogs = [];
  page.on('dialog', async (dialog) => {
    page.dialogs.push({ type: dialog.type(), message: dialog.message() });
    await dialog.dismiss().catch(() => {});
  });
  return page;
}

export async function closeOpenPages() {
  while (openPages.length) await openPages.pop().context().close();
}

// The session column of the server's log lines: a tag derived from the id.
// The session a bootstrap token opens: the token begins with its id.
export const sessionIdOf = (token) => token.slice(0, 32);
export const sessionLogTag = (id) => `/ ${createHash('sha256').update(id).digest('hex').slice(0, 12)}`;
