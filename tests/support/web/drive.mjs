// Drives the saver's page in the system's headless Chromium through
// playwright-core, for the web tests and the web benchmark:
//   node drive.mjs SITE OUTDIR page QUERY [PNG] the deterministic page [against PNG]
//   node drive.mjs SITE OUTDIR screenshot QUERY PNG   the page's canvas as shown
//   node drive.mjs SITE OUTDIR capture          Start with the screen shared
//   node drive.mjs SITE OUTDIR trace            Start with ?trace=1: trace.txt
//   node drive.mjs SITE OUTDIR refused PNG      Start refused, PNG dropped
//   node drive.mjs SITE OUTDIR lock             Start at 2 device pixels a CSS
//                                               one, the pointer locked
//   node drive.mjs SITE OUTDIR bench W H S      the page at W x H for S s
//   node drive.mjs SITE OUTDIR profile QUERY    the deterministic page under
//                                               the browser's sampling profiler:
//                                               page.cpuprofile, and the
//                                               functions' own time
//   node drive.mjs SITE OUTDIR said QUERY...    each query's words on the page,
//                                               then Start on the shared screen
//   node drive.mjs SITE OUTDIR file             the page opened from a file
//   node drive.mjs SITE OUTDIR settle JSON      Start on a stream of the test's
//                                               own (see fakeShare)
//   node drive.mjs SITE OUTDIR resize           the window resized mid-run
//   node drive.mjs SITE OUTDIR favicon          the icon the page names, fetched
// PLAYWRIGHT_CORE names the playwright-core folder. It prints what it saw as
// `name value` lines and writes the canvas (canvas.rgba) and the picture the
// saver was given (picture.rgba) into OUTDIR; it exits with 1 on a failure,
// its reason on stderr.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { chromium } = require(process.env.PLAYWRIGHT_CORE || "playwright-core");
const [site, outDir, command, ...rest] = process.argv.slice(2);
const bound = 120000; // generous: a loaded machine is slow, never wrong

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(":")) {
    const p = path.join(dir || ".", name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch {}
  }
  throw new Error(name + " is not on PATH");
}

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css",
  ".wasm": "application/wasm", ".png": "image/png", ".ico": "image/vnd.microsoft.icon" };
function serve() {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = path.join(site, path.normalize(name === "/" ? "/index.html" : name));
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
      res.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function launch(extra) {
  const args = [...extra];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: onPath("chromium"), headless: true, args });
}

async function canvasBytes(page, name) {
  const b64 = await page.evaluate((which) => {
    let bytes;
    if (which === "picture") {
      bytes = window.bubblefish.picture;
    } else {
      const c = document.getElementById("screen");
      bytes = new Uint8Array(c.getContext("2d").getImageData(0, 0, c.width, c.height).data.buffer);
    }
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }, name);
  fs.writeFileSync(path.join(outDir, name + ".rgba"), Buffer.from(b64, "base64"));
}

async function size(page) {
  const [w, h] = await page.evaluate(() => {
    const c = document.getElementById("screen");
    return [c.width, c.height];
  });
  console.log("width " + w);
  console.log("height " + h);
}

// Start runs; the test takes the canvas with the saver held at its fifth
// frame, lets it go on, then types a character and waits for the Start
// button to come back.
async function holdAtFifthFrame(page) {
  await page.evaluate(() => { window.bubblefish.holdAt = 5; });
}
async function runAndEnd(page) {
  await page.waitForFunction(() => window.bubblefish.resume, null, { timeout: bound });
  await size(page);
  await canvasBytes(page, "canvas");
  await canvasBytes(page, "picture");
  await page.evaluate(() => window.bubblefish.resume());
  await page.keyboard.press("q");
  await page.waitForFunction(() => window.bubblefish.done, null, { timeout: bound });
  await page.waitForSelector("#start", { state: "visible", timeout: bound });
  console.log("status " + (await page.evaluate(() => window.bubblefish.status)));
  console.log("start 1");
}

