// The page: the program on a screen, as on a console. It hosts the program
// (createQuickpick and its WebAssembly, QUICKPICK_WASM, come before this in
// the same script) through the host interface of console/streams_web.cpp:
// bytes typed go in a line at a time, bytes written go on the screen. It
// knows nothing of tickets but what the copy control looks for. Served as a
// site (the page links a manifest), it also registers the site's service
// worker, so that it opens with no connection.
"use strict";
(function () {
  const kScrollbackLines = 2000;  // lines kept on screen, as a terminal's scrollback
  const kSliceMs = 12;  // drawing runs this long before the browser gets its turn
  const kWritesPerClockRead = 256;  // the clock is read once per this many writes
  const kRenderEveryMs = 50;  // while output streams, the screen is redrawn this often
  const kPendingBytes = 64 * 1024;  // written bytes held before they are decoded
  const kCountedLines = 1000;  // from this many lines on, the page counts them below the screen
  const kTicketLine = /^(\d\d ){5}$/;  // what the copy control takes: a whole line, no more
  // What the page needs of the browser: WebAssembly, and the right to run it
  // under a Content-Security-Policy ('wasm-unsafe-eval'). Lockdown Mode on an
  // iPhone, iPad or Mac takes WebAssembly away from every site not excluded
  // from it.
  const kBrowsersNeeded = "Safari 16、Chrome 97、Firefox 102 以降";

  const terminal = document.getElementById("terminal");
  const output = document.getElementById("output");
  const form = document.getElementById("line");
  const entry = document.getElementById("entry");
  const progress = document.getElementById("progress");
  const status = document.getElementById("status");
  const stopButton = document.getElementById("stop");
  const copyButton = document.getElementById("copy");
  const againButton = document.getElementById("again");
  const controls = [entry, stopButton, copyButton, againButton];
  // The page's one mark of its own: when the program's first output arrived.
  const kFirstOutputMark = "quickpick-first-output";
  const wasmBinary = typeof WebAssembly === "object" ? (() => {
    const text = atob(QUICKPICK_WASM);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  })() : null;
  const encoder = new TextEncoder();

  let session = null;  // the program running now, or the one that ended last

  // A task of its own, so the browser can draw, scroll and take clicks before
  // it runs; unlike setTimeout, never held back to 4 ms.
  const channel = new MessageChannel();
  const resumers = [];
  channel.port1.onmessage = () => resumers.shift()();
  const yieldToBrowser = () => new Promise((resolve) => {
    resumers.push(resolve);
    channel.port2.postMessage(null);
  });

  // A run of the program: its screen lines (the last one still open), what
  // was typed and not yet read, and whether it waits for a line.
  function Session() {
    this.lines = [""];
    this.dropped = 0;  // lines scrolled out of the scrollback
    // Where typed lines were echoed, as numbers counted from the first line
    // ever written, ascending: the copy never takes what the person typed.
    this.echoes = [];
    this.typed = [];  // Uint8Arrays, oldest first
    this.wakeReader = null;  // set while the program waits for a line
    this.stopped = false;  // writes fail and reads end from now on
    this.ended = false;
    this.linesAtLastRead = 0;
    this.decoder = new TextDecoder();
    // Written bytes not yet decoded: one decoding per block, not per line.
    this.pending = new Uint8Array(kPendingBytes);
    this.pendingLength = 0;
    this.sliceStart = performance.now();
    this.writesInSlice = 0;
    this.renderPending = false;
    this.lastRender = 0;
    this.marked = false;
  }

  Session.prototype.decodePending = function () {
    if (this.pendingLength === 0) return;
    const bytes = this.pending.subarray(0, this.pendingLength);
    this.pendingLength = 0;
    this.append(this.decoder.decode(bytes, { stream: true }));
  };

  Session.prototype.receive = function (bytes) {
    if (this.pendingLength + bytes.length > this.pending.length) this.decodePending();
    if (bytes.length > this.pending.length) {
      this.append(this.decoder.decode(bytes, { stream: true }));
    } else {
      this.pending.set(bytes, this.pendingLength);
      this.pendingLength += bytes.length;
      this.scheduleRender();
    }
  };

  Session.prototype.append = function (text) {
    const parts = text.split("\n");
    this.lines[this.lines.length - 1] += parts[0];
    for (let i = 1; i < parts.length; ++i) this.lines.push(parts[i]);
    if (this.lines.length > 2 * kScrollbackLines) {
      const excess = this.lines.length - kScrollbackLines;
      this.lines.splice(0, excess);
      this.dropped += excess;
      while (this.echoes.length && this.echoes[0] < this.dropped) this.echoes.shift();
    }
    this.scheduleRender();
  };

  Session.prototype.scheduleRender = function () {
    if (this.renderPending) return;
    this.renderPending = true;
    const draw = (now) => {
      if (now - this.lastRender < kRenderEveryMs) {
        requestAnimationFrame(draw);
        return;
      }
      this.renderPending = false;
      this.lastRender = now;
      if (session === this) render(this);
    };
    requestAnimationFrame(draw);
  };

  // Bytes for a read of up to `capacity`: the oldest typed line, or its rest.
  Session.prototype.take = function (capacity) {
    const bytes = this.typed.shift();
    if (bytes.length > capacity) this.typed.unshift(bytes.subarray(capacity));
    return bytes.subarray(0, capacity);
  };

  Session.prototype.host = function () {
    return {
      screen: true,
      read: (capacity) => {
        if (this.stopped) return new Uint8Array(0);
        if (this.typed.length) return this.take(capacity);
        this.waitingForLine();
        return new Promise((resolve) => {
          this.wakeReader = () => {
            this.wakeReader = null;
            setRunning(this);
            resolve(this.stopped ? new Uint8Array(0) : this.take(capacity));
          };
        });
      },
      write: (bytes) => {
        if (this.stopped) return false;
        if (!this.marked) {
          this.marked = true;
          performance.mark(kFirstOutputMark);
        }
        this.receive(bytes);
        if (++this.writesInSlice < kWritesPerClockRead) return true;
        this.writesInSlice = 0;
        if (performance.now() - this.sliceStart < kSliceMs) return true;
        return yieldToBrowser().then(() => {
          this.sliceStart = performance.now();
          return !this.stopped;
        });
      },
    };
  };

  // The program asks for a line: the screen is up to date, the question is
  // announced (with how much was written since the last question, not each
  // line of it), and the entry takes the keyboard.
  Session.prototype.waitingForLine = function () {
    render(this);
    const written = this.dropped + this.lines.length - 1 - this.linesAtLastRead;
    this.linesAtLastRead = this.dropped + this.lines.length - 1;
    const question = this.lines[this.lines.length - 1];
    // A question in Latin letters alone is English ("Please press any key."),
    // and is read out as English.
    const spoken = document.createElement("span");
    spoken.textContent = question;
    if (/^[\x20-\x7e]*[A-Za-z][\x20-\x7e]*$/.test(question)) spoken.lang = "en";
    status.replaceChildren(written > 0 ? written.toLocaleString("ja-JP") + " 行を表示しました。" : "", spoken);
    stopButton.disabled = true;
    entry.focus({ preventScroll: true });
  };

  Session.prototype.stop = function () {
    this.stopped = true;
    if (this.wakeReader) this.wakeReader();
  };

  // The program has its line and runs on: the question is answered.
  function setRunning(s) {
    if (session !== s || s.ended) return;
    stopButton.disabled = s.stopped;
    status.textContent = "";
  }

  // The lines on the screen: the last kScrollbackLines, and the number of the
  // first of them counted from the first line ever written.
  function shown(s) {
    const kept = s.lines.length > kScrollbackLines ? s.lines.slice(-kScrollbackLines) : s.lines;
    return { lines: kept, first: s.dropped + s.lines.length - kept.length };
  }

  function render(s) {
    s.decodePending();
    const atBottom = terminal.scrollTop + terminal.clientHeight >= terminal.scrollHeight - 8;
    output.textContent = shown(s).lines.join("\n");
    const total = s.dropped + s.lines.length - 1;
    progress.textContent = total >= kCountedLines ? total.toLocaleString("ja-JP") + " 行" +
      (s.dropped + s.lines.length > kScrollbackLines
        ? "（最後の " + kScrollbackLines.toLocaleString("ja-JP") + " 行を表示）" : "") : "";
    if (atBottom) terminal.scrollTop = terminal.scrollHeight;
  }

  // The ticket lines the screen shows, none of them an echo of what was typed.
  function ticketLines(s) {
    const { lines, first } = shown(s);
    const echoes = new Set(s.echoes);
    return lines.filter((line, i) => kTicketLine.test(line) && !echoes.has(first + i));
  }

  // The program has ended: the session stays on the screen, and the focus
  // goes where one more Enter loses nothing (the copy control, or the screen
  // to scroll), never to もう一度.
  function finished(s) {
    s.ended = true;
    if (session !== s) return;
    render(s);
    entry.disabled = true;
    stopButton.disabled = true;
    copyButton.disabled = ticketLines(s).length === 0;
    status.textContent = s.stopped ? "中止しました。" : "終了しました。";
    (copyButton.disabled ? terminal : copyButton).focus({ preventScroll: true });
  }

  // The program could not start: what the browser lacks is said, and every
  // control is off, since none of them could do anything.
  function failedToStart() {
    session = null;
    for (const control of controls) control.disabled = true;
    status.classList.add("failure");
    status.textContent = "このブラウザーでは quickpick を動かせません。WebAssembly が使えないためです" +
      "（このページには " + kBrowsersNeeded + "が必要です）。iPhone・iPad・Mac でロックダウンモードを" +
      "オンにしているときも使えません。iPhone・iPad では、アドレスバーの左のボタン（iOS 16・17 では「ぁあ」、" +
      "iOS 18 以降ではページメニューのボタン）から「Webサイトの設定」を選び、このサイトだけ" +
      "「ロックダウンモード」をオフにできます。";
  }

  function start() {
    if (!wasmBinary) {
      failedToStart();
      return;
    }
    if (session) session.stop();
    const s = new Session();
    session = s;
    output.textContent = "";
    progress.textContent = "";
    status.textContent = "";
    entry.value = "";
    entry.disabled = false;
    copyButton.disabled = true;
    stopButton.disabled = false;
    sizeEntry();
    // Now, within the tap on もう一度: iOS brings up its keyboard only for a
    // focus given during the tap itself, not once the program is ready.
    entry.focus({ preventScroll: true });
    createQuickpick({ quickpickHost: s.host(), wasmBinary: wasmBinary }).then(
      (program) => program.ccall("main", "number", [], [], { async: true }).finally(() => finished(s)),
      () => { if (session === s) failedToStart(); });
  }

  function sizeEntry() {
    // Wide characters take about two columns of a monospace font.
    let columns = 2;
    for (const c of entry.value) columns += c.charCodeAt(0) > 0xff ? 2 : 1;
    entry.style.width = Math.max(columns, 8) + "ch";
  }

  // A Japanese keyboard in kana mode types full-width digits, signs and
  // spaces ("３", "－１", "　"): the program gets them as the ASCII the
  // person meant. Nothing else is changed.
  const kHalfWidth = { "＋": "+", "－": "-", "−": "-", "　": " " };
  const asMeant = (line) => line.replace(/[０-９＋－−　]/g,
    (c) => kHalfWidth[c] || String.fromCharCode(c.charCodeAt(0) - 0xfee0));

  entry.addEventListener("input", sizeEntry);
  // A line ends where the browser submits the entry's form: the Enter key, or
  // a phone keyboard's send key, whatever key event it gives (iOS may give
  // its send key the keyCode 229 of a composition). No browser submits for
  // the Enter that confirms a composition. Nothing is sent anywhere: the
  // submission is prevented, and the policy's form-action is 'none'.
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const s = session;
    if (!s || s.ended) return;
    const line = entry.value;
    entry.value = "";
    sizeEntry();
    s.decodePending();  // what the program wrote comes before the echo
    s.echoes.push(s.dropped + s.lines.length - 1);
    s.append(line + "\n");  // the echo a terminal gives: what was typed
    s.linesAtLastRead = s.dropped + s.lines.length - 1;
    s.typed.push(encoder.encode(asMeant(line) + "\n"));
    if (s.wakeReader) s.wakeReader();
  });

  // A tap anywhere on the screen brings up the keyboard, unless it selected
  // text (to copy it).
  terminal.addEventListener("click", () => {
    if (!entry.disabled && String(window.getSelection()).length === 0) entry.focus();
  });

  stopButton.addEventListener("click", () => {
    if (session) session.stop();
  });

  // Copies exactly the ticket lines the screen shows.
  copyButton.addEventListener("click", async () => {
    const s = session;
    const lines = ticketLines(s);
    const text = lines.map((line) => line + "\n").join("");
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      // Without the clipboard API (an older browser, a page not counted as
      // secure): the same text through a selection.
      const area = document.createElement("textarea");
      area.value = text;
      document.body.append(area);
      area.select();
      const copied = document.execCommand("copy");
      area.remove();
      if (!copied) {
        status.textContent = "コピーできませんでした。番号を選んでコピーしてください。";
        return;
      }
    }
    const scrolledAway = s.dropped + s.lines.length > kScrollbackLines;
    status.textContent = (scrolledAway ? "画面に残っている最後の " + kScrollbackLines.toLocaleString("ja-JP") +
      " 行から、" : "") + lines.length.toLocaleString("ja-JP") + " 口の番号をコピーしました。";
  });

  againButton.addEventListener("click", start);

  // Served as a site, the page keeps its files through its service worker
  // (sw.js beside it, a URL relative to the page, so any path serves it).
  if (document.querySelector('link[rel="manifest"]') && "serviceWorker" in navigator) {
    navigator.serviceWorker.register("sw.js").catch(() => {
      // Without it the page still works while it has a connection.
    });
  }

  start();
})();
