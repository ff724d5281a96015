// A client that opens sessions as fast as it can, on loopback: page loads of
// every kind hold no session, script requests open sessions up to the cap
// the configuration sets, then get 503 with Retry-After while the log gets
// one line a second at most, and a session opened before goes on working.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startServer } from '../e2e/harness.mjs';

const CAP = 40;
const BOOTSTRAPS = 400;        // page loads, each followed by its script request
const IDLE_LOADS = 600;        // page loads of every kind, no script request
const CONCURRENCY = 16;
const TIME_LIMIT_MS = 60_000;  // the whole flood, however slow the machine

const FORM = { 'Content-Type': 'application/x-www-form-urlencoded' };

// Runs count tasks, at most CONCURRENCY at once; their results in order.
async function inParallel(count, task) {
  const results = new Array(count);
  let next = 0;
  await Promise.all(Array.from({ length: CONCURRENCY }, async () => {
    while (next < count) {
      const index = next++;
      results[index] = await task(index);
    }
  }));
  return results;
}

const tokenIn = (page) => /Wt\.boot\(\{"session":"([0-9a-f]+)"/.exec(page)?.[1];
// "[2026-Dec-14 20:26:44.123]": the second a line was written in.
const secondOf = (line) => /^\[([^\].]+)/.exec(line)?.[1];

describe('a flood of new sessions', { timeout: TIME_LIMIT_MS }, () => {
  let server;

  before(async () => {
    server = await startServer({
      configXml: `<server><application-settings location="*"><session-management>
        <max-sessions>${CAP}</max-sessions>
      </session-management></application-settings></server>`,
    });
  });

  after(() => server?.stop());

  test('bounded by the cap; refused with 503 and Retry-After, quietly; the open session goes on', async () => {
    // Opened before the flood, used during and after it.
    const page = await (await fetch(`${server.url}/`)).text();
    const script = await (await fetch(`${server.url}/?wtd=${tokenIn(page)}&request=script`)).json();
    const comboId = /<select id="(w\d+)"/.exec(script.html)[1];
    let seq = 0;
    const choose = (value) => fetch(`${server.url}/?wtd=${script.session}&request=update`, {
      method: 'POST', headers: FORM,
      body: `page=${script.page}&seq=${++seq}&v.${comboId}=${value}&e=${comboId}.change`,
    });

    // Page loads of every kind, none followed by its script request: none holds a session.
    const kinds = [
      ['GET', '/'], ['HEAD', '/'], ['GET', '/wp-login.php'], ['POST', '/'], ['GET', '/favicon.ico'],
    ];
    const mark = server.stderr.length;
    await inParallel(IDLE_LOADS, async (i) => {
      const [method, target] = kinds[i % kinds.length];
      const response = await fetch(`${server.url}${target}`, { method, body: method === 'POST' ? 'x=1' : undefined });
      await response.arrayBuffer();
    });
    assert.deepEqual(server.stderr.slice(mark).filter((line) => line.includes('Wt: session created')), []);

    const started = Date.now();
    const outcomes = await inParallel(BOOTSTRAPS, async (i) => {
      const token = tokenIn(await (await fetch(`${server.url}/`)).text());
      const reply = await fetch(`${server.url}/?wtd=${token}&request=script`);
      await reply.arrayBuffer();
      // The open session keeps working in the middle of the flood.
      if (i % 100 === 50) assert.equal((await choose(i % 2)).status, 200);
      return { status: reply.status, retryAfter: reply.headers.get('retry-after') };
    });
    const elapsedSeconds = Math.ceil((Date.now() - started) / 1000);

    const opened = outcomes.filter(({ status }) => status === 200).length;
    const refused = outcomes.filter(({ status }) => status === 503);
    assert.equal(opened, CAP - 1, 'the cap counts the session opened before');
    assert.equal(refused.length, BOOTSTRAPS - opened, JSON.stringify(outcomes.filter(({ status }) => status !== 200 && status !== 503)));
    assert.ok(refused.every(({ retryAfter }) => Number(retryAfter) > 0), JSON.stringify(refused[0]));

    // One refusal line a second at most, naming how many it stands for.
    const lines = server.stderr.slice(mark).filter((line) => line.includes('Wt: refused'));
    assert.ok(lines.length >= 1 && lines.length <= elapsedSeconds + 1, `${lines.length} lines in ${elapsedSeconds} s`);
    assert.equal(new Set(lines.map(secondOf)).size, lines.length, lines.join('\n'));
    assert.match(lines[0], /\[warning\] "Wt: refused \d+ new session\(s\): \d+ sessions live, the cap \(40\) is reached"$/);

    const reply = await choose(1);
    assert.equal(reply.status, 200);
    assert.match((await reply.json()).js, /m_init\(\);/);
  });
});
