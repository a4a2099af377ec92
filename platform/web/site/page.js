// The page around the saver: the Start button, the picture under the water
// (a snapshot of the visitor's screen, a picture dropped or picked, or the
// built-in desktop), full screen, input, the message box, and the
// deterministic page that the tests compare with the virtual display:
//   index.html?seconds=S&size=WxH[&fps=N][&args=A]
// The saver reads the query (bf_web_read_query), by the rules of
// bubblefish-virtual's options. Whatever stops a run is said on the page, and
// Start works after it.
"use strict";

(function () {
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
  // The saver's frame of the canvas's size, as an ImageData over its memory:
  // made again when the frame moves or the memory grows.
  let frame = null;
  // Set while a run's canvas is shown at its own pixels, not stretched.
  let deterministicCanvas = false;
  // Settles the running call when the saver is abandoned.
  let abandoned = null;
  const host = {
    openCanvas(w, h) {
      frame = null;
      canvas.width = w;
      canvas.height = h;
      if (canvas.width !== w || canvas.height !== h) return false;
      context = canvas.getContext("2d", { alpha: false });
      if (!context) return false;
      const dpr = window.devicePixelRatio || 1;
      canvas.style.width = deterministicCanvas ? w / dpr + "px" : "";
      canvas.style.height = deterministicCanvas ? h / dpr + "px" : "";
      return true;
    },
    present(ptr, x, y, w, h) {
      const buffer = Module.HEAPU8.buffer;
      if (!frame || frame.ptr !== ptr || frame.buffer !== buffer) {
        const pixels = new Uint8ClampedArray(buffer, ptr, canvas.width * canvas.height * 4);
        frame = { ptr, buffer, image: new ImageData(pixels, canvas.width, canvas.height) };
      }
      // Only the rectangle is copied.
      context.putImageData(frame.image, 0, 0, x, y, w, h);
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
    traceWanted() { return traceWanted; },
    keepTrace(text) { window.bubblefish.trace = text; },
    // The run ends here with `status`; the saver is never woken again.
    abandon(status, reason) {
      console.warn("bubblefish: " + reason);
      if (abandoned) abandoned({ status, reason });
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

  window.bubblefish = { done: false, status: null, error: "", messages: [], frames: 0, events };
  let notLoaded = null;
  const ready = new Promise((resolve, reject) => {
    notLoaded = reject;
    window.Module = { bubblefishHost: host, onRuntimeInitialized: resolve,
      onAbort: (what) => reject(new Error(String(what))),
      print: (t) => console.log(t), printErr: (t) => console.warn(t) };
  });
  ready.catch(() => {}); // said where it is awaited
  // A saver that was abandoned left its stack behind: a new run starts from a
  // fresh page.
  let runtimeSpent = false;

  // Runs the saver once on a screen of w × h; `rgba` is the picture (or
  // null). Returns its exit status; a run that could not start returns 255
  // with the reason in window.bubblefish.error.
  async function run(deterministicRun, w, h, keyAtMs, fps, args, rgba) {
    await ready;
    const b = window.bubblefish;
    b.done = false;
    b.status = null;
    b.error = "";
    b.frames = 0;
    b.trace = null;
    b.started = performance.now();
    // The picture stays in the page, for the page's tests to compare with.
    b.picture = rgba;
    let picture = 0;
    if (rgba) {
      picture = Module._malloc(rgba.length);
      if (picture === 0) {
        b.error = "there is not enough memory for a picture of " + w + "x" + h + " pixels";
        b.status = 255;
        b.done = true;
        return 255;
      }
      Module.HEAPU8.set(rgba, picture);
    }
    deterministicCanvas = deterministicRun;
    events.length = 0;
    listen(!deterministicRun);
    let status;
    try {
      const end = new Promise((resolve) => { abandoned = resolve; });
      const call = Module.ccall("bf_web_run", "number",
        ["number", "number", "number", "number", "number", "string", "number", "number"],
        [w, h, deterministicRun ? 1 : 0, keyAtMs, fps, args, picture,
          window.devicePixelRatio || 1],
        { async: true });
      const result = await Promise.race([Promise.resolve(call), end]);
      if (typeof result === "number") {
        status = result;
        if (status === 255) b.error = Module.ccall("bf_web_error", "string", [], []);
      } else {
        runtimeSpent = true;
        status = result.status;
        b.error = result.reason;
      }
    } finally {
      abandoned = null;
      listen(false);
      if (picture && !runtimeSpent) Module._free(picture);
    }
    b.ms = performance.now() - b.started;
    b.status = status;
    b.picture = null;
    b.done = true;
    return status;
  }

  // The page's words for what stopped it, on the first page with Start.
  function say(text) {
    statusLine.textContent = text;
    stage.hidden = true;
    stage.classList.remove("running");
    intro.hidden = false;
    document.getElementById("chooser").hidden = true;
    const start = document.getElementById("start");
    start.hidden = false;
  }

  // Why a run ended, in words, or "" when it ended as the saver does.
  function why(status, resized) {
    const b = window.bubblefish;
    if (resized) {
      return "The window changed from " + resized[0] + "x" + resized[1] + " to " + resized[2] +
        "x" + resized[3] + " pixels, which the saver cannot follow, so it ended.";
    }
    if (b.error) {
      return "The saver could not " + (status === 255 ? "start" : "go on") + ": " + b.error + "." +
        (runtimeSpent ? " Start loads the page afresh." : "");
    }
    return "";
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

  // The share of the screen the page asks for: the whole screen, without the
  // pointer (the compositor's arrow would sit in the picture under the fish),
  // this tab not offered, and no switching while shared.
  const shareOptions = {
    video: { cursor: "never", displaySurface: "monitor" },
    audio: false,
    selfBrowserSurface: "exclude",
    surfaceSwitching: "exclude",
    monitorTypeSurfaces: "include",
    systemAudio: "exclude",
  };

  // A frame's brightness: the mean luma of a grid of samples, 0 to 255.
  const probe = document.createElement("canvas");
  probe.width = 64;
  probe.height = 36;
  const probeContext = probe.getContext("2d", { willReadFrequently: true });
  function brightnessOf(video) {
    probeContext.drawImage(video, 0, 0, probe.width, probe.height);
    const d = probeContext.getImageData(0, 0, probe.width, probe.height).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) sum += 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2];
    return sum / (probe.width * probe.height);
  }

  // The first settled frame of the stream: one whose size and brightness
  // stay the same (within kSettledLuma of 255) in the frames of the next
  // kSettledMs, looked at every kLookMs (frames come when the screen
  // changes, or steadily, as the browser has it). A desktop's first frames
  // of a share are often not yet its picture: dimmed while the compositor
  // fades the chooser away, or of another size. What moves on the screen
  // (a clock, a video) leaves its brightness as it is; a stream that still
  // does not settle gives its frame at kSettleBoundMs, soon enough for the
  // click's leave to go full screen.
  const kSettledMs = 400;
  const kLookMs = 16;
  const kSettledLuma = 1;
  const kSettleBoundMs = 2500;
  function settledFrame(stream) {
    const video = document.createElement("video");
    video.muted = true;
    video.playsInline = true;
    video.srcObject = stream;
    return new Promise((resolve, reject) => {
      const began = performance.now();
      let candidate = null;
      let done = false;
      const copy = () => {
        const c = document.createElement("canvas");
        c.width = video.videoWidth;
        c.height = video.videoHeight;
        c.getContext("2d").drawImage(video, 0, 0);
        return c;
      };
      let last = 0;
      const look = () => {
        if (done) return;
        const now = performance.now();
        // A page held up (a busy machine) looked at the stream for no longer
        // than one look's worth.
        const looked = Math.min(now - last, kLookMs * 3);
        last = now;
        const w = video.videoWidth;
        const h = video.videoHeight;
        if (w > 0 && h > 0 && video.readyState >= 2) {
          const luma = brightnessOf(video);
          if (!candidate || candidate.w !== w || candidate.h !== h ||
            Math.abs(candidate.luma - luma) > kSettledLuma) {
            candidate = { w, h, luma, seen: 0, frame: copy() };
          } else if ((candidate.seen += looked) >= kSettledMs) {
            done = true;
            resolve(candidate.frame);
            return;
          }
          if (now - began >= kSettleBoundMs) {
            done = true;
            resolve(copy());
            return;
          }
        } else if (now - began >= kSettleBoundMs) {
          done = true;
          reject(new Error("the shared screen sent no picture"));
          return;
        }
        setTimeout(look, kLookMs);
      };
      video.play().then(look, (e) => { done = true; reject(e); });
      stream.getVideoTracks().forEach((t) => t.addEventListener("ended", () => {
        if (!done) {
          done = true;
          if (candidate) resolve(candidate.frame);
          else reject(new Error("the screen's sharing ended before it sent a picture"));
        }
      }));
    });
  }

  // One settled frame of the visitor's screen, the stream stopped at once.
  async function snapshot() {
    const options = { ...shareOptions };
    // Sharing a window or a tab, the page keeps the focus.
    let controller = null;
    if (typeof CaptureController === "function") {
      controller = new CaptureController();
      options.controller = controller;
    }
    const stream = await navigator.mediaDevices.getDisplayMedia(options);
    if (controller && controller.setFocusBehavior) {
      try {
        controller.setFocusBehavior("no-focus-change");
      } catch (e) {
        // A whole screen has no focus to keep.
      }
    }
    try {
      return await settledFrame(stream);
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

  // Speed of the interactive page, and whether to keep the trace, from a
  // good query.
  let speed = 20;
  let traceWanted = false;

  async function interactive(source) {
    if (runtimeSpent) {
      location.assign(location.pathname);
      return;
    }
    statusLine.textContent = "";
    intro.hidden = true;
    stage.hidden = false;
    stage.classList.add("running");
    await fullScreen(true);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const [w, h] = deviceSize(stage);
    let rgba = null;
    let status = 255;
    // A window that changes size under the saver ends it, as a desktop's
    // screen does: the picture stays at its own pixels meanwhile.
    let resized = null;
    const onResize = () => {
      const [nw, nh] = deviceSize(stage);
      if (resized || (nw === w && nh === h)) return;
      resized = [w, h, nw, nh];
      stage.classList.remove("running");
      const dpr = window.devicePixelRatio || 1;
      canvas.style.width = w / dpr + "px";
      canvas.style.height = h / dpr + "px";
      events.push([3, nw, nh, 0, 0, 0]);
    };
    window.addEventListener("resize", onResize);
    try {
      rgba = source ? pictureOf(source, source.width, source.height, w, h) : null;
      pointerLock(true);
      status = await run(false, w, h, 0, speed, "/S", rgba);
    } catch (e) {
      window.bubblefish.error = String(e && e.message ? e.message : e);
      window.bubblefish.status = status;
      window.bubblefish.done = true;
    }
    window.removeEventListener("resize", onResize);
    pointerLock(false);
    await fullScreen(false);
    say(why(status, resized));
    document.getElementById("start").focus();
  }

  async function pictureFile(file) {
    let bitmap;
    try {
      bitmap = await createImageBitmap(file);
    } catch (e) {
      statusLine.textContent = "That picture could not be read (" + (e.name || e) + ").";
      return;
    }
    await interactive(bitmap);
  }

  function startPage() {
    const start = document.getElementById("start");
    const chooser = document.getElementById("chooser");
    const drop = document.getElementById("drop");
    start.addEventListener("click", async () => {
      statusLine.textContent = "";
      let shot = null;
      let reason = "";
      if (navigator.mediaDevices && navigator.mediaDevices.getDisplayMedia) {
        try {
          shot = await snapshot();
        } catch (e) {
          reason = e.name === "NotAllowedError" || e.name === "AbortError"
            ? "The screen was not shared (" + e.name + ")."
            : "The screen could not be shared: " + (e.message || e.name) + ".";
        }
      } else {
        reason = "This browser cannot share the screen.";
      }
      if (shot) {
        await interactive(shot);
        return;
      }
      start.hidden = true;
      document.getElementById("chooser-why").textContent = reason;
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

  // The deterministic page; the canvas keeps its last frame.
  async function deterministicPage(q) {
    intro.hidden = true;
    stage.hidden = false;
    const status = await run(true, q.width, q.height, Math.round(q.seconds * 1000), q.fps,
      q.args, null);
    const words = why(status, null);
    if (words) say(words);
  }

  // Opened from a file, the browser lets the page fetch nothing, the saver's
  // WebAssembly included.
  function fromFile() {
    const folder = decodeURIComponent(location.pathname.replace(/[^/]*$/, "")) || "/";
    return "This page cannot run opened from a file: the browser does not let it load the " +
      "saver from there. Serve its folder over http on this machine and open it there:\n" +
      "python3 -m http.server -b 127.0.0.1 -d '" + folder + "'\n" +
      "then open http://127.0.0.1:8000/";
  }

  function failed(text, status) {
    const b = window.bubblefish;
    b.error = text;
    b.status = status;
    b.done = true;
    say(text);
  }

  async function main() {
    startPage();
    if (location.protocol === "file:") {
      failed(fromFile(), 255);
      document.getElementById("start").hidden = true;
      return;
    }
    // The saver, loaded once the page knows it can be.
    const script = document.createElement("script");
    script.src = "bubblefish.js";
    script.onerror = () => notLoaded(new Error("bubblefish.js could not be fetched"));
    document.body.appendChild(script);
    if (!location.search || location.search === "?") return;
    try {
      await ready;
    } catch (e) {
      failed("The saver could not be loaded: " + e.message, 255);
      return;
    }
    const q = JSON.parse(Module.ccall("bf_web_read_query", "string", ["string"],
      [location.search]));
    if (q.error) {
      failed("This address cannot be run: " + q.error + ". The page takes " +
        "?seconds=S&size=WxH&fps=N&args=A for the deterministic page, or ?speed=N; " +
        "Start runs the saver on your screen.", 2);
      return;
    }
    speed = q.speed;
    traceWanted = q.trace;
    if (q.deterministic) await deterministicPage(q);
  }

  main();
})();
