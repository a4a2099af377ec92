// The page around the saver: the Start button, the picture under the water
// (a snapshot of the visitor's screen, a picture dropped or picked, or the
// built-in desktop), full screen, input, the message box, and the
// deterministic page that the tests compare with the virtual display:
//   index.html?seconds=S&size=WxH[&fps=N][&args=A]
"use strict";

(function () {
  const query = new URLSearchParams(location.search);
  const deterministic = ["seconds", "size", "fps", "args"].some((k) => query.has(k));
  const canvas = document.getElementById("screen");
  const stage = document.getElementById("stage");
  const intro = document.getElementById("intro");
  const statusLine = document.getElementById("status");
  let context = null;
  // The input waiting for the saver (the tests look at it while the saver
  // is held).
  const events = [];
  let listening = false;
  // KeyboardEvent.code to the key's number: the letter keys, which give
  // their letter's virtual key and control character in any layout, have
  // their evdev code (KeyQ 16, KeyA 30, KeyZ 44, ...); any other key gets one
  // of 128..255 of its own.
  const codes = new Map();
  [["QWERTYUIOP", 16], ["ASDFGHJKL", 30], ["ZXCVBNM", 44]].forEach(([letters, first]) => {
    Array.from(letters).forEach((l, i) => codes.set("Key" + l, first + i));
  });
  let otherCodes = 0;

  // X keysyms of the named keys: the key table the other displays share.
  const namedKeys = {
    Backspace: 0xff08, Tab: 0xff09, Enter: 0xff0d, Pause: 0xff13, ScrollLock: 0xff14,
    Escape: 0xff1b, Home: 0xff50, ArrowLeft: 0xff51, ArrowUp: 0xff52, ArrowRight: 0xff53,
    ArrowDown: 0xff54, PageUp: 0xff55, PageDown: 0xff56, End: 0xff57, PrintScreen: 0xff61,
    Insert: 0xff63, NumLock: 0xff7f, Shift: 0xffe1, Control: 0xffe3, CapsLock: 0xffe5,
    Meta: 0xffe7, Alt: 0xffe9, AltGraph: 0xfe03, Delete: 0xffff, Clear: 0xff0b,
  };
  for (let i = 1; i <= 12; i++) namedKeys["F" + i] = 0xffbe + i - 1;

  function keysymOf(key) {
    if (key in namedKeys) return namedKeys[key];
    const chars = Array.from(key);
    if (chars.length !== 1) return 0; // "Dead", "Unidentified", ...
    const c = chars[0].codePointAt(0);
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return 0;
    return c < 0x100 ? c : 0x1000000 + c;
  }

  function codeOf(code) {
    if (!codes.has(code)) codes.set(code, 128 + (otherCodes++ % 128));
    return codes.get(code);
  }

  function where(e) {
    const r = canvas.getBoundingClientRect();
    return [
      Math.floor(((e.clientX - r.left) * canvas.width) / Math.max(1, r.width)),
      Math.floor(((e.clientY - r.top) * canvas.height) / Math.max(1, r.height)),
    ];
  }

  function flags(e) {
    // MK_LBUTTON 1, MK_RBUTTON 2, MK_SHIFT 4, MK_CONTROL 8, MK_MBUTTON 16
    let f = 0;
    if (e.buttons & 1) f |= 1;
    if (e.buttons & 2) f |= 2;
    if (e.buttons & 4) f |= 16;
    if (e.shiftKey) f |= 4;
    if (e.ctrlKey) f |= 8;
    return f;
  }

  const onKey = (e) => {
    if (document.getElementById("box").open) return;
    e.preventDefault();
    const keysym = keysymOf(e.key);
    if (keysym === 0) return;
    events.push([1, keysym, codeOf(e.code), e.type === "keydown" ? 1 : 0, e.ctrlKey ? 1 : 0,
      e.altKey ? 1 : 0]);
  };
  // The hand's motion while the pointer is locked, in device pixels: whole
  // ones move the saver's pointer, what is left of a fraction waits for the
  // next motion.
  let restX = 0;
  let restY = 0;
  function motion(e) {
    const dpr = window.devicePixelRatio || 1;
    restX += (e.movementX || 0) * dpr;
    restY += (e.movementY || 0) * dpr;
    const dx = Math.trunc(restX);
    const dy = Math.trunc(restY);
    restX -= dx;
    restY -= dy;
    return [dx, dy];
  }

  // One pointer event as the saver's input. `locked` says whether the page
  // holds the pointer locked.
  function pointerEvent(e, locked) {
    const kind = e.type === "pointermove" ? 0 : e.type === "pointerdown" ? 1 : 2;
    // Locked, a move is the motion, and a press or release is where the
    // saver's pointer is (the kinds 3, 4, 5).
    let [x, y] = [0, 0];
    if (!locked) {
      [x, y] = where(e);
    } else if (kind === 0) {
      [x, y] = motion(e);
      if (x === 0 && y === 0) return;
    }
    // The saver's buttons: left, middle, right.
    events.push([2, locked ? kind + 3 : kind, x, y, flags(e), kind === 0 ? -1 : e.button]);
  }
  const onPointer = (e) => {
    const locked = document.pointerLockElement === canvas;
    pointerEvent(e, locked);
    if (e.type !== "pointermove") e.preventDefault();
    if (e.type === "pointerdown" && !locked && lockWanted) pointerLock(true);
  };
  const noMenu = (e) => e.preventDefault();

  function listen(on) {
    if (on === listening) return;
    listening = on;
    const f = on ? "addEventListener" : "removeEventListener";
    window[f]("keydown", onKey, true);
    window[f]("keyup", onKey, true);
    canvas[f]("pointermove", onPointer);
    canvas[f]("pointerdown", onPointer);
    canvas[f]("pointerup", onPointer);
    canvas[f]("contextmenu", noMenu);
  }

  // What the saver asks of the page (platform/web/web_host.cpp).
  let heap = null;
  const host = {
    present(ptr, x, y, w, h) {
      if (!heap || heap.buffer !== Module.HEAPU8.buffer) heap = Module.HEAPU8;
      const pixels = new Uint8ClampedArray(heap.buffer, ptr, w * h * 4);
      context.putImageData(new ImageData(pixels, w, h), x, y);
    },
    nextEvent(out) {
      const e = events.shift();
      if (!e) return false;
      Module.HEAP32.set(e, out >> 2);
      return true;
    },
    nextFrame(wakeUp) {
      const b = window.bubblefish;
      b.frames++;
      // A test may hold the saver at a frame, to look at the canvas as it
      // stands, and let it go on with bubblefish.resume().
      if (b.holdAt === b.frames) {
        b.resume = () => { b.resume = null; requestAnimationFrame(() => wakeUp()); };
        return;
      }
      requestAnimationFrame(() => wakeUp());
    },
    yieldNow(wakeUp) {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => wakeUp();
      channel.port2.postMessage(0);
    },
    // The run's call trace (?trace=1), as bubblefish-virtual --trace writes it.
    traceWanted() { return query.has("trace"); },
    keepTrace(text) { window.bubblefish.trace = text; },
    // The run ends here with `status`; the saver is never woken again.
    abandon(status, reason) {
      console.warn("bubblefish: " + reason);
      listen(false);
      const b = window.bubblefish;
      b.ms = performance.now() - b.started;
      b.status = status;
      b.done = true;
    },
    messageBox(text, caption, wakeUp) {
      window.bubblefish.messages.push({ caption, text });
      if (!wakeUp) return;
      const box = document.getElementById("box");
      document.getElementById("box-caption").textContent = caption;
      document.getElementById("box-text").textContent = text;
      box.addEventListener("close", () => wakeUp(), { once: true });
      box.showModal();
    },
  };

  window.bubblefish = { done: false, status: null, messages: [], frames: 0, events };
  const ready = new Promise((resolve) => {
    window.Module = { bubblefishHost: host, onRuntimeInitialized: resolve,
      print: (t) => console.log(t), printErr: (t) => console.warn(t) };
  });

  // Runs the saver once; `rgba` is the picture (or null) of the canvas's size.
  async function run(deterministicRun, keyAtMs, fps, args, rgba) {
    await ready;
    context = canvas.getContext("2d", { alpha: false });
    let picture = 0;
    if (rgba) {
      picture = Module._malloc(rgba.length);
      if (picture === 0) throw new Error("not enough memory for the picture");
      Module.HEAPU8.set(rgba, picture);
    }
    window.bubblefish.done = false;
    window.bubblefish.status = null;
    window.bubblefish.frames = 0;
    window.bubblefish.trace = null;
    window.bubblefish.started = performance.now();
    // The picture stays in the page, for the page's tests to compare with.
    window.bubblefish.picture = rgba;
    events.length = 0;
    listen(!deterministicRun);
    let status;
    try {
      status = await Module.ccall("bf_web_run", "number",
        ["number", "number", "number", "number", "number", "string", "number", "number"],
        [canvas.width, canvas.height, deterministicRun ? 1 : 0, keyAtMs, fps, args, picture,
          window.devicePixelRatio || 1],
        { async: true });
    } finally {
      listen(false);
      if (picture) Module._free(picture);
    }
    window.bubblefish.ms = performance.now() - window.bubblefish.started;
    window.bubblefish.status = status;
    window.bubblefish.picture = null;
    window.bubblefish.done = true;
    return status;
  }

  function deviceSize(element) {
    const dpr = window.devicePixelRatio || 1;
    return [Math.max(1, Math.round(element.clientWidth * dpr)),
      Math.max(1, Math.round(element.clientHeight * dpr))];
  }

  // The picture drawn to fill a screen of w × h, as RGBA.
  function pictureOf(source, sw, sh, w, h) {
    const c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    const g = c.getContext("2d", { alpha: false });
    g.drawImage(source, 0, 0, sw, sh, 0, 0, w, h);
    return new Uint8Array(g.getImageData(0, 0, w, h).data.buffer);
  }

  // One frame of the visitor's screen, the stream stopped at once.
  async function snapshot() {
    const stream = await navigator.mediaDevices.getDisplayMedia({ video: true, audio: false });
    try {
      const video = document.createElement("video");
      video.muted = true;
      video.srcObject = stream;
      await video.play();
      if (video.videoWidth === 0) await new Promise((r) => video.addEventListener("resize", r, { once: true }));
      const c = document.createElement("canvas");
      c.width = video.videoWidth;
      c.height = video.videoHeight;
      c.getContext("2d").drawImage(video, 0, 0);
      video.srcObject = null;
      return c;
    } finally {
      stream.getTracks().forEach((t) => t.stop());
    }
  }

  async function fullScreen(on) {
    try {
      if (on && !document.fullscreenElement) await stage.requestFullscreen({ navigationUI: "hide" });
      if (!on && document.fullscreenElement) await document.exitFullscreen();
    } catch (e) {
      // Refused (no gesture, or not allowed): the saver runs in the window.
    }
  }

  // The pointer held to the canvas, where the browser grants it: the hand's
  // motion then moves the saver's pointer, as on the desktop. Without it, the
  // pointer's positions do. A browser that wants a gesture for it is asked
  // again at the visitor's next press on the canvas.
  let lockWanted = false;
  async function pointerLock(on) {
    lockWanted = on;
    try {
      if (on && document.fullscreenElement && document.pointerLockElement !== canvas) {
        await canvas.requestPointerLock();
      }
    } catch (e) {
      // Refused for now: the saver follows the pointer's positions.
    }
    if (!lockWanted && document.pointerLockElement) document.exitPointerLock();
  }

  async function interactive(source) {
    intro.hidden = true;
    stage.hidden = false;
    stage.classList.add("running");
    await fullScreen(true);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const [w, h] = deviceSize(stage);
    canvas.width = w;
    canvas.height = h;
    const rgba = source ? pictureOf(source, source.width, source.height, w, h) : null;
    const fps = query.has("speed") ? Number(query.get("speed")) : 20;
    pointerLock(true);
    try {
      await run(false, 0, fps, "/S", rgba);
    } catch (e) {
      statusLine.textContent = "The saver could not run: " + e;
    }
    pointerLock(false);
    await fullScreen(false);
    stage.classList.remove("running");
    stage.hidden = true;
    intro.hidden = false;
    document.getElementById("chooser").hidden = true;
    document.getElementById("start").hidden = false;
    document.getElementById("start").focus();
  }

  async function pictureFile(file) {
    try {
      const bitmap = await createImageBitmap(file);
      await interactive(bitmap);
    } catch (e) {
      statusLine.textContent = "That picture could not be read: " + e;
    }
  }

  function startPage() {
    const start = document.getElementById("start");
    const chooser = document.getElementById("chooser");
    const drop = document.getElementById("drop");
    start.addEventListener("click", async () => {
      statusLine.textContent = "";
      let shot = null;
      let why = "";
      if (navigator.mediaDevices && navigator.mediaDevices.getDisplayMedia) {
        try {
          shot = await snapshot();
        } catch (e) {
          why = "The screen was not shared (" + e.name + ").";
        }
      } else {
        why = "This browser cannot share the screen.";
      }
      if (shot) {
        await interactive(shot);
        return;
      }
      start.hidden = true;
      document.getElementById("chooser-why").textContent = why;
      chooser.hidden = false;
    });
    document.getElementById("builtin").addEventListener("click", () => interactive(null));
    document.getElementById("pick").addEventListener("change", (e) => {
      if (e.target.files.length) pictureFile(e.target.files[0]);
    });
    drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (e) => {
      e.preventDefault();
      drop.classList.remove("over");
      const file = Array.from(e.dataTransfer.files).find((f) => f.type.startsWith("image/"));
      if (file) pictureFile(file);
    });
  }

  async function deterministicPage() {
    const size = /^(\d+)x(\d+)$/.exec(query.get("size") || "640x480");
    const seconds = Number(query.get("seconds") || "12");
    const fps = Number(query.get("fps") || "20");
    if (!size || !(seconds >= 0 && seconds <= 3600) || !(fps >= 1 && fps <= 100000)) {
      statusLine.textContent = "bad query: size=WxH, seconds 0..3600, fps 1..100000";
      window.bubblefish = { done: true, status: 2, messages: [] };
      return;
    }
    intro.hidden = true;
    stage.hidden = false;
    canvas.width = Number(size[1]);
    canvas.height = Number(size[2]);
    const dpr = window.devicePixelRatio || 1;
    canvas.style.width = canvas.width / dpr + "px";
    canvas.style.height = canvas.height / dpr + "px";
    await run(true, Math.round(seconds * 1000), Math.floor(fps),
      query.has("args") ? query.get("args") : "/S", null);
  }

  if (deterministic) deterministicPage();
  else startPage();
})();