// A stand-in for the screen's share, installed before the page's scripts:
// getDisplayMedia gives a canvas's stream that shows `steps` in turn, each
// {at: ms after the share began, w, h, level}: squares of flat colours at
// `level` of their brightness. With `every`, a frame is sent that often,
// else only when the picture changes. The page's request is kept in
// window.shareAsked; window.sharePicture(w, h) draws the last step's
// picture.
function fakeShare(script) {
  const pattern = (g, w, h, level) => {
    for (let y = 0; y < h; y += 80) {
      for (let x = 0; x < w; x += 80) {
        const p = ((x / 80 + 10 * (y / 80)) * 0x2f1b37) & 0xffffff;
        const c = [(p >> 16) & 255, (p >> 8) & 255, p & 255].map((v) => Math.round(v * level));
        g.fillStyle = "rgb(" + c.join(",") + ")";
        g.fillRect(x, y, 80, 80);
      }
    }
  };
  window.sharePicture = (w, h) => {
    const c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    const g = c.getContext("2d");
    pattern(g, w, h, script.steps[script.steps.length - 1].level);
    return new Uint8Array(g.getImageData(0, 0, w, h).data.buffer);
  };
  navigator.mediaDevices.getDisplayMedia = async (options) => {
    window.shareAsked = JSON.stringify(options, (k, v) => (k === "controller" ? undefined : v));
    const c = document.createElement("canvas");
    const g = c.getContext("2d");
    const stream = c.captureStream(0);
    const track = stream.getVideoTracks()[0];
    const began = performance.now();
    let shown = -1;
    const tick = () => {
      if (track.readyState === "ended") return;
      const t = performance.now() - began;
      let i = 0;
      while (i + 1 < script.steps.length && script.steps[i + 1].at <= t) i++;
      if (i !== shown) {
        const step = script.steps[i];
        c.width = step.w;
        c.height = step.h;
        pattern(g, step.w, step.h, step.level);
        shown = i;
        track.requestFrame();
      } else if (script.every) {
        track.requestFrame();
      }
      setTimeout(tick, script.every || 10);
    };
    tick();
    return stream;
  };
}

// The page's words in its status line.
async function said(page) {
  return page.evaluate(() => document.getElementById("status").textContent);
}

