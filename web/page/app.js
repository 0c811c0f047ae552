// The live page: shows the state that /events sends each time it changes,
// and connects again by itself when the stream is lost; below it the
// history of a span (1 h, 24 h, 7 d) from /history, charted with dygraphs
// where the server has it, followed by each new reading without a reload.
// Every text from the server is set as text (textContent, title), never as
// markup. The server sends the judgement as data (state, cause,
// thresholds) and the page's texts in its language (the body's
// data-texts); the sentences are made here.
"use strict";

(function () {
  const board = document.getElementById("board");
  const reading = document.getElementById("reading");
  const judgement = document.getElementById("state");
  const time = document.getElementById("time");
  const limits = document.getElementById("thresholds");
  const port = document.getElementById("port");
  const note = document.getElementById("note");
  const say = document.getElementById("say");
  const alarm = document.getElementById("alarm");
  const states = ["ok", "warning", "critical", "unknown"];

  let texts = {};
  try {
    texts = JSON.parse(document.body.dataset.texts || "{}");
  } catch (e) {
    texts = {};
  }
  const lang = document.documentElement.lang || "en";
  // Dates and numbers as the browser writes them in the page's language.
  const locales = (navigator.languages || []).filter(l => l.toLowerCase().split("-")[0] === lang);
  const locale = locales.length ? locales : [lang];

  // A text of the page with %1, %2... filled in, in one pass.
  function t(key, ...args) {
    const text = key in texts ? texts[key] : key;
    return text.replace(/%(\d)/g, (m, n) => (args[n - 1] !== undefined ? String(args[n - 1]) : m));
  }
  const capital = {ok: "Ok", warning: "Warning", critical: "Critical", unknown: "Unknown"};
  const label = s => t("state" + capital[s]);
  const word = s => t("word" + capital[s]);

  let state = null;     // the last state received
  let source = null;    // the event stream
  let lostAt = null;    // when the stream was lost, while it is

  function when(iso) {
    const at = iso instanceof Date ? iso : new Date(iso);
    return isNaN(at.getTime()) ? String(iso) : at.toLocaleString(locale);
  }

  // Where a range alerts, in words: "above 21.5 °C", "below 2 °C or above
  // 8 °C", "from 10 °C to 20 °C" (an "@" range alerts inside).
  function rangeWords(range) {
    if (range.inside) {
      if (range.lower !== null && range.upper !== null)
        return t("rangeFromTo", range.lower, range.upper);
      if (range.lower !== null)
        return t("rangeAtOrAbove", range.lower);
      if (range.upper !== null)
        return t("rangeAtOrBelow", range.upper);
      return t("rangeAlways");
    }
    if (range.lower !== null && range.upper !== null)
      return t("rangeBelowOrAbove", range.lower, range.upper);
    if (range.lower !== null)
      return t("rangeBelow", range.lower);
    if (range.upper !== null)
      return t("rangeAbove", range.upper);
    return t("rangeNever");
  }

  function thresholdWords(th) {
    const parts = [];
    if (th.warning)
      parts.push(t("thresholdWarning", rangeWords(th.warning)));
    if (th.critical)
      parts.push(t("thresholdCritical", rangeWords(th.critical)));
    if (th.hysteresis)
      parts.push(t("hysteresis", th.hysteresis));
    if (th.holdMs > 0)
      parts.push(t("hold", (th.holdMs / 1000).toLocaleString(locale)));
    return t("thresholds", parts.join(" · "));
  }

  // What a judged reading did: "21.99 °C went above the warning threshold
  // 21.5 °C", "within the thresholds".
  function judgedWords(s) {
    if (s.cause !== "past" || (s.state !== "warning" && s.state !== "critical"))
      return t("within");
    const range = s.thresholds && s.thresholds[s.state];
    const value = s.value || t("theReading");
    const level = capital[s.state];
    if (s.side === 0) {
      const span = range && range.lower !== null && range.upper !== null ? t("span", range.lower, range.upper)
        : s.range;
      return t("within" + level + "Range", value, span);
    }
    const end = range && (s.side > 0 ? range.upper : range.lower);
    return t((s.side > 0 ? "above" : "below") + level, value, end || s.range);
  }

  // Why there is no current reading: "no current reading since … — none
  // came within the freshness limit".
  function noReadingWords(s) {
    const why = s.cause === "stale" ? t("whyStale") : s.cause === "noReading" ? t("whyNoReading") : t("whyNotPolled");
    return s.since ? t("noCurrentSince", when(s.since), why) : t("noCurrent", why);
  }

  // The state and why: "Warning since …: 21.99 °C went above …".
  function stateWords(s) {
    if (s.state === "unknown")
      return t("stateNow", label("unknown"), noReadingWords(s));
    return s.since ? t("stateSince", label(s.state), when(s.since), judgedWords(s))
      : t("stateNow", label(s.state), judgedWords(s));
  }

  // What screen readers say: the reading when it changes, politely; the
  // state with the reading when the state changes, assertively when it got
  // worse (ok to warning or critical, warning to critical), or when the page
  // can no longer vouch for the reading (unknown: none current, or no
  // connection), and from unknown to a state worse than the last one known.
  const severity = {ok: 0, warning: 1, critical: 2};
  let said = null;        // {reading, state} last said
  let lastKnown = null;   // the last state other than unknown

  function worsened(from, to) {
    if (to === "unknown")
      return from !== "unknown";
    const before = from === "unknown" ? (lastKnown || "ok") : from;
    return severity[to] > severity[before];
  }

  function announce(value, shown, words) {
    if (said && said.reading === value && said.state === shown)
      return;
    const changed = !said || said.state !== shown;
    const urgent = said !== null && changed && worsened(said.state, shown);
    const text = changed && words ? (value ? t("announce", value, words) : words) : value;
    said = {reading: value, state: shown};
    if (shown !== "unknown")
      lastKnown = shown;
    if (!text)
      return;
    (urgent ? say : alarm).textContent = "";
    (urgent ? alarm : say).textContent = text;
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
    reading.title = last ? t("frame", last.frame) : "";
    time.textContent = last ? t("readingOf", when(last.time)) : t("noReadingYet");
    if (!state) {
      port.textContent = t("connecting");
    } else if (!state.port) {
      port.textContent = t("noPortYet");
    } else if (!connected) {
      port.textContent = t("portUnknown", state.port);
    } else {
      port.textContent = t(state.open ? "portOpen" : "portClosed", state.port);
    }
    let words = "";
    if (judged) {
      words = connected ? stateWords(state) : t("stateNow", label("unknown"), t("noConnection"));
    } else if (last && connected && state.open && !state.current) {
      // The port is read, but the reading has got too old.
      words = noReadingWords(state);
      words = words.charAt(0).toLocaleUpperCase(locale) + words.slice(1);
    }
    judgement.textContent = words;
    limits.textContent = judged ? thresholdWords(state.thresholds) : "";
    let why = "";
    if (!connected && state) {
      why = t("lostSince", when(lostAt || new Date()));
    } else if (last && !state.current && !state.open && state.stoppedSince) {
      why = t("notCurrentSince", when(state.stoppedSince),
              state.stopCause === "closed" ? t("portWasClosed") : state.stopReason);
    }
    note.textContent = why;
    // Greyed as the window greys it: a reading that is no longer current.
    board.classList.toggle("stale", Boolean(last) && !current);
    board.classList.toggle("judged", judged);
    for (const name of states)
      board.classList.toggle("state-" + name, judged && name === shown);
    // The tab says the state too once there is one to say.
    const stateWord = judged || (last && !current) ? word(shown) : "";
    const parts = [last ? last.display : "", stateWord].filter(Boolean).join(" · ");
    document.title = !parts ? "Zelvitor" : parts + (stateWord ? " — Zelvitor" : " · Zelvitor");
    if (state)
      announce(last ? last.display : "", shown, words || (connected ? "" : t("noConnection")));
    fit();
    chart.follow(state, connected, judged ? shown : (last && !current ? "unknown" : null));
  }

  // The reading as large as the screen allows above the history: 85 % of
  // its width (the italics lean out of their box), at most a fifth of its
  // height.
  function fit() {
    reading.style.fontSize = "";
    const size = parseFloat(getComputedStyle(reading).fontSize);
    const width = reading.getBoundingClientRect().width;
    if (!(size > 0 && width > 0))
      return;
    const fitted = Math.min(size * (0.85 * document.documentElement.clientWidth) / width, 0.2 * window.innerHeight);
    reading.style.fontSize = fitted + "px";
  }

  // The history: its span's figures and chart, kept up to date.
  const chart = (function () {
    const area = document.getElementById("chart");
    const chartNote = document.getElementById("chart-note");
    const pointed = document.getElementById("pointed");
    const csv = document.getElementById("csv");
    const buttons = Array.from(document.querySelectorAll("#spans button"));
    const figures = {
      latest: document.getElementById("latest"),
      minimum: document.getElementById("minimum"),
      maximum: document.getElementById("maximum"),
      mean: document.getElementById("mean"),
    };
    const spanMs = {"1h": 3600e3, "24h": 24 * 3600e3, "7d": 7 * 24 * 3600e3};
    // How often the history is fetched anew, so that its thinning and its
    // mean stay right while readings are added here.
    const refreshMs = {"1h": 60e3, "24h": 5 * 60e3, "7d": 10 * 60e3};
    const suffixes = {celsius: " °C", fahrenheit: " °F", kelvin: " K"};
    const library = typeof Dygraph === "function";
    const browsingHistory = window.history;

    let span = "24h";
    let history = null;     // the last answer of /history
    let rows = [];          // [Date, value in the unit people read or null]
    let lastT = null;       // ms of the last reading charted
    let added = 0;          // readings added since the last fetch
    let breakPending = false;
    let graph = null;
    let drawnMarked = false;
    let asked = 0;          // the number of the last fetch asked for
    // Readings that came while a fetch was on its way: its answer may have
    // been made before them, so they are added after it.
    let cameMeanwhile = null;
    let refresh = null;
    let retry = null;
    let line = null;        // the state whose colour the line has
    let thresholdsSeen;     // the thresholds of the last state, as JSON
    let wasOpen = null;
    let wasConnected = false;
    let decimalSign = ".";

    const unit = () => (history ? history.unit : "celsius");
    function inUnit(celsius) {
      if (celsius === null || celsius === undefined)
        return null;
      if (unit() === "fahrenheit")
        return celsius * 9 / 5 + 32;
      if (unit() === "kelvin")
        return celsius + 273.15;
      return celsius;
    }
    const number = (v, decimals) => Number(v.toFixed(decimals)).toString().replace(".", decimalSign);
    const valueText = v => number(v, 2) + suffixes[unit()];
    const colour = name => getComputedStyle(document.documentElement).getPropertyValue("--" + name).trim();

    function timeLabel(date, granularity) {
      const daily = granularity >= Dygraph.Granularity.DAILY;
      const options = daily ? {weekday: "short", day: "numeric", month: "numeric"}
        : granularity >= Dygraph.Granularity.HOURLY && span === "7d"
          ? {weekday: "short", hour: "numeric"} : {hour: "numeric", minute: "2-digit"};
      return date.toLocaleString(locale, options);
    }

    // The span chosen, also in the address (#1h, #24h, #7d), so that a
    // bookmark or a wall display opens on it.
    function chooseSpan(name) {
      if (!(name in spanMs))
        return;
      span = name;
      if (location.hash !== "#" + span)
        browsingHistory.replaceState(null, "", "#" + span);
      for (const b of buttons)
        b.setAttribute("aria-pressed", String(b.dataset.span === span));
      area.setAttribute("aria-label", t("chart" + span));
      csv.href = "/history?format=csv&span=" + span;
      fetchHistory();
    }

    function setFigures() {
      const text = f => (f && f.text) || t("none");
      figures.latest.textContent = text(history && history.latest);
      figures.minimum.textContent = text(history && history.min);
      figures.maximum.textContent = text(history && history.max);
      figures.mean.textContent = text(history && history.mean);
    }

    // What the chart's note says: that there is no chart library, and how
    // the history loads.
    let historyNote = "";
    function noteText(text) {
      historyNote = text;
      const all = [library ? "" : t("noChartLibrary"), historyNote].filter(Boolean).join(" ");
      if (chartNote.textContent !== all)
        chartNote.textContent = all;
    }

    function fetchHistory() {
      const ticket = ++asked;
      clearTimeout(retry);
      clearTimeout(refresh);
      if (!history)
        noteText(t("loading"));
      cameMeanwhile = [];
      const points = Math.max(100, Math.min(1000, Math.round(area.clientWidth || 1000)));
      fetch("/history?span=" + span + "&points=" + points, {cache: "no-store"})
        .then(r => (r.ok ? r.json() : Promise.reject(new Error(r.status + " " + r.statusText))))
        .then(answer => {
          if (ticket !== asked)
            return;
          take(answer);
          refresh = setTimeout(fetchHistory, refreshMs[span]);
        })
        .catch(e => {
          if (ticket !== asked)
            return;
          noteText(t("historyFailed", e.message || String(e)));
          retry = setTimeout(fetchHistory, 10000);
        });
    }

    function take(answer) {
      const meanwhile = cameMeanwhile || [];
      cameMeanwhile = null;
      history = answer;
      rows = [];
      lastT = null;
      for (const [ms, celsius] of answer.points || []) {
        rows.push([new Date(ms), inUnit(celsius)]);
        if (celsius !== null)
          lastT = ms;
      }
      added = 0;
      breakPending = false;
      // Those the answer has already are passed over by add().
      for (const r of meanwhile)
        add(r);
      setFigures();
      draw();
    }

    // A new reading from the event stream, after those of the history.
    function add(r) {
      if (cameMeanwhile && cameMeanwhile.length < 5000)
        cameMeanwhile.push(r);
      const ms = Date.parse(r.time);
      if (!history || isNaN(ms) || (lastT !== null && ms <= lastT))
        return;
      if (lastT !== null && (breakPending || ms - lastT > history.gapAfterMs))
        rows.push([new Date((lastT + ms) / 2), null]);
      breakPending = false;
      rows.push([new Date(ms), inUnit(r.temperature)]);
      lastT = ms;
      ++history.count;
      // The figures that one reading can change; the mean of more than one
      // comes with the next fetch.
      const c = r.temperature;
      history.latest = {t: ms, celsius: c, text: r.display};
      if (!history.mean)
        history.mean = {celsius: c, text: r.display};
      if (!history.min || c < history.min.celsius)
        history.min = {celsius: c, text: r.display};
      if (!history.max || c > history.max.celsius)
        history.max = {celsius: c, text: r.display};
      setFigures();
      // Those older than the span leave the chart.
      const from = ms - spanMs[span];
      let drop = 0;
      while (drop < rows.length && rows[drop][0].getTime() < from)
        ++drop;
      if (drop > 0)
        rows.splice(0, drop);
      if (++added > 1500)
        fetchHistory();
      draw();
    }

    // The value axis: the readings, and the thresholds near them.
    function valueRange() {
      let lo = Infinity;
      let hi = -Infinity;
      for (const [, v] of rows) {
        if (v === null)
          continue;
        lo = Math.min(lo, v);
        hi = Math.max(hi, v);
      }
      if (lo > hi)
        return null;
      const reach = Math.max(hi - lo, 2);
      for (const end of thresholdEnds()) {
        if (end.value >= lo - reach && end.value <= hi + reach) {
          lo = Math.min(lo, end.value);
          hi = Math.max(hi, end.value);
        }
      }
      const pad = Math.max((hi - lo) * 0.08, 0.5);
      return [lo - pad, hi + pad];
    }

    function thresholdEnds() {
      const ends = [];
      const th = history && history.thresholds;
      for (const level of ["warning", "critical"]) {
        const range = th && th[level];
        if (!range)
          continue;
        for (const end of [range.lowerCelsius, range.upperCelsius])
          if (end !== null && end !== undefined)
            ends.push({level: level, value: inUnit(end)});
      }
      return ends;
    }

    // The thresholds as lines across the chart, in their state's colour:
    // dashed for warning, solid for critical, each named at its left end.
    function drawThresholds(ctx, plot, g) {
      ctx.save();
      ctx.font = "12px system-ui, sans-serif";
      for (const end of thresholdEnds()) {
        const y = Math.round(g.toDomYCoord(end.value)) + 0.5;
        if (!(y >= plot.y && y <= plot.y + plot.h))
          continue;
        ctx.strokeStyle = ctx.fillStyle = colour(end.level);
        ctx.lineWidth = 2;
        ctx.setLineDash(end.level === "warning" ? [8, 5] : []);
        ctx.beginPath();
        ctx.moveTo(plot.x, y);
        ctx.lineTo(plot.x + plot.w, y);
        ctx.stroke();
        ctx.fillText(word(end.level) + " " + valueText(end.value), plot.x + 6, y - 5);
      }
      ctx.restore();
    }

    function lineColour() {
      if (line === null)
        return colour("fg");
      return colour(line === "unknown" ? "grey" : line);
    }

    // The span ending at the latest reading, with a little room after it so
    // that its point shows whole.
    function window_() {
      const to = Math.max(history.to, lastT || 0);
      return [to - spanMs[span], to + spanMs[span] / 100];
    }

    function draw() {
      noteText(history && history.count === 0 && lastT === null ? t("noReadingsInSpan") : "");
      if (!library) {
        area.classList.add("absent");
        return;
      }
      if (!history)
        return;
      const options = {
        file: rows.length ? rows : [[new Date(history.to), null]],
        labels: ["time", "value"],
        colors: [lineColour()],
        dateWindow: window_(),
        valueRange: valueRange(),
        drawPoints: rows.length < 300,
      };
      if (graph) {
        graph.updateOptions(options);
        return;
      }
      graph = new Dygraph(area, options.file, Object.assign(options, {
        strokeWidth: 2,
        pointSize: 2,
        drawGapEdgePoints: true,
        connectSeparatedPoints: false,
        gridLineColor: colour("grid"),
        axisLineColor: colour("muted"),
        axisLabelFontSize: 13,
        interactionModel: {},
        axes: {
          x: {axisLabelFormatter: timeLabel, valueFormatter: ms => new Date(ms).toLocaleString(locale),
              pixelsPerLabel: area.clientWidth < 500 ? 55 : 90, axisLabelWidth: 80},
          y: {axisLabelFormatter: v => number(v, 2), valueFormatter: v => valueText(v), axisLabelWidth: 56},
        },
        underlayCallback: drawThresholds,
        highlightCallback: (e, x, points) => {
          const p = points && points.find(q => q.yval !== null && !isNaN(q.yval));
          pointed.textContent = p ? t("pointed", new Date(x).toLocaleString(locale), valueText(p.yval)) : "";
        },
        unhighlightCallback: () => { pointed.textContent = ""; },
        drawCallback: g => {
          if (!drawnMarked && rows.length > 0) {
            drawnMarked = true;
            performance.mark("chart-drawn");
          }
        },
      }));
    }

    // Each state from the event stream: the reading joins the chart, the
    // line takes the state's colour, and a closed port or a lost stream
    // breaks the line; new thresholds or a stream found again fetch anew.
    function follow(s, connected, shownState) {
      if (connected && !wasConnected && history)
        fetchHistory();
      wasConnected = connected;
      if (!s || !connected)
        return;
      decimalSign = s.decimalSign || ".";
      const seen = JSON.stringify(s.thresholds);
      if (thresholdsSeen !== undefined && seen !== thresholdsSeen)
        fetchHistory();
      thresholdsSeen = seen;
      if (wasOpen === true && !s.open)
        breakPending = true;
      wasOpen = s.open;
      const colourChanged = shownState !== line;
      line = shownState;
      if (s.reading)
        add(s.reading);
      if (colourChanged && graph)
        graph.updateOptions({colors: [lineColour()]});
    }

    if (library) {
      // Dygraphs' own legend sets a style attribute, which the page's
      // policy refuses: the page says the pointed value itself.
      Dygraph.PLUGINS = Dygraph.PLUGINS.filter(p => p !== Dygraph.Plugins.Legend);
    }
    for (const b of buttons)
      b.addEventListener("click", () => chooseSpan(b.dataset.span));
    // Time labels closer together on a narrow screen.
    window.addEventListener("resize", () => {
      if (graph)
        graph.updateOptions({axes: {x: {pixelsPerLabel: area.clientWidth < 500 ? 55 : 90}}});
    });
    // Colours follow the light or dark scheme.
    window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
      if (graph)
        graph.updateOptions({colors: [lineColour()], gridLineColor: colour("grid"), axisLineColor: colour("muted")});
    });
    window.addEventListener("hashchange", () => chooseSpan(location.hash.slice(1)));
    csv.href = "/history?format=csv&span=" + span;
    draw();
    if (location.hash.slice(1) in spanMs && location.hash !== "#" + span)
      chooseSpan(location.hash.slice(1));
    else
      fetchHistory();
    return {follow: follow, span: () => span, graph: () => graph, rows: () => rows};
  })();
  window.zelvitorChart = chart;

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
