// The live page: shows the state that /events sends each time it changes,
// and connects again by itself when the stream is lost. Every text from the
// server is set as text (textContent, title), never as markup. The server
// sends the judgement as data (state, cause, thresholds); the sentences are
// made here.
"use strict";

(function () {
  const board = document.getElementById("board");
  const reading = document.getElementById("reading");
  const judgement = document.getElementById("state");
  const time = document.getElementById("time");
  const limits = document.getElementById("thresholds");
  const port = document.getElementById("port");
  const note = document.getElementById("note");
  const states = ["ok", "warning", "critical", "unknown"];
  const labels = {ok: "OK", warning: "Warning", critical: "Critical", unknown: "Unknown"};

  let state = null;     // the last state received
  let source = null;    // the event stream
  let lostAt = null;    // when the stream was lost, while it is

  function when(iso) {
    const at = iso instanceof Date ? iso : new Date(iso);
    return isNaN(at.getTime()) ? String(iso) : at.toLocaleString();
  }

  // Where a range alerts, in words: "above 21.5 °C", "below 2 °C or above
  // 8 °C", "from 10 °C to 20 °C" (an "@" range alerts inside).
  function rangeWords(range) {
    if (range.inside) {
      if (range.lower !== null && range.upper !== null)
        return "from " + range.lower + " to " + range.upper;
      if (range.lower !== null)
        return "at or above " + range.lower;
      if (range.upper !== null)
        return "at or below " + range.upper;
      return "always";
    }
    if (range.lower !== null && range.upper !== null)
      return "below " + range.lower + " or above " + range.upper;
    if (range.lower !== null)
      return "below " + range.lower;
    if (range.upper !== null)
      return "above " + range.upper;
    return "never";
  }

  function thresholdWords(t) {
    const parts = [];
    if (t.warning)
      parts.push("warning " + rangeWords(t.warning));
    if (t.critical)
      parts.push("critical " + rangeWords(t.critical));
    if (t.hysteresis)
      parts.push("back by " + t.hysteresis + " to leave");
    if (t.holdMs > 0)
      parts.push("held " + t.holdMs / 1000 + " s to enter");
    return "Thresholds: " + parts.join(" · ");
  }

  // What a judged reading did: "21.99 °C went above the warning threshold
  // 21.5 °C", "within the thresholds".
  function judgedWords(s) {
    if (s.cause !== "past")
      return "within the thresholds";
    const range = s.thresholds && s.thresholds[s.state];
    const value = s.value || "the reading";
    if (s.side === 0) {
      const span = range && range.lower !== null && range.upper !== null ? range.lower + " to " + range.upper : s.range;
      return value + " came within the " + s.state + " range " + span;
    }
    const end = range && (s.side > 0 ? range.upper : range.lower);
    return value + " went " + (s.side > 0 ? "above" : "below") + " the " + s.state + " threshold " + (end || s.range);
  }

  // Why there is no current reading: "no current reading since …: none came
  // within the freshness limit".
  function noReadingWords(s) {
    const since = s.since ? " since " + when(s.since) : "";
    const why = s.cause === "stale" ? "none came within the freshness limit"
      : s.cause === "noReading" ? "none since the port opened" : "the port is not read";
    return "no current reading" + since + " — " + why;
  }

  // The state and why: "Warning since …: 21.99 °C went above …".
  function stateWords(s) {
    if (s.state === "unknown")
      return labels.unknown + ": " + noReadingWords(s);
    return labels[s.state] + (s.since ? " since " + when(s.since) : "") + ": " + judgedWords(s);
  }

  function show() {
    const connected = lostAt === null && source !== null && source.readyState === EventSource.OPEN;
    const last = state && state.reading;
    const current = Boolean(last) && connected && state.current;
    // With thresholds the page says the state in words and colour; without,
    // only that a reading is no longer current.
    const judged = Boolean(state && state.thresholds);
    // What the page can vouch for: nothing while the stream is lost.
    const shown = state && connected ? state.state : "unknown";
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
    let words = "";
    if (judged) {
      words = connected ? stateWords(state) : labels.unknown + ": no connection to Zelvitor";
    } else if (last && connected && state.open && !state.current) {
      // The port is read, but the reading has got too old.
      words = noReadingWords(state);
      words = words.charAt(0).toUpperCase() + words.slice(1);
    }
    judgement.textContent = words;
    limits.textContent = judged ? thresholdWords(state.thresholds) : "";
    let why = "";
    if (!connected && state) {
      why = "No connection to Zelvitor since " + when(lostAt || new Date()) + "; trying again…";
    } else if (last && !state.current && !state.open && state.stoppedSince) {
      why = "Not current since " + when(state.stoppedSince) + ": " + state.stopReason;
    }
    note.textContent = why;
    // Greyed as the window greys it: a reading that is no longer current.
    board.classList.toggle("stale", Boolean(last) && !current);
    board.classList.toggle("judged", judged);
    for (const name of states)
      board.classList.toggle("state-" + name, judged && name === shown);
    // The tab says the state too once there is one to say.
    const word = judged || (last && !current) ? shown : "";
    const parts = [last ? last.display : "", word].filter(Boolean).join(" · ");
    document.title = !parts ? "Zelvitor" : parts + (word ? " — Zelvitor" : " · Zelvitor");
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
