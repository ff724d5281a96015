// Helpers for the node:test suites that drive the real server binary, over
// HTTP and in Debian's Chromium.
//
// Accept-Language is under the test's exact control. Chromium normally adds
// its own header ("en-US,en;q=0.9") to every request, and neither removing it
// in a route handler nor Playwright's `locale` option gives full control (the
// network stack re-adds a removed header; `locale` rewrites navigation
// requests even when extraHTTPHeaders says otherwise). So:
//   - launchBrowser() starts Chromium with an empty --accept-lang, which makes
//     it send no Accept-Language at all;
//   - newPage() adds the header through the context's extraHTTPHeaders, byte
//     for byte as given, to every request (navigation, scripts, XHR/fetch,
//     sendBeacon), or leaves it out when the test gives none.
// Playwright's `locale` context option is never used for this; a test that
// opens its own context with `locale` brings Chromium's rewriting back.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

export const REPO_ROOT = fileURLToPath(new URL('../..', import.meta.url));

export function buildDir() {
  return path.resolve(REPO_ROOT, process.env.BUILD_DIR || 'build');
}

export function appBinary() {
  const configured = process.env.APP_BINARY;
  return configured
    ? path.resolve(REPO_ROOT, configured)
    : path.join(buildDir(), 'app', 'issue6392');
}

export const CHROMIUM_PATH = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--headless=new',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const READY_TIMEOUT_MS = 10_000;
const STOP_TIMEOUT_MS = 10_000;
const LOG_TIMEOUT_MS = 5_000;
const READY_POLL_MS = 50;
const STDERR_LINES_IN_ERRORS = 60;

// Every server that is still running, so that none outlives the test file,
// whatever way the file ends.
const liveServers = new Set();
let exitHooksInstalled = false;

function killLiveServers() {
  for (const server of liveServers) server.killNow();
}

function installExitHooks() {
  if (exitHooksInstalled) return;
  exitHooksInstalled = true;
  process.on('exit', killLiveServers);
  for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143], ['SIGHUP', 129]]) {
    process.once(signal, () => {
      killLiveServers();
      process.exit(code);
    });
  }
}

export async function findFreePort() {
  const probe = net.createServer();
  probe.listen(0, '127.0.0.1');
  await once(probe, 'listening');
  const { port } = probe.address();
  probe.close();
  await once(probe, 'close');
  return port;
}

async function acceptsConnections(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => { socket.destroy(); resolve(false); });
  });
}

// Splits a stream into lines, pushing each into `sink` and telling `onLine`.
function collectLines(stream, sink, onLine, echoPrefix) {
  let partial = '';
  const emit = (line) => {
    sink.push(line);
    if (echoPrefix) process.stderr.write(`${echoPrefix}${line}\n`);
    onLine(line);
  };
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    const pieces = (partial + chunk).split('\n');
    partial = pieces.pop();
    for (const piece of pieces) emit(piece.replace(/\r$/, ''));
  });
  stream.on('end', () => {
    if (partial) emit(partial);
    partial = '';
  });
}

function tail(lines) {
  const shown = lines.slice(-STDERR_LINES_IN_ERRORS);
  return shown.length ? shown.join('\n') : '(nothing on stderr)';
}

function toMatcher(pattern) {
  if (typeof pattern === 'string') return (line) => line.includes(pattern);
  // A global or sticky regex carries state between test() calls.
  const regex = new RegExp(pattern.source, pattern.flags.replace(/[gy]/g, ''));
  return (line) => regex.test(line);
}

