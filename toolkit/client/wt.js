// The browser side of the toolkit. State lives on the server: this script
// reports DOM events, applies the markup the server answers with (swapping
// elements by id) and runs the JavaScript that comes with it. The wire
// contract is PROTOCOL.md, next to this file.
var Wt = (function () {
  "use strict";

  let config = null;          // {session, deploy, keepAlive}
  let page = 0;
  let seq = 0;
  let raised = [];            // "id.event", in the order raised, not yet sent
  let inFlight = false;
  let stopped = false;        // for good: fatal error, restart, or page left
  let unloadSent = false;
  let keepAliveTimer = 0;
  // Moving or refocusing an element makes the browser fire focus events that
  // no user raised; they must not reach the server. A change fired by moving
  // an edited field does go: it is the only change the browser will fire.
  let swapping = false;
  const focusEvents = new Set(["focus", "blur", "focusin", "focusout"]);

  // --- transport -----------------------------------------------------------

  function requestUrl(request, extra) {
    const query = new URLSearchParams({ wtd: config.session, request, ...extra });
    return (config.deploy || "/") + "?" + query;
  }

  function stop() {
    stopped = true;
    raised = [];
    clearInterval(keepAliveTimer);
  }

  function restart() {
    stop();
    location.reload();
  }

  const isHtml = (response) =>
    (response.headers.get("Content-Type") || "").startsWith("text/html");

  async function boot(bootConfig) {
    config = bootConfig;
    let response;
    try {
      response = await fetch(requestUrl("script"), { cache: "no-store" });
      if (!response.ok) {
        // The server's error page is meant to be shown as it is.
        const text = await response.text();
        stop();
        if (isHtml(response)) {
          document.open();
          document.write(text);
          document.close();
        } else {
          console.error("Wt: loading the application failed: HTTP " + response.status);
        }
        return;
      }
      await start(await response.json());
    } catch (e) {
      stop();
      console.error("Wt: loading the application failed:", e);
    }
  }

  function startKeepAlive() {
    const seconds = Number(config.keepAlive);
    if (seconds > 0) keepAliveTimer = setInterval(keepAlive, seconds * 1000);
  }

  async function keepAlive() {
    try {
      const response = await fetch(requestUrl("keepalive"), { method: "POST" });
      if (response.ok && (await response.json()).restart && !stopped) restart();
    } catch (e) {
      console.warn("Wt: keep-alive failed:", e);
    }
  }

  function raise(id, type) {
    if (stopped || !id || (swapping && focusEvents.has(type))) return;
    raised.push(id + "." + type);
    if (!inFlight) sendUpdate();
  }

  async function sendUpdate() {
    inFlight = true;
    const body = new URLSearchParams({ page, seq: ++seq });
    for (const field of document.querySelectorAll("[data-wt-form]")) {
      if (field.id) body.append("v." + field.id, field.value ?? "");
    }
    for (const event of raised) body.append("e", event);
    raised = [];
    try {
      const response = await fetch(requestUrl("update"), { method: "POST", body });
      if (stopped) return;
      if (!response.ok) {
        console.error("Wt: update " + body.get("seq") + " refused: HTTP " + response.status,
                      await response.text());
      } else {
        const reply = await response.json();
        if (stopped) return;
        if (reply.restart) return restart();
        applyUpdate(reply);
      }
    } catch (e) {
      console.error("Wt: update " + body.get("seq") + " failed:", e);
    }
    inFlight = false;
    // Events raised while this one was out (or by its js) go together now.
    if (raised.length && !stopped) sendUpdate();
  }

  // --- script loading ------------------------------------------------------

  function loadScript(url) {
    return new Promise((resolve) => {
      const script = document.createElement("script");
      script.src = url;
      script.onload = () => resolve(true);
      script.onerror = () => {
        script.remove();
        resolve(false);
      };
      document.head.appendChild(script);
    });
  }

  async function start(reply) {
    if (stopped) return;
    if (reply.restart) return restart();
    // Under progressive bootstrap there was no boot(): the reply carries it all.
    config ??= { session: reply.session, deploy: reply.deploy, keepAlive: reply.keepAlive };
    // The bootstrap page named its session by a token; the reply names it.
    if (reply.session) config.session = reply.session;
    page = reply.page;
    seq = 0;
    startKeepAlive();
    // The tab shows the title while the scripts load, and if one fails.
    if (typeof reply.title === "string") document.title = reply.title;

    const scripts = [...(reply.require || [])];
    if (!window.jQuery) scripts.unshift(requestUrl("resource", { resource: "jquery" }));
    for (const url of scripts) {
      if (!(await loadScript(url)) && !(await loadScript(url))) {
        stop();
        alert("Fatal error: failed loading " + url);
        return;
      }
    }

    if (typeof reply.html === "string") document.body.replaceChildren(parse(reply.html));
    wire(document.body);
    runJs(reply.js);
  }

  // --- rendering -----------------------------------------------------------

  function parse(html) {
    // A template parses any element (tr, option, ...) without a fitting parent.
    const template = document.createElement("template");
    template.innerHTML = html;
    return template.content;
  }

  function wire(root) {
    for (const element of root.querySelectorAll("[data-wt-on]")) {
      for (const type of element.getAttribute("data-wt-on").split(/\s+/)) {
        if (type) element.addEventListener(type, () => raise(element.id, type));
      }
    }
  }

  function replaceElement(id, html) {
    const old = document.getElementById(id);
    if (!old) {
      console.warn("Wt: no element to replace: " + id);
      return;
    }
    const fresh = parse(html);
    // Wired before the kept elements go in: those have their listeners already.
    wire(fresh);
    for (const slot of fresh.querySelectorAll("[data-wt-keep]")) {
      const keepId = slot.getAttribute("data-wt-keep");
      const kept = document.getElementById(keepId);
      if (kept) slot.replaceWith(kept);
      else console.warn("Wt: no element to keep: " + keepId);
    }
    old.replaceWith(fresh);
  }

  function saveFocus() {
    const element = document.activeElement;
    if (!element || element === document.body) return null;
    let selection = null;
    try {
      if (typeof element.selectionStart === "number") {
        selection = [element.selectionStart, element.selectionEnd, element.selectionDirection];
      }
    } catch {}
    return { element, id: element.id, selection };
  }

  // A moved element loses the focus; give it back, or to the element that
  // took its id, with the caret where it was.
  function restoreFocus(saved) {
    if (!saved) return;
    const element = saved.element.isConnected
      ? saved.element
      : saved.id && document.getElementById(saved.id);
    if (!element || element === document.activeElement) return;
    element.focus({ preventScroll: true });
    try {
      if (saved.selection) element.setSelectionRange(...saved.selection);
    } catch {}
  }

  // Fields whose change is waiting to be sent: the reply was composed before
  // the user's latest choice, which must not be overwritten by it.
  function unsentValues() {
    const values = new Map();
    for (const event of raised) {
      const id = event.slice(0, event.lastIndexOf("."));
      const field = document.getElementById(id);
      if (field && field.hasAttribute("data-wt-form")) values.set(id, field.value);
    }
    return values;
  }

  function applyUpdate(reply) {
    const focus = saveFocus();
    const unsent = unsentValues();
    swapping = true;
    try {
      for (const { id, html } of reply.replace || []) replaceElement(id, html);
      for (const [id, value] of unsent) {
        const field = document.getElementById(id);
        if (field) field.value = value;
      }
      restoreFocus(focus);
    } finally {
      swapping = false;
    }
    if (typeof reply.title === "string") document.title = reply.title;
    runJs(reply.js);
  }

  function runJs(js) {
    if (!js) return;
    try {
      new Function(js)();
    } catch (e) {
      alert("Wt internal error: " + describe(e));
    }
  }

  function describe(thrown) {
    if (thrown instanceof Error) return thrown.name + ": " + thrown.message;
    try {
      return String(thrown);
    } catch {
      return Object.prototype.toString.call(thrown);  // e.g. Object.create(null)
    }
  }

  // --- page lifetime -------------------------------------------------------

  addEventListener("pagehide", () => {
    if (!config || stopped) return;
    navigator.sendBeacon(requestUrl("unload", { page }));
    unloadSent = true;
    stop();
  });

  // Back from the back/forward cache, the session this page had is gone.
  addEventListener("pageshow", (event) => {
    if (event.persisted && unloadSent) location.reload();
  });

  return Object.freeze({ boot, start });
})();
