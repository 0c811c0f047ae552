// The live page: shows the state that /events sends each time it changes,
// and connects again by itself when the stream is lost. Every text from the
// server is set as text (textContent, title), never as markup.
"use strict";

(function () {
  const board = document.getElementById("board");
  const reading = document.getElementById("reading");
  const time = document.getElementById("time");
  const port = document.getElementById("port");
  const note = document.getElementById("note");

  let state = null;     // the last state received
  let source = null;    // the event stream
  let lostAt = null;    // when the stream was lost, while it is

  function when(iso) {
    const at = iso instanceof Date ? iso : new Date(iso);
    return isNaN(at.getTime()) ? String(iso) : at.toLocaleString();
  }

  function show() {
    const connected = lostAt === null && source !== null && source.readyState === EventSource.OPEN;
    const last = state && state.reading;
    reading.textContent = last ? last.display : "Teplota";
    reading.title = last ? "frame " + last.frame : "";
    time.textContent = last ? "Reading of " + when(last.time) : "No reading yet";
    if (!state) {
      port.textContent = "Connecting to Zelvitor…";
    } else if (!state.port) {
      port.textContent = "No port open yet";
    } else if (!connected) {
      port.textContent = "Port " + state.port + ", state unknown";
    } else {
      port.textContent = "Port " + state.port + (state.open ? " open" : " closed");
    }
    let why = "";
    if (!connected && state) {
      why = "No connection to Zelvitor since " + when(lostAt || new Date()) + "; trying again…";
    } else if (last && !state.current) {
      why = "Not current since " + when(state.stoppedSince) + ": " + state.stopReason;
    }
    note.textContent = why;
    // Greyed as the window greys it: a reading that is no longer current.
    board.classList.toggle("stale", Boolean(last) && (!connected || !state.current));
    document.title = last ? last.display + " · Zelvitor" : "Zelvitor";
    fit();
  }

  // The reading as large as the screen allows: 85 % of its width (the
  // italics lean out of their box), at most 40 % of its height.
  function fit() {
    reading.style.fontSize = "";
    const size = parseFloat(getComputedStyle(reading).fontSize);
    const width = reading.getBoundingClientRect().width;
    if (!(size > 0 && width > 0))
      return;
    const fitted = Math.min(size * (0.85 * document.documentElement.clientWidth) / width, 0.4 * window.innerHeight);
    reading.style.fontSize = fitted + "px";
  }

  function connect() {
    source = new EventSource("/events");
    source.onopen = function () {
      lostAt = null;
      show();
    };
    source.onmessage = function (event) {
      try {
        state = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      lostAt = null;
      show();
    };
    source.onerror = function () {
      if (lostAt === null)
        lostAt = new Date();
      show();
      // The browser tries again by itself unless the server refused the
      // stream; then start anew a little later.
      if (source.readyState === EventSource.CLOSED) {
        source.close();
        setTimeout(connect, 5000);
      }
    };
  }

  window.addEventListener("resize", fit);
  document.fonts.ready.then(fit);
  connect();
})();