/**
 * Starts the server binary on a free loopback port and waits until it accepts
 * connections.
 *
 * Options:
 *   args      extra command-line arguments, after the defaults
 *   env       variables added to this process's environment (undefined removes one)
 *   cwd       working directory; the build folder by default, where
 *             "../Resources/template" names the project's message files
 *   configXml contents of a wt_config.xml, written to a temporary file that is
 *             passed with --config
 *   docroot   document root; <build>/docroot by default, null to leave out --docroot
 *   port      port to listen on; a free one by default
 *   http      false to leave out --http-address and --http-port (e.g. an
 *             HTTPS-only server, given its options in `args`); `port` is then
 *             only the port waited for
 *   binary    executable; APP_BINARY (relative to the project root) by default
 *   waitReady false to return at once, e.g. when the server is expected to
 *             refuse to start (then await `exited`)
 *   readyTimeoutMs  how long to wait for the port (10 s)
 *   stdout    where the server's standard output goes instead of a pipe read
 *             here (a stream with a descriptor, e.g. another process's stdin);
 *             the returned stdout then stays empty
 *   launcher  a command and its arguments that run the server, e.g. ['nohup']
 *             (found on PATH); the process signalled is then the launcher,
 *             which must exec the server
 *
 * Returns { url, port, proc, stdout, stderr, exited, stop, mark, waitForLog }:
 *   stdout, stderr  arrays of lines so far (they keep growing)
 *   exited          promise of { code, signal } once the process has ended
 *   stop(signal = 'SIGINT', { timeoutMs }) sends the signal, SIGKILL after
 *                   timeoutMs (10 s), and resolves with { code, signal }
 *   mark()          where the output is now, for waitForLog's since
 *   waitForLog(pattern, timeoutMs = 5000) resolves with the first line of
 *                   stdout or stderr, past or future, that matches (RegExp or
 *                   substring); rejects on timeout or when the process ends.
 *                   In place of timeoutMs, { timeoutMs, since: mark() } looks
 *                   only at lines written after the mark.
 */
export async function startServer({
  args = [],
  env = {},
  cwd = buildDir(),
  configXml,
  docroot = path.join(buildDir(), 'docroot'),
  port,
  http = true,
  binary = appBinary(),
  waitReady = true,
  readyTimeoutMs = READY_TIMEOUT_MS,
  stdout: stdoutTarget,
  launcher = [],
} = {}) {
  installExitHooks();

  if (!fs.existsSync(binary)) {
    throw new Error(`server binary ${binary} does not exist: build it first (bash scripts/build.sh)`);
  }

  const listenPort = port ?? await findFreePort();
  let tempDir = null;
  const argv = [];
  if (docroot !== null) argv.push('--docroot', docroot);
  if (http) argv.push('--http-address', '127.0.0.1', '--http-port', String(listenPort));
  if (configXml !== undefined) {
    tempDir = fs.mkdtempSync(path.join(os.tmpdir(), 'issue6392-test-'));
    const configPath = path.join(tempDir, 'wt_config.xml');
    fs.writeFileSync(configPath, configXml);
    argv.push('--config', configPath);
  }
  argv.push(...args);

  const childEnv = { ...process.env };
  for (const [name, value] of Object.entries(env)) {
    if (value === undefined) delete childEnv[name];
    else childEnv[name] = String(value);
  }

  const [command, ...commandArgs] = [...launcher, binary, ...argv];
  const proc = spawn(command, commandArgs,
    { cwd, env: childEnv, stdio: ['ignore', stdoutTarget ?? 'pipe', 'pipe'] });

  const stdout = [];
  const stderr = [];
  const lineWatchers = new Set();
  const onLine = (line) => { for (const watcher of lineWatchers) watcher(line); };
  const echo = process.env.HARNESS_ECHO ? `[server ${listenPort}] ` : null;
  if (proc.stdout) collectLines(proc.stdout, stdout, onLine, echo);
  collectLines(proc.stderr, stderr, onLine, echo);

  let exitInfo = null;
  const handle = {
    killNow() {
      if (!exitInfo && proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
    },
  };
  liveServers.add(handle);

  const exited = new Promise((resolve) => {
    const finish = (info) => {
      if (exitInfo) return;
      exitInfo = info;
      liveServers.delete(handle);
      if (tempDir) fs.rmSync(tempDir, { recursive: true, force: true });
      for (const watcher of lineWatchers) watcher(null);
      resolve(info);
    };
    // 'close' comes after both pipes are drained, so every line is in by then.
    proc.once('close', (code, signal) => finish({ code, signal }));
    proc.once('error', (error) => {
      stderr.push(`failed to start ${binary}: ${error.message}`);
      finish({ code: null, signal: null, error });
    });
  });

  // A server the test forgot to stop must not keep the test file alive: the
  // 'exit' hook above kills it. Awaited operations hold their own timers.
  proc.unref();
  proc.stdout?.unref?.();
  proc.stderr.unref?.();

  async function stop(signal = 'SIGINT', { timeoutMs = STOP_TIMEOUT_MS } = {}) {
    if (exitInfo) return exitInfo;
    proc.kill(signal);
    const escalation = setTimeout(() => handle.killNow(), timeoutMs);
    try {
      return await exited;
    } finally {
      clearTimeout(escalation);
    }
  }

  const mark = () => ({ stdout: stdout.length, stderr: stderr.length });

  function waitForLog(pattern, options = {}) {
    const { timeoutMs = LOG_TIMEOUT_MS, since = { stdout: 0, stderr: 0 } } =
      typeof options === 'number' ? { timeoutMs: options } : options;
    const matches = toMatcher(pattern);
    const seen = [...stdout.slice(since.stdout), ...stderr.slice(since.stderr)].find(matches);
    if (seen !== undefined) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const finish = (settle, value) => {
        clearTimeout(timer);
        lineWatchers.delete(watcher);
        settle(value);
      };
      const watcher = (line) => {
        if (line === null) {
          finish(reject, new Error(
            `server ended (${JSON.stringify(exitInfo)}) without logging ${pattern}; stderr:\n${tail(stderr)}`));
        } else if (matches(line)) {
          finish(resolve, line);
        }
      };
      const timer = setTimeout(() => finish(reject, new Error(
        `no log line matched ${pattern} within ${timeoutMs} ms; stderr:\n${tail(stderr)}`)), timeoutMs);
      if (exitInfo) watcher(null);
      else lineWatchers.add(watcher);
    });
  }

  const server = {
    url: `http://127.0.0.1:${listenPort}`,
    port: listenPort,
    proc,
    stdout,
    stderr,
    exited,
    stop,
    mark,
    waitForLog,
  };
  if (!waitReady) return server;

  const deadline = Date.now() + readyTimeoutMs;
  for (;;) {
    if (exitInfo) {
      throw new Error(
        `server exited (${JSON.stringify({ code: exitInfo.code, signal: exitInfo.signal })}) `
        + `before listening on port ${listenPort}; stderr:\n${tail(stderr)}`);
    }
    if (await acceptsConnections(listenPort)) return server;
    if (Date.now() > deadline) {
      await stop('SIGKILL');
      throw new Error(`server did not listen on port ${listenPort} within ${readyTimeoutMs} ms; stderr:\n${tail(stderr)}`);
    }
    await sleep(READY_POLL_MS);
  }
}

