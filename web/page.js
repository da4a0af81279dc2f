// The page: the program on a screen, as on a console. It hosts the program
// (createQuickpick and its WebAssembly, QUICKPICK_WASM, come before this in
// the same script) through the host interface of console/streams_web.cpp:
// bytes typed go in a line at a time, bytes written go on the screen. It
// knows nothing of tickets but what the copy control looks for. Served as a
// site (the page links a manifest), it also registers the site's service
// worker, so that it opens with no connection.
//
// How the output reaches the screen. The program writes far faster than any
// browser lays out text, so nothing the page does per redraw may grow with
// the count, and drawing may never starve the program or the person:
// - Output keeps what the program wrote as a byte stream, Shift_JIS as into
//   a file (the host is no screen), in blocks of up to the program's output
//   buffer, one block a write: not a call per line. A block is copied, its
//   line ends counted without decoding it, and kept only while it may hold
//   one of the lines the screen keeps. Nothing is decoded until a redraw,
//   and then only the lines the screen will show.
// - Screen holds those lines in boxes of kBoxLines lines, one text after the
//   other. New lines fill the last box, then new ones; old lines leave from
//   the front, whole boxes first. A redraw lays out only the boxes it
//   changed, and where the browser has content-visibility (page.css), a box
//   out of view not at all: the cost of a redraw is the lines it adds.
// - The program runs in slices, after each of which the browser scrolls,
//   draws and takes clicks. Pacer redraws at most once a frame, and only
//   once the program has run several times as long as the last redraw
//   took, so a slow layout costs a share of the time, never most of it.
// - Input queues the lines typed until the program reads them; their echoes
//   are on the screen, as a terminal's, and never taken by the copy control.
// Session is one run of the program, and owns one of each. Each part's state
// is changed only by its own methods; the free functions are pure helpers
// or the page's own controls. The figures behind these choices (what each
// engine spent where) are in bench/README.md.
//
// make_page.py drops comments line by line, without parsing: a line that
// starts with //, and ";", blanks and "// " to a line's end. So no string,
// regular expression or template spans lines (it refuses a template left
// open and a line continued by a backslash), and none holds ";" and blanks
// before "// " (the test web.page_sources_agree checks the result parses).
"use strict";
(function () {
  const kScrollbackLines = 2000;  // lines kept on screen, as a terminal's scrollback
  const kSliceMs = 12;  // the program runs this long before the browser gets its turn
  // While output streams, the screen is redrawn at most once a frame, this
  // often at the most, and only after the program has run for kDrawShare
  // times as long as the last redraw took: a redraw may lay out 2,000
  // lines, slowly in some engines, so redrawing keeps to a ninth of the time
  // in any.
  const kRenderEveryMs = 50;
  const kDrawShare = 8;
  const kCountedLines = 1000;  // from this many lines on, the page counts them below the screen
  // The program's output buffer (console/streams.h): no write is longer.
  // make_page.py refuses a page where this is smaller.
  const kBlockBytes = 64 * 1024;
  const kSpareBlocks = 4;  // copies of written blocks kept for reuse, not collected
  // The screen's lines are laid out in boxes of this many. page.css sizes a
  // box not laid out as this many of its lines; make_page.py refuses a page
  // where the two differ.
  const kBoxLines = 100;
  const kTicketLine = /^(\d\d ){5}$/;  // what the copy control takes: a whole line, no more
  // What the page needs of the browser: WebAssembly, and the right to run it
  // under a Content-Security-Policy ('wasm-unsafe-eval'). Lockdown Mode on an
  // iPhone, iPad or Mac takes WebAssembly away from every site not excluded
  // from it.
  const kBrowsersNeeded = "Safari 16、Chrome 97、Firefox 102 以降";

  const byId = (id) => document.getElementById(id);
  const terminal = byId("terminal");
  const output = byId("output");
  const form = byId("line");
  const entry = byId("entry");
  const progress = byId("progress");
  const status = byId("status");
  const stopButton = byId("stop");
  const copyButton = byId("copy");
  const againButton = byId("again");
  const controls = [entry, stopButton, copyButton, againButton];
  // The page's one mark of its own: when the program's first output arrived.
  const kFirstOutputMark = "quickpick-first-output";
  // The program's WebAssembly from QUICKPICK_WASM.packed, which make_page.py
  // packs (the format is described there), once out of base64 a byte a
  // character: QUICKPICK_WASM.size bytes.
  function unpack(packed, size) {
    const bytes = new Uint8Array(size);
    let at = 0;
    for (let i = 0; i < packed.length;) {
      const code = packed.charCodeAt(i++);
      if (code < 0x80) {
        for (const end = i + code + 1; i < end;) bytes[at++] = packed.charCodeAt(i++);
      } else {
        let from = at - (packed.charCodeAt(i) | (packed.charCodeAt(i + 1) << 8)) - 1;
        i += 2;
        for (const end = at + code - 0x80 + 4; at < end;) bytes[at++] = bytes[from++];
      }
    }
    return bytes;
  }
  const wasmBinary = typeof WebAssembly === "object"
    ? unpack(atob(QUICKPICK_WASM.packed), QUICKPICK_WASM.size) : null;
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

  // The line ends in `bytes`, counted a 32-bit word at a time: a byte 0x0A
  // (never part of a Shift_JIS character) sets the top bit of its byte in
  // ~(x | ...).
  function countLineEnds(bytes) {
    const words = new Int32Array(bytes.buffer, bytes.byteOffset, bytes.length >> 2);
    let count = 0;
    for (let i = 0; i < words.length; ++i) {
      const x = words[i] ^ 0x0a0a0a0a;
      const zeros = ~(((x & 0x7f7f7f7f) + 0x7f7f7f7f) | x | 0x7f7f7f7f);
      if (zeros !== 0) count += Math.imul(zeros >>> 7, 0x01010101) >>> 24;
    }
    for (let i = words.length << 2; i < bytes.length; ++i) if (bytes[i] === 0x0a) ++count;
    return count;
  }

  const endsALine = (segment) => (segment.bytes ? segment.bytes[segment.bytes.length - 1]
    : segment.text.charCodeAt(segment.text.length - 1)) === 0x0a;

  // What the program wrote and what was echoed, as the screen needs it: the
  // tail of the stream in segments, oldest first, each a block of bytes (as
  // written, flushed before each question) or an echo's text, with its count
  // of line ends and its number (segments ever pushed before it). A segment
  // is kept, a block copied, only while it may still hold one of the last
  // kScrollbackLines lines. Each block is decoded on its own: no character
  // spans two, since the program's only Japanese (its prompt and its error
  // message) is written into an empty buffer (at the start, or just after a
  // read, before which the buffer is flushed) and is far shorter than a
  // block.
  class Output {
    constructor() {
      this.segments = [];
      this.tailLineEnds = 0;  // line ends in this.segments
      this.lineEnds = 0;  // line ends ever written: the open line is line number lineEnds
      this.pushed = 0;
      this.spare = [];  // kBlockBytes buffers of dropped blocks
      // Where typed lines were echoed, as numbers counted from the first
      // line ever written, ascending: the copy never takes what was typed.
      this.echoes = [];
      this.decoder = new TextDecoder("shift_jis");
    }

    push(segment) {
      segment.number = this.pushed++;
      this.segments.push(segment);
      this.tailLineEnds += segment.lineEnds;
      this.lineEnds += segment.lineEnds;
      // The first segment goes once the others hold every line the screen
      // shows, its first line included (it may begin in the first segment).
      while (this.segments.length > 1 && this.tailLineEnds - this.segments[0].lineEnds >= kScrollbackLines) {
        const dropped = this.segments.shift();
        this.tailLineEnds -= dropped.lineEnds;
        if (dropped.bytes && this.spare.length < kSpareBlocks) this.spare.push(dropped.bytes.buffer);
      }
    }

    // `bytes` is a view of the program's memory, valid until write answers.
    receive(bytes) {
      const copy = new Uint8Array(this.spare.pop() || new ArrayBuffer(kBlockBytes), 0, bytes.length);
      copy.set(bytes);
      this.push({ bytes: copy, text: null, lineEnds: countLineEnds(copy) });
    }

    // The echo a terminal gives of a typed line: the entry's value, which
    // holds no line break (an input's value sanitization strips them).
    echo(line) {
      this.echoes.push(this.lineEnds);
      this.push({ bytes: null, text: line + "\n", lineEnds: 1 });
    }

    // The echoes on lines before `first` (the screen's first line) have
    // scrolled away for good.
    forgetEchoesBefore(first) {
      while (this.echoes.length && this.echoes[0] < first) this.echoes.shift();
    }

    decode(segment, from) {
      return segment.bytes ? this.decoder.decode(segment.bytes.subarray(from)) : segment.text.slice(from);
    }

    // The text written since `drawn` (the segments pushed and the line ends
    // written as of the last redraw); or, once that holds more lines than
    // the screen, the screen's whole text: the last kScrollbackLines lines,
    // the open one included. Either way it decodes at most those lines and
    // the block the first of them begins in. Returns [text, whole].
    textSince(drawn) {
      const segments = this.segments;
      let i = segments.length;
      if (this.lineEnds - drawn.lineEnds < kScrollbackLines - 1) {
        // The segments pushed since hold fewer line ends than push keeps,
        // so none of them has been dropped: they are the last ones.
        while (i > 0 && segments[i - 1].number >= drawn.segments) --i;
        return [segments.slice(i).map((segment) => this.decode(segment, 0)).join(""), false];
      }
      // The line ends to pass, from the first segment's start, before the
      // screen's first line; fewer than this.tailLineEnds, since push keeps
      // at least kScrollbackLines.
      let skip = Math.max(0, this.tailLineEnds - (kScrollbackLines - 1));
      // Each step: segments before i end before the screen's first line, and
      // skip is the line ends still to pass from segments[i]'s start. A
      // segment ends before that line when passing skip line ends goes
      // beyond it, or ends exactly at its end, on a line end.
      for (i = 0; skip > 0 && skip >= segments[i].lineEnds && i + 1 < segments.length &&
           (skip > segments[i].lineEnds || endsALine(segments[i])); ++i) {
        skip -= segments[i].lineEnds;
      }
      // The screen's first line begins in segments[i], after its skip-th
      // line end (skip <= its line ends); every segment after it is shown
      // whole.
      const parts = [];
      for (let from = 0; i < segments.length; ++i, from = 0) {
        const { bytes, text } = segments[i];
        for (; skip > 0; --skip) from = (bytes || text).indexOf(bytes ? 0x0a : "\n", from) + 1;
        parts.push(this.decode(segments[i], from));
      }
      return [parts.join(""), true];
    }
  }

  // What the screen shows, as of the last redraw: boxes of whole lines
  // (elements, and their counts of lines), then the open line, a text node;
  // and how far into the output that is. A new one empties the page's screen.
  class Screen {
    constructor() {
      this.drawn = { segments: 0, lineEnds: 0 };
      this.boxes = [];
      this.boxLines = [];
      this.boxed = 0;  // lines in the boxes: at most kScrollbackLines - 1
      this.open = document.createTextNode("");
      output.replaceChildren(this.open);
    }

    // Puts `text` on the screen after what it shows, or in its place: whole
    // lines into the last box while it has room, then into new boxes, the
    // rest as the open line. Then the lines before the last kScrollbackLines
    // go: whole boxes, and lines from the start of the first. Only the
    // boxes changed are laid out again; where the browser has
    // content-visibility (page.css), a box out of view is not laid out at
    // all. `drawn` is how far into the output the screen then is.
    draw(text, whole, drawn) {
      const { boxes, boxLines, open } = this;
      if (whole) {
        boxes.length = boxLines.length = this.boxed = 0;
        open.data = "";
        output.replaceChildren(open);
      }
      text = open.data + text;
      const end = text.lastIndexOf("\n") + 1;
      // Each step: the text before `from` is in the boxes, each box holds at
      // most kBoxLines lines, and only the last is filled further (the first
      // may hold fewer, its first lines dropped).
      for (let from = 0; from < end;) {
        const last = boxes.length - 1;
        const room = last >= 0 ? kBoxLines - boxLines[last] : 0;
        let to = from;
        let lines = 0;
        for (; lines < (room || kBoxLines) && to < end; ++lines) to = text.indexOf("\n", to) + 1;
        if (room) {
          boxes[last].firstChild.appendData(text.slice(from, to));
          boxLines[last] += lines;
        } else {
          const box = document.createElement("span");
          box.textContent = text.slice(from, to);
          output.insertBefore(box, open);
          boxes.push(box);
          boxLines.push(lines);
        }
        this.boxed += lines;
        from = to;
      }
      open.data = text.slice(end);
      // The lines before the screen's last kScrollbackLines - 1 whole ones:
      // whole boxes from the front, then lines from the first's start.
      let excess = this.boxed - (kScrollbackLines - 1);
      while (excess > 0 && excess >= boxLines[0]) {
        boxes.shift().remove();
        const lines = boxLines.shift();
        this.boxed -= lines;
        excess -= lines;
      }
      if (excess > 0) {
        const first = boxes[0].firstChild;
        let cut = 0;
        for (let i = 0; i < excess; ++i) cut = first.data.indexOf("\n", cut) + 1;
        first.deleteData(0, cut);
        boxLines[0] -= excess;
        this.boxed -= excess;
      }
      this.drawn = drawn;
    }

    // The ticket lines the screen shows, none of them on a line numbered in
    // `echoes` (counted from the first line ever written).
    tickets(echoes) {
      const lines = output.textContent.split("\n");
      const first = this.drawn.lineEnds + 1 - lines.length;
      const echoed = new Set(echoes);
      return lines.filter((line, i) => kTicketLine.test(line) && !echoed.has(first + i));
    }
  }

  // When the screen is redrawn while output streams: `redraw`, called at
  // the first frame due after a call to schedule.
  class Pacer {
    constructor(redraw) {
      this.redraw = redraw;
      this.pending = false;
      this.last = 0;  // when the last redraw ended
      this.cost = 0;  // how long it took
    }

    schedule() {
      if (this.pending) return;
      this.pending = true;
      const frame = (now) => {
        if (now - this.last < Math.max(kRenderEveryMs, kDrawShare * this.cost)) {
          requestAnimationFrame(frame);
          return;
        }
        this.pending = false;
        this.redraw();
      };
      requestAnimationFrame(frame);
    }

    rendered(start) {
      this.last = performance.now();
      this.cost = this.last - start;
    }
  }

  // The lines typed and not yet read (Uint8Arrays, oldest first), and the
  // program's read while it waits for one.
  class Input {
    constructor() {
      this.typed = [];
      this.wakeReader = null;
    }

    add(bytes) {
      this.typed.push(bytes);
      this.wake();
    }

    // Calls `reader` once: at the next line added, or the next wake.
    awaitLine(reader) {
      this.wakeReader = () => {
        this.wakeReader = null;
        reader();
      };
    }

    wake() {
      if (this.wakeReader) this.wakeReader();
    }

    // Bytes for a read of up to `capacity`: the oldest typed line, or its rest.
    take(capacity) {
      const bytes = this.typed.shift();
      if (bytes.length > capacity) this.typed.unshift(bytes.subarray(capacity));
      return bytes.subarray(0, capacity);
    }
  }

  // A run of the program, and the page's controls while it is the one shown.
  class Session {
    constructor() {
      this.output = new Output();
      this.screen = new Screen();
      this.input = new Input();
      this.pacer = new Pacer(() => { if (session === this) this.render(); });
      this.stopped = false;  // writes fail and reads end from now on
      this.ended = false;
      this.linesAtLastRead = 0;
      this.marked = false;
      this.sliceStart = performance.now();  // the program's, which runs kSliceMs at a time
    }

    host() {
      // Not a screen: the program then writes its lines in blocks, not each
      // at once. The page draws at most once a frame, so a line written at
      // once would be seen no sooner, and a call per line cost more than the
      // program's own drawing.
      const input = this.input;
      return {
        screen: false,
        read: (capacity) => {
          if (this.stopped) return new Uint8Array(0);
          if (input.typed.length) return input.take(capacity);
          this.waitingForLine();
          return new Promise((resolve) => input.awaitLine(() => {
            this.running();
            resolve(this.stopped ? new Uint8Array(0) : input.take(capacity));
          }));
        },
        write: (bytes) => {
          if (this.stopped) return false;
          if (!this.marked) {
            this.marked = true;
            performance.mark(kFirstOutputMark);
          }
          this.output.receive(bytes);
          this.pacer.schedule();
          if (performance.now() - this.sliceStart < kSliceMs) return true;
          return yieldToBrowser().then(() => {
            this.sliceStart = performance.now();
            return !this.stopped;
          });
        },
      };
    }

    // A line typed: echoed, and read by the program when it asks.
    enter(line) {
      this.output.echo(line);
      this.pacer.schedule();
      this.linesAtLastRead = this.output.lineEnds;
      this.input.add(encoder.encode(asMeant(line) + "\n"));
    }

    render() {
      const start = performance.now();
      const { output: out, screen } = this;
      const atBottom = terminal.scrollTop + terminal.clientHeight >= terminal.scrollHeight - 8;
      const [text, whole] = out.textSince(screen.drawn);
      screen.draw(text, whole, { segments: out.pushed, lineEnds: out.lineEnds });
      out.forgetEchoesBefore(out.lineEnds - screen.boxed);
      const total = out.lineEnds;
      progress.textContent = total >= kCountedLines ? total.toLocaleString("ja-JP") + " 行" +
        (total + 1 > kScrollbackLines
          ? "（最後の " + kScrollbackLines.toLocaleString("ja-JP") + " 行を表示）" : "") : "";
      const height = terminal.scrollHeight;  // the layout, done here to be timed
      if (atBottom) terminal.scrollTop = height;
      this.pacer.rendered(start);
    }

    // The program asks for a line: the screen is up to date, the question is
    // announced (with how much was written since the last question, not each
    // line of it), and the entry takes the keyboard.
    waitingForLine() {
      this.render();
      const lineEnds = this.output.lineEnds;
      const written = lineEnds - this.linesAtLastRead;
      this.linesAtLastRead = lineEnds;
      const question = this.screen.open.data;
      // A question in Latin letters alone is English ("Please press any key."),
      // and is read out as English.
      const spoken = document.createElement("span");
      spoken.textContent = question;
      if (/^[\x20-\x7e]*[A-Za-z][\x20-\x7e]*$/.test(question)) spoken.lang = "en";
      status.replaceChildren(written > 0 ? written.toLocaleString("ja-JP") + " 行を表示しました。" : "", spoken);
      stopButton.disabled = true;
      entry.focus({ preventScroll: true });
    }

    // The program has its line and runs on: the question is answered.
    running() {
      if (session !== this || this.ended) return;
      stopButton.disabled = this.stopped;
      status.textContent = "";
    }

    stop() {
      this.stopped = true;
      this.input.wake();
    }

    // The program has ended: the session stays on the screen, and the focus
    // goes where one more Enter loses nothing (the copy control, or the
    // screen to scroll), never to もう一度.
    finished() {
      this.ended = true;
      if (session !== this) return;
      this.render();
      entry.disabled = true;
      stopButton.disabled = true;
      copyButton.disabled = this.screen.tickets(this.output.echoes).length === 0;
      status.textContent = this.stopped ? "中止しました。" : "終了しました。";
      (copyButton.disabled ? terminal : copyButton).focus({ preventScroll: true });
    }
  }

  // The program could not start: what the browser lacks is said, and every
  // control is off, since none of them could do anything.
  function failedToStart() {
    session = null;
    for (const control of controls) control.disabled = true;
    status.classList.add("failure");
    status.textContent = "WebAssembly が使えないため、quickpick を起動できません。多くの場合、ロックダウンモードが原因です。" +
      "このサイトだけ除外するには、Safari でサイトを開き、アドレスバーの左のボタン" +
      "（iOS 16・17 は「ぁあ」、18 以降はページメニュー）から「Webサイトの設定」を開いて、" +
      "「ロックダウンモード」をオフにします（ホーム画面のアプリではできません）。" +
      "ロックダウンモードでなければブラウザーが古いためで、" +
      kBrowsersNeeded + "が必要です。";
  }

  function start() {
    if (!wasmBinary) {
      failedToStart();
      return;
    }
    if (session) session.stop();
    const s = new Session();
    session = s;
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
      (program) => program.ccall("main", "number", [], [], { async: true }).finally(() => s.finished()),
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
    s.enter(line);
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
    const lines = s.screen.tickets(s.output.echoes);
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
    const scrolledAway = s.output.lineEnds + 1 > kScrollbackLines;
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