async function main() {
  const server = await serve();
  const base = "http://127.0.0.1:" + server.address().port + "/index.html";
  // The capture prompt answered at once: with the fake device, a screen is
  // shared; without it, headless Chromium has no screen to share and the
  // page's request is refused.
  const flags = ["--use-fake-ui-for-media-stream"];
  if (command !== "refused") flags.push("--use-fake-device-for-media-stream");
  const browser = await launch(flags);
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 },
      deviceScaleFactor: command === "lock" ? 2 : 1 });
    page.on("pageerror", (e) => console.error("page error: " + e));
    page.on("console", (m) => console.error("page: " + m.text()));
    if (command === "page") {
      await page.goto(base + "?" + rest[0]);
      await page.waitForFunction(() => window.bubblefish && window.bubblefish.done, null,
        { timeout: bound });
      await size(page);
      await canvasBytes(page, "canvas");
      const b = await page.evaluate(() => window.bubblefish);
      console.log("status " + b.status);
      console.log("ms " + b.ms.toFixed(1));
      if (rest[1]) {
        // The canvas against a PNG, decoded by the browser as it stands.
        const png = fs.readFileSync(rest[1]).toString("base64");
        const differ = await page.evaluate(async (b64) => {
          const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
          const image = await createImageBitmap(new Blob([bytes], { type: "image/png" }),
            { colorSpaceConversion: "none", premultiplyAlpha: "none" });
          const c = document.getElementById("screen");
          if (image.width !== c.width || image.height !== c.height) return -1;
          const other = document.createElement("canvas");
          other.width = c.width;
          other.height = c.height;
          const g = other.getContext("2d");
          g.drawImage(image, 0, 0);
          const want = g.getImageData(0, 0, c.width, c.height).data;
          const got = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
          let n = 0;
          for (let i = 0; i < got.length; i += 4) {
            if (got[i] !== want[i] || got[i + 1] !== want[i + 1] || got[i + 2] !== want[i + 2]) n++;
          }
          return n;
        }, png);
        console.log("differ " + differ);
      }
      console.log("messages " + b.messages.length);
      for (const m of b.messages) console.log("message " + JSON.stringify(m));
    } else if (command === "profile") {
      // Every 100 us; a site built with --profiling-funcs has its functions'
      // names.
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
      await cdp.send("Profiler.start");
      await page.goto(base + "?" + rest[0]);
      await page.waitForFunction(() => window.bubblefish && window.bubblefish.done, null,
        { timeout: bound });
      const { profile } = await cdp.send("Profiler.stop");
      fs.writeFileSync(path.join(outDir, "page.cpuprofile"), JSON.stringify(profile));
      const b = await page.evaluate(() => window.bubblefish);
      console.log("status " + b.status);
      console.log("ms " + b.ms.toFixed(1));
      const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
      const own = new Map();
      let total = 0;
      profile.samples.forEach((id, i) => {
        const f = nodes.get(id).callFrame;
        const name = f.functionName || "(" + path.basename(f.url || "anonymous") + ")";
        own.set(name, (own.get(name) || 0) + profile.timeDeltas[i]);
        total += profile.timeDeltas[i];
      });
      console.log("sampled " + (total / 1000).toFixed(1));
      [...own].sort((a, b) => b[1] - a[1]).slice(0, 25).forEach(([name, us]) => {
        console.log("own " + (us / 1000).toFixed(1) + " ms " + ((100 * us) / total).toFixed(1) +
          " % " + name);
      });
    } else if (command === "screenshot") {
      // The page as the browser shows it, when the saver has ended.
      await page.goto(base + "?" + rest[0]);
      await page.waitForFunction(() => window.bubblefish && window.bubblefish.done, null,
        { timeout: bound });
      await page.locator("#screen").screenshot({ path: rest[1] });
      console.log("status " + (await page.evaluate(() => window.bubblefish.status)));
    } else if (command === "capture") {
      await page.goto(base);
      await holdAtFifthFrame(page);
      await page.click("#start");
      await runAndEnd(page);
    } else if (command === "trace") {
      // The interactive page with its call trace: some four seconds of the
      // saver at the page's pace, a typed character, and the trace it gave.
      await page.goto(base + "?trace=1");
      await page.click("#start");
      await page.waitForFunction(() => window.bubblefish.started &&
        performance.now() - window.bubblefish.started > 4000, null, { timeout: bound });
      await page.keyboard.press("q");
      await page.waitForFunction(() => window.bubblefish.done, null, { timeout: bound });
      const trace = await page.evaluate(() => window.bubblefish.trace);
      fs.writeFileSync(path.join(outDir, "trace.txt"), trace || "");
      console.log("status " + (await page.evaluate(() => window.bubblefish.status)));
      console.log("traced " + (trace ? 1 : 0));
    } else if (command === "refused") {
      await page.goto(base);
      await holdAtFifthFrame(page);
      await page.click("#start");
      await page.waitForSelector("#chooser", { state: "visible", timeout: bound });
      const png = fs.readFileSync(rest[0]).toString("base64");
      const dt = await page.evaluateHandle((b64) => {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const t = new DataTransfer();
        t.items.add(new File([bytes], "picture.png", { type: "image/png" }));
        return t;
      }, png);
      await page.dispatchEvent("#drop", "drop", { dataTransfer: dt });
      await runAndEnd(page);
    } else if (command === "ctrl-letter") {
      // Ctrl with the Cyrillic letter on the A key, as a Russian layout
      // types it, while the saver is held: what the page queues for it; then
      // the saver goes on and takes it.
      await page.goto(base);
      await holdAtFifthFrame(page);
      await page.click("#start");
      await page.waitForFunction(() => window.bubblefish.resume, null, { timeout: bound });
      await page.evaluate(() => { window.bubblefish.events.length = 0; });
      const cdp = await page.context().newCDPSession(page);
      const key = (type, k, code, vk, ctrl) => cdp.send("Input.dispatchKeyEvent",
        { type, key: k, code, windowsVirtualKeyCode: vk, modifiers: ctrl ? 2 : 0 });
      await key("rawKeyDown", "Control", "ControlLeft", 17, true);
      await key("rawKeyDown", "\u0444", "KeyA", 65, true);
      await key("keyUp", "\u0444", "KeyA", 65, true);
      await key("keyUp", "Control", "ControlLeft", 17, false);
      const queued = await page.evaluate(() => window.bubblefish.events.map((e) => e.join(",")));
      console.log("queued " + queued.join(" "));
      await page.evaluate(() => window.bubblefish.resume());
      await page.waitForFunction(() => window.bubblefish.done, null, { timeout: bound });
      console.log("status " + (await page.evaluate(() => window.bubblefish.status)));
    } else if (command === "lock") {
      // Full screen, the page locks the pointer; the hand's motion, while
      // the saver is held, is what the page queues for it. Then a move with
      // the left button held ends the saver, and the lock goes with it.
      await page.goto(base);
      await holdAtFifthFrame(page);
      await page.click("#start");
      await page.waitForFunction(() => window.bubblefish.resume, null, { timeout: bound });
      // Where the browser wants a gesture for the lock, a press on the canvas
      // gives it one.
      if (!(await page.evaluate(() => document.pointerLockElement))) {
        console.log("gesture 1");
        await page.mouse.click(400, 300);
      }
      await page.waitForFunction(() => document.pointerLockElement, null, { timeout: bound });
      console.log("locked " + (await page.evaluate(() => document.pointerLockElement.id)));
      await size(page);
      await canvasBytes(page, "canvas");
      await page.mouse.move(400, 300);
      await page.evaluate(() => { window.bubblefish.events.length = 0; });
      for (const [x, y] of [[410, 305], [407, 312], [395, 290]]) await page.mouse.move(x, y);
      const queued = await page.evaluate(() => window.bubblefish.events.map((e) => e.join(",")));
      console.log("queued " + queued.join(" "));
      await page.evaluate(() => window.bubblefish.resume());
      await page.mouse.down();
      await page.mouse.move(420, 320);
      await page.waitForFunction(() => window.bubblefish.done, null, { timeout: bound });
      await page.mouse.up();
      await page.waitForSelector("#start", { state: "visible", timeout: bound });
      console.log("status " + (await page.evaluate(() => window.bubblefish.status)));
      console.log("unlocked " + (await page.evaluate(() => (document.pointerLockElement ? 0 : 1))));
    } else if (command === "said") {
      // Each query's words and status; then Start runs the saver on the
      // shared screen, and a typed character ends it.
      for (let i = 0; i < rest.length; i++) {
        await page.goto(base + "?" + rest[i]);
        await page.waitForFunction(() => window.bubblefish && window.bubblefish.done, null,
          { timeout: bound });
        console.log("said" + i + " " + JSON.stringify(await said(page)));
        console.log("status" + i + " " + (await page.evaluate(() => window.bubblefish.status)));
        await holdAtFifthFrame(page);
        await page.click("#start", { timeout: bound });
        await page.waitForFunction(() => window.bubblefish.resume, null, { timeout: bound });
        await page.evaluate(() => window.bubblefish.resume());
        await page.keyboard.press("q");
        await page.waitForFunction(() => window.bubblefish.done, null, { timeout: bound });
        await page.waitForSelector("#start", { state: "visible", timeout: bound });
        console.log("after" + i + " " + (await page.evaluate(() => window.bubblefish.status)));
      }
    } else if (command === "file") {
      await page.goto("file://" + path.resolve(site, "index.html"));
      await page.waitForFunction(() => window.bubblefish && window.bubblefish.done, null,
        { timeout: bound });
      console.log("said " + JSON.stringify(await said(page)));
      console.log("start " + (await page.isVisible("#start") ? 1 : 0));
    } else if (command === "settle") {
      const script = JSON.parse(rest[0]);
      await page.addInitScript(fakeShare, script);
      await page.goto(base);
      await holdAtFifthFrame(page);
      await page.click("#start");
      await page.waitForFunction(() => window.bubblefish.resume, null, { timeout: bound });
      console.log("asked " + (await page.evaluate(() => window.shareAsked)));
      await size(page);
      await canvasBytes(page, "picture");
      const want = await page.evaluate(() => {
        const bytes = window.sharePicture(800, 600);
        let s = "";
        for (let i = 0; i < bytes.length; i += 0x8000) {
          s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        }
        return btoa(s);
      });
      fs.writeFileSync(path.join(outDir, "expected.rgba"), Buffer.from(want, "base64"));
      await page.evaluate(() => window.bubblefish.resume());
      await page.keyboard.press("q");
      await page.waitForFunction(() => window.bubblefish.done, null, { timeout: bound });
      console.log("status " + (await page.evaluate(() => window.bubblefish.status)));
    } else if (command === "resize") {
      // The window made smaller while the saver is held: the run ends, and
      // the page says why.
      await page.goto(base);
      await holdAtFifthFrame(page);
      await page.click("#start");
      await page.waitForFunction(() => window.bubblefish.resume, null, { timeout: bound });
      await page.setViewportSize({ width: 640, height: 480 });
      await page.waitForFunction(() => window.bubblefish.events.some((e) => e[0] === 3), null,
        { timeout: bound });
      console.log("queued " + (await page.evaluate(
        () => window.bubblefish.events.filter((e) => e[0] === 3).map((e) => e.join(",")))));
      await page.evaluate(() => window.bubblefish.resume());
      await page.waitForFunction(() => window.bubblefish.done, null, { timeout: bound });
      await page.waitForSelector("#start", { state: "visible", timeout: bound });
      console.log("status " + (await page.evaluate(() => window.bubblefish.status)));
      console.log("said " + JSON.stringify(await said(page)));
    } else if (command === "favicon") {
      await page.goto(base);
      const icon = await page.evaluate(async () => {
        const link = document.querySelector("link[rel=icon]");
        const r = await fetch(link.href);
        const bytes = new Uint8Array(await r.arrayBuffer());
        let s = "";
        for (const b of bytes) s += String.fromCharCode(b);
        return { type: r.headers.get("Content-Type"), b64: btoa(s) };
      });
      fs.writeFileSync(path.join(outDir, "favicon.ico"), Buffer.from(icon.b64, "base64"));
      console.log("type " + icon.type);
    } else if (command === "bench") {
      const [w, h, seconds] = rest.map(Number);
      await page.setViewportSize({ width: w, height: h });
      await page.goto(base);
      await page.click("#start");
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Performance.enable");
      await page.waitForFunction(() => window.bubblefish.frames >= 10, null, { timeout: bound });
      const metric = async () => {
        const m = (await cdp.send("Performance.getMetrics")).metrics;
        return Object.fromEntries(m.map((x) => [x.name, x.value]));
      };
      const f0 = await page.evaluate(() => window.bubblefish.frames);
      const m0 = await metric();
      const t0 = Date.now();
      await new Promise((r) => setTimeout(r, seconds * 1000));
      const f1 = await page.evaluate(() => window.bubblefish.frames);
      const m1 = await metric();
      const wall = (Date.now() - t0) / 1000;
      await size(page);
      console.log("fps " + ((f1 - f0) / wall).toFixed(1));
      console.log("busy " + ((100 * (m1.TaskDuration - m0.TaskDuration)) / wall).toFixed(1));
      console.log("script " + ((100 * (m1.ScriptDuration - m0.ScriptDuration)) / wall).toFixed(1));
      await page.keyboard.press("q");
      await page.waitForFunction(() => window.bubblefish.done, null, { timeout: bound });
      console.log("status " + (await page.evaluate(() => window.bubblefish.status)));
    } else {
      throw new Error("unknown command " + command);
    }
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((e) => {
  console.error(String(e && e.stack ? e.stack : e));
  process.exit(1);
});