/**
 * Launches Debian's Chromium headless. It sends no Accept-Language header of
 * its own (see the top of this file); give one per page with newPage().
 * Extra Chromium switches can be added with { args }.
 */
export async function launchBrowser({ args = [] } = {}) {
  return chromium.launch({
    executablePath: CHROMIUM_PATH,
    args: [...CHROMIUM_ARGS, '--accept-lang=', ...args],
  });
}

/**
 * Opens a page in a fresh context (its own cookies, so its own session).
 *   acceptLanguage  the Accept-Language header sent with every request,
 *                   exactly as given ('' sends an empty header); undefined or
 *                   null sends none
 *   locale          accepted as another name for acceptLanguage (the header
 *                   only: navigator.language stays Chromium's own)
 *   userAgent       the User-Agent header and navigator.userAgent
 *   contextOptions  any further Playwright context options
 * Closing the page's context: `await page.context().close()`.
 */
export async function newPage(browser, {
  acceptLanguage, locale, userAgent, contextOptions = {},
} = {}) {
  if (acceptLanguage != null && locale != null && acceptLanguage !== locale) {
    throw new Error('newPage: give acceptLanguage or locale, not two different values');
  }
  if ('locale' in contextOptions) {
    throw new Error('newPage: contextOptions.locale would make Chromium rewrite Accept-Language; use acceptLanguage');
  }
  const header = acceptLanguage ?? locale;
  const options = { ...contextOptions };
  if (header != null) {
    options.extraHTTPHeaders = { ...options.extraHTTPHeaders, 'Accept-Language': String(header) };
  }
  if (userAgent != null) options.userAgent = userAgent;
  const context = await browser.newContext(options);
  return context.newPage();
}
