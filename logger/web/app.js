// appa-log's live view: every meter's and calculated value's newest reading large, a chart of what is
// held, and the alarms raised. Everything comes from appa-log itself: the run's meters, calculated values
// and alarms from /api/config, the statuses' words from /api/statuses, the chart from /api/history at
// about a bucket a pixel column, then each new round from /api/events.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const statuses = {}; // by the word a row's status holds: what stands in the value's place, and its meaning
  const colours = ["#0b6bcb", "#d2691e", "#1a8f3c", "#8e44ad", "#c0262d", "#008b8b", "#b8860b", "#d63384",
    "#556b2f", "#5f6b7a"];
  const dashes = [[], [8, 4], [2, 3], [12, 3, 2, 3]];
  const sources = []; // the meters, then the calculated values: what a card shows and the chart draws
  const byName = {};
  let interval = 0.5;
  let lastSeq = 0;
  let newestTime = null; // the newest round's time, Unix seconds on appa-log's clock
  let offset = null; // this browser's clock minus appa-log's, in seconds
  let connected = false;
  let windowSeconds = 60; // 0: all that is held
  let zoom = null; // {from, to}: the stretch the user dragged across, which stays put
  let showSub = false;

  // The chart's data: buckets on appa-log's grid, one column a bucket, and a series for each source's
  // display and function, so that DC V and AC V are never one line nor one mean. A bucket no round fell
  // into is undefined, which uPlot draws across; one whose round had no value for the series is null,
  // which ends a stretch of line: a silence, an OL, another function.
  let step = 0.5;
  let xs = []; // each bucket's start
  let series = []; // {key, source, display, func, unit, label, colour, dash, mean, min, max, count}
  let seriesByKey = {};
  let drawn = []; // the series the chart was made with
  let chart = null;
  let remake = true; // a series or an axis came or went: the chart is made anew
  let pointsAsked = 0; // the buckets the chart's width asked for
  let loads = 0; // history loads begun; a load that is overtaken by a newer one is dropped
  let loading = false;
  let waiting = []; // rounds that came while a load was on its way, for after it
  let drawQueued = false;
  let drawnBuckets = 0; // the buckets, and the newest one's start, when the chart was last drawn
  let drawnStart = null;
  let lastDraw = 0;
  let resizeTimer = 0;

  const alarms = {}; // by name: {alarm, condition, state, since, value}
  let audio = null;
  let beeper = 0;

  let prefixedUnits = []; // the base units shown with an SI prefix, from /api/config
  const symbols = (text) =>
    (text || "").replace(/Ohm/g, "\u03a9").replace(/deg/g, "\u00b0").replace(/\buF\b/g, "\u00b5F");
  const now = () => Date.now() / 1000;
  const shows = (row) => (statuses[row.status] || {}).shows;
  const isLive = (row) => shows(row) === "digits" && row.annotation === "" && row.value_base !== null;
  const dash = "\u2013";
  // Text that did not change is left alone: the browser then has nothing to lay out anew.
  const put = (element, text) => { if (element.textContent !== text) element.textContent = text; };
  const setClass = (element, name) => { if (element.className !== name) element.className = name; };

  // "0.0014127" V reads "1.4127 mV": an SI prefix for the quantities that take one.
  function format(value, unit) {
    if (value === null || !isFinite(value)) return dash;
    const prefixed = prefixedUnits.includes(unit);
    let scaled = value, prefix = "";
    if (prefixed && value !== 0) {
      const prefixes = [[1e9, "G"], [1e6, "M"], [1e3, "k"], [1, ""], [1e-3, "m"], [1e-6, "\u00b5"], [1e-9, "n"], [1e-12, "p"]];
      for (const [factor, name] of prefixes) {
        if (Math.abs(value) >= factor * 0.9999 || factor === 1e-12) { scaled = value / factor; prefix = name; break; }
      }
    }
    const text = Number(scaled.toPrecision(6)).toString();
    return text + (unit ? " " + prefix + symbols(unit) : "");
  }

  // A card for each meter and calculated value, in the order of the run's options.
  function addSource(name, kind, expression) {
    const card = $("meter-card").content.firstElementChild.cloneNode(true);
    const source = {
      name, kind, expression, card, index: sources.length, colour: colours[sources.length % colours.length],
      newest: null, reading: null, t: null,
    };
    const fields = {};
    for (const element of card.querySelectorAll("[class]")) fields[element.classList[0]] = element;
    source.field = (cls) => fields[cls];
    card.dataset.meter = name;
    card.classList.toggle("calc", kind === "calc");
    source.field("name").textContent = name;
    source.field("name").style.borderColor = source.colour;
    source.field("expression").textContent = expression ? "= " + expression : "";
    $("meters").appendChild(card);
    sources.push(source);
    byName[name] = source;
  }

  function showCard(source) {
    const f = source.field;
    const row = source.reading;
    if (source.kind === "calc") {
      if (row) {
        put(f("value"), row.value !== "" ? row.value : dash);
        f("value").dataset.seq = source.seq;
        put(f("unit"), symbols(row.unit));
      }
    } else if (row) {
      let value = row.value, unit = symbols(row.unit), note = symbols(row.annotation);
      if (shows(row) === "status") value = row.status;
      if (shows(row) === "annotation") { value = row.annotation; unit = ""; note = ""; }
      put(f("value"), value);
      f("value").dataset.seq = row.seq;
      put(f("unit"), unit);
      put(f("function"), symbols(row.function));
      put(f("range"), symbols(row.range));
      put(f("annotation"), note);
      put(f("sub-function"), row.sub_function);
      put(f("sub"), row.sub_value !== "" ? row.sub_value + " " + symbols(row.sub_unit) : "");
      put(f("count"), "#" + row.readings);
    }
    const status = f("status");
    const newest = source.newest;
    if (!connected) {
      put(status, "not reachable");
      setClass(status, "status bad");
    } else if (newest && source.kind === "calc") {
      put(status, newest.status);
      if (status.title) status.title = "";
      setClass(status, "status " + (newest.status === "ok" ? "live" : "warn"));
    } else if (newest) {
      const kind = shows(newest);
      put(status, newest.status);
      const meaning = (statuses[newest.status] || {}).meaning || "";
      if (status.title !== meaning) status.title = meaning;
      setClass(status, "status " + (kind === "digits" ? "live" : kind === "status" || kind === "annotation" ? "warn" : "bad"));
    }
    if (source.t !== null && offset !== null) {
      const age = Math.max(0, now() - offset - source.t);
      put(f("age"), (age < 10 ? age.toFixed(1) : Math.round(age)) + " s ago");
    }
  }

  function showCards() {
    for (const source of sources) showCard(source);
    $("connection").hidden = connected;
  }

  // A round's rows: with several meters {"meters": {NAME: row}}, with one the row itself.
  const rowsOf = (round) => (round.meters ? Object.values(round.meters) : [round]);

  function take(round) {
    if (round.seq <= lastSeq) return;
    lastSeq = round.seq;
    const t = Date.parse(round.time) / 1000;
    newestTime = t;
    for (const row of rowsOf(round)) {
      const source = byName[row.meter];
      if (!source) continue;
      source.newest = row;
      if (row.function !== "") { source.reading = row; source.t = t; }
    }
    for (const [name, calc] of Object.entries(round.calcs || {})) {
      const source = byName[name];
      if (!source) continue;
      // A calculated value without a value in the round shows none, and its status says why.
      source.newest = source.reading = calc;
      source.seq = round.seq;
      if (calc.value_base !== null) source.t = t;
    }
    if (loading) waiting.push(round);
    else chartRound(round, t);
  }

  // --- The chart ---

  function seriesFor(source, display, func, unit) {
    const key = source.name + "\u0000" + display + "\u0000" + func + "\u0000" + unit;
    let s = seriesByKey[key];
    if (!s) {
      const siblings = series.filter((other) => other.source === source && other.display === display).length;
      const name = source.kind === "calc" ? source.name : source.name + " " + symbols(func);
      s = {
        key, source, display, func, unit,
        label: name + (display === "sub" ? " (sub)" : ""),
        colour: source.colour,
        dash: display === "sub" ? [3, 3] : dashes[siblings % dashes.length],
        mean: new Array(xs.length).fill(undefined), min: new Array(xs.length).fill(null),
        max: new Array(xs.length).fill(null), count: new Array(xs.length).fill(0),
      };
      seriesByKey[key] = s;
      series.push(s);
      series.sort((a, b) => a.source.index - b.source.index || (a.display === "sub") - (b.display === "sub"));
      if (display === "main" || showSub) remake = true;
    }
    return s;
  }

  function addBucket(start) {
    xs.push(start);
    for (const s of series) { s.mean.push(undefined); s.min.push(null); s.max.push(null); s.count.push(0); }
  }

  function merge(s, i, value) {
    const n = s.count[i];
    if (n === 0) { s.mean[i] = s.min[i] = s.max[i] = value; }
    else {
      s.mean[i] = (s.mean[i] * n + value) / (n + 1);
      if (value < s.min[i]) s.min[i] = value;
      if (value > s.max[i]) s.max[i] = value;
    }
    s.count[i] = n + 1;
  }

  // The source's other series have nothing in bucket `i`: their lines end there.
  function breakOthers(source, i, kept) {
    for (const s of series) if (s.source === source && s.count[i] === 0 && !kept.includes(s)) s.mean[i] = null;
  }

  // A new round into its bucket: the newest one, or one more.
  function chartRound(round, t) {
    if (zoom) return; // the stretch the user looks at stays as it is
    const start = Math.floor(t / step + 1e-9) * step;
    const last = xs.length - 1;
    if (last < 0 || start > xs[last] + 1e-6) addBucket(start);
    else if (start < xs[last] - 1e-6) return; // older than the chart's newest bucket: already in it
    const i = xs.length - 1;
    for (const row of rowsOf(round)) {
      const source = byName[row.meter];
      if (!source) continue;
      const kept = [];
      if (row.function !== "" && isLive(row)) kept.push(seriesFor(source, "main", row.function, row.base_unit));
      if (kept.length) merge(kept[0], i, row.value_base);
      if (row.function !== "" && row.sub_value_base !== null && row.sub_value_base !== undefined && row.sub_base_unit) {
        kept.push(seriesFor(source, "sub", row.sub_function, row.sub_base_unit));
        merge(kept[kept.length - 1], i, row.sub_value_base);
      }
      breakOthers(source, i, kept);
    }
    for (const [name, calc] of Object.entries(round.calcs || {})) {
      const source = byName[name];
      if (!source) continue;
      const kept = calc.value_base !== null ? [seriesFor(source, "main", "", calc.base_unit)] : [];
      if (kept.length) merge(kept[0], i, calc.value_base);
      breakOthers(source, i, kept);
    }
    queueDraw();
  }

  const chartBox = () => $("chart");
  function plotWidth() {
    return Math.max(100, (chartBox().clientWidth || 600) - 150);
  }

  // The window from appa-log's grid: at about a bucket a pixel column, so that a day held costs as
  // little to open as a minute.
  async function load() {
    const generation = ++loads;
    loading = true;
    waiting = [];
    const points = Math.max(10, Math.min(2000, Math.round(plotWidth())));
    const to = zoom ? zoom.to : newestTime !== null ? newestTime : offset !== null ? now() - offset : null;
    let query = "&points=" + points;
    if (zoom) query += "&from=" + zoom.from.toFixed(3);
    else if (windowSeconds && to !== null) query += "&from=" + (to - windowSeconds).toFixed(3);
    if (to !== null) query += "&to=" + to.toFixed(3);
    let answers;
    try {
      answers = await Promise.all(sources.map(async (source) => {
        const answer = await fetch("/api/history?meter=" + encodeURIComponent(source.name) + query);
        return answer.ok ? answer.json() : [];
      }));
    } catch (error) {
      answers = null;
    }
    if (generation !== loads) return;
    loading = false;
    if (answers) fill(answers, points);
    const later = waiting;
    waiting = [];
    for (const round of later) {
      const t = Date.parse(round.time) / 1000;
      if (to === null || t > to) chartRound(round, t);
    }
    chartBox().dataset.loads = generation;
    queueDraw();
  }

  function fill(answers, points) {
    pointsAsked = points;
    const starts = new Set();
    for (const buckets of answers) for (const bucket of buckets) starts.add(bucket.start);
    xs = [...starts].sort((a, b) => a - b);
    const index = new Map(xs.map((start, i) => [start, i]));
    step = xs.length > 1 ? xs[1] - xs[0] : Math.max(step, interval);
    series = [];
    seriesByKey = {};
    remake = true;
    answers.forEach((buckets, n) => {
      const source = sources[n];
      for (const bucket of buckets) {
        const i = index.get(bucket.start);
        const into = (figures, display) => {
          if (!figures || !figures.count) return;
          // A calculated value has no function: its series is known by its unit alone, as its rounds'.
          const s = seriesFor(source, display, source.kind === "calc" ? "" : figures.function || "", figures.unit);
          s.mean[i] = figures.mean; s.min[i] = figures.min; s.max[i] = figures.max; s.count[i] = figures.count;
        };
        into(bucket, "main");
        into(bucket.sub, "sub");
      }
    });
    // What the rounds said, as far as buckets tell it: a function's line ends where another's begins,
    // and a source's lines end where it had no value for longer than a bucket or two (a bucket empty
    // now and then is only the rounds' times falling unevenly on the grid).
    for (const source of sources) {
      for (const display of ["main", "sub"]) {
        const own = series.filter((s) => s.source === source && s.display === display);
        let empty = 0;
        for (let i = 0; i <= xs.length; i++) {
          const kept = i < xs.length ? own.filter((s) => s.count[i] > 0) : [];
          if (i < xs.length && kept.length === 0) { empty++; continue; }
          if (empty > 2) for (let j = i - empty; j < i; j++) for (const s of own) s.mean[j] = null;
          empty = 0;
          if (i < xs.length) for (const s of own) if (s.count[i] === 0) s.mean[i] = null;
        }
      }
    }
  }

  // The x range: the window up to the newest round, the stretch dragged across, or all that is held.
  function xRange(u, min, max) {
    if (zoom) return [zoom.from, zoom.to];
    if (windowSeconds && newestTime !== null) return [newestTime - windowSeconds, newestTime];
    return min === null || min === max ? [(min || 0) - 1, (max || 0) + 1] : [min, max];
  }

  // One line a tick, as fine as the ticks' spacing: 14:05:09.5, 14:05:09, 14:05, 03-01 14:05.
  const two = (n) => String(n).padStart(2, "0");
  function timeLabels(u, splits, axis, space, step) {
    return splits.map((t) => {
      const d = new Date(t * 1000);
      const clock = two(d.getHours()) + ":" + two(d.getMinutes());
      if (step >= 86400) return two(d.getMonth() + 1) + "-" + two(d.getDate());
      if (step >= 3600 * 6) return two(d.getMonth() + 1) + "-" + two(d.getDate()) + " " + clock;
      if (step >= 60) return clock;
      const seconds = clock + ":" + two(d.getSeconds());
      const fraction = String(d.getMilliseconds()).padStart(3, "0").replace(/0+$/, "");
      return step >= 1 || !fraction ? seconds : seconds + "." + fraction;
    });
  }

  function makeChart() {
    if (chart) chart.destroy();
    drawn = series.filter((s) => s.display === "main" || showSub);
    const units = [...new Set(drawn.map((s) => s.unit))];
    const scales = { x: { time: true, range: xRange } };
    for (const unit of units) scales[unit] = { auto: true };
    const grid = { stroke: "rgba(128,128,128,0.2)" };
    const box = chartBox();
    chart = new uPlot({
      width: box.clientWidth || 600,
      height: Math.max(220, Math.min(400, Math.round(window.innerHeight * 0.4))),
      scales,
      legend: { show: false },
      cursor: { drag: { x: true, y: false, setScale: false } },
      hooks: { setSelect: [onSelect] },
      series: [{}, ...drawn.map((s) => ({
        label: s.label, scale: s.unit, stroke: s.colour, dash: s.dash,
        width: s.display === "sub" ? 1.25 : 2, spanGaps: false,
      }))],
      // An axis a quantity, volts with volts: the first on the left, the next on the right, and so on.
      axes: [{ stroke: "#888", grid, space: 90, values: timeLabels }, ...units.map((unit, i) => ({
        scale: unit, side: i % 2 ? 1 : 3, stroke: "#888", size: 78,
        grid: i === 0 ? grid : { show: false },
        values: (u, splits) => splits.map((v) => format(v, unit)),
      }))],
    }, [xs, ...drawn.map((s) => s.mean)], box);
    remake = false;
    box.dataset.axes = units.join(" ");
    makeStats();
  }

  function onSelect(u) {
    if (u.select.width < 5) return;
    const from = u.posToVal(u.select.left, "x");
    const to = u.posToVal(u.select.left + u.select.width, "x");
    u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
    zoom = { from, to };
    load();
  }

  function makeStats() {
    const body = $("stats").tBodies[0];
    body.textContent = "";
    for (const s of drawn) {
      const line = body.insertRow();
      line.dataset.series = s.label;
      const name = line.insertCell();
      const swatch = document.createElement("span");
      swatch.className = "swatch";
      // The line's look in small: its colour, dashed as it is drawn.
      swatch.style.borderTop = "3px " + (s.dash.length ? "dashed" : "solid") + " " + s.colour;
      name.append(swatch, s.label);
      for (const cls of ["min", "max", "mean", "count"]) line.insertCell().className = cls;
    }
  }

  // Minimum, maximum and mean a series, over what the chart shows of it.
  function showStats() {
    const [from, to] = xRange(chart, xs.length ? xs[0] : null, xs.length ? xs[xs.length - 1] : null);
    let total = 0;
    drawn.forEach((s, n) => {
      let min = Infinity, max = -Infinity, sum = 0, count = 0;
      for (let i = 0; i < xs.length; i++) {
        const c = s.count[i];
        if (c === 0 || xs[i] < from - step || xs[i] > to) continue;
        if (s.min[i] < min) min = s.min[i];
        if (s.max[i] > max) max = s.max[i];
        sum += s.mean[i] * c;
        count += c;
      }
      const cells = $("stats").tBodies[0].rows[n].cells;
      put(cells[1], count ? format(min, s.unit) : dash);
      put(cells[2], count ? format(max, s.unit) : dash);
      put(cells[3], count ? format(sum / count, s.unit) : dash);
      put(cells[4], String(count));
      total += count;
    });
    if (chartBox().dataset.points !== String(total)) chartBox().dataset.points = total;
  }

  // The "all" window of a day puts minutes of rounds in a pixel column: drawn again at most every 2 s,
  // its newest column lags the cards above it a little, and the page's work for a round is a fraction
  // of one drawing. The other windows move with every round, and are drawn with it.
  const allWindowPause = 2000;
  function queueDraw() {
    if (drawQueued) return;
    drawQueued = true;
    const wait = !windowSeconds && !zoom && chart && !remake ? lastDraw + allWindowPause - performance.now() : 0;
    if (wait > 0) setTimeout(() => requestAnimationFrame(draw), wait);
    else requestAnimationFrame(draw);
  }

  function draw() {
    drawQueued = false;
    lastDraw = performance.now();
    // Buckets that slid out of the window go, a batch at a time.
    if (!zoom && windowSeconds && newestTime !== null) {
      const cut = xs.findIndex((start) => start >= newestTime - windowSeconds - step);
      if (cut > 64) {
        xs.splice(0, cut);
        for (const s of series) for (const a of [s.mean, s.min, s.max, s.count]) a.splice(0, cut);
      }
    }
    // Every bucket held at a resolution made for fewer: the chart's width asks anew.
    if (!zoom && !windowSeconds && !loading && pointsAsked && xs.length > 2 * pointsAsked) { load(); return; }
    if (remake || !chart) makeChart();
    else if (!unchangedOnScreen()) chart.setData([xs, ...drawn.map((s) => s.mean)]);
    else { showStats(); return; }
    drawnBuckets = xs.length;
    drawnStart = xs.length ? xs[xs.length - 1] : null;
    for (const s of drawn) s.drawnMean = s.mean[xs.length - 1];
    showStats();
  }

  // A round that only moved the newest bucket's means by less than half a pixel, within the axes as they
  // are, changes nothing a user would see: the chart is not drawn again. In the "all" window of a day,
  // where a bucket holds minutes of rounds, that is nearly every round.
  function unchangedOnScreen() {
    if (zoom || windowSeconds || xs.length !== drawnBuckets || xs[xs.length - 1] !== drawnStart) return false;
    for (const s of drawn) {
      const now = s.mean[xs.length - 1], then = s.drawnMean;
      if (now === then) continue;
      if (typeof now !== "number" || typeof then !== "number") return false;
      const scale = chart.scales[s.unit];
      if (!(now >= scale.min && now <= scale.max)) return false;
      if (Math.abs(chart.valToPos(now, s.unit) - chart.valToPos(then, s.unit)) >= 0.5) return false;
    }
    return true;
  }

  // --- Alarms ---

  function showAlarms() {
    const box = $("alarms");
    box.textContent = "";
    const raised = Object.values(alarms).filter((a) => a.state === "raised");
    for (const a of raised) {
      const line = document.createElement("div");
      line.className = "alarm";
      line.dataset.alarm = a.alarm;
      const part = (cls, text) => {
        const span = document.createElement("span");
        span.className = cls;
        span.textContent = text;
        line.append(span);
      };
      part("alarm-name", a.alarm);
      part("alarm-condition", symbols(a.condition));
      part("alarm-value", symbols(a.value));
      // appa-log's own clock, as its CSV and terminal show it.
      part("alarm-since", a.since ? "since " + a.since.substring(11, 19) : "");
      box.append(line);
    }
    box.hidden = raised.length === 0;
    document.body.classList.toggle("alarmed", raised.length > 0);
    clearInterval(beeper);
    beeper = 0;
    if (raised.length && audio) beeper = setInterval(beep, 5000);
  }

  function beep() {
    if (!audio) return;
    const start = audio.currentTime;
    for (const at of [0, 0.25]) {
      const tone = audio.createOscillator();
      const gain = audio.createGain();
      tone.type = "square";
      tone.frequency.value = 880;
      gain.gain.setValueAtTime(0.2, start + at);
      gain.gain.setValueAtTime(0, start + at + 0.15);
      tone.connect(gain).connect(audio.destination);
      tone.start(start + at);
      tone.stop(start + at + 0.16);
    }
  }

  function onAlarm(event) {
    const a = JSON.parse(event.data);
    const known = alarms[a.alarm] || {};
    alarms[a.alarm] = {
      alarm: a.alarm, condition: a.condition || known.condition || "", state: a.state, value: a.value,
      since: a.state === "raised" ? a.time : "",
    };
    showAlarms();
    if (a.state === "raised") beep();
  }

  // --- Start ---

  function connect() {
    const events = new EventSource("/api/events?since=" + lastSeq);
    events.onopen = () => { connected = true; };
    events.onmessage = (event) => {
      const round = JSON.parse(event.data);
      connected = true;
      const behind = now() - Date.parse(round.time) / 1000;
      if (offset === null || behind < offset) offset = behind;
      take(round);
      showCards();
    };
    events.addEventListener("alarm", onAlarm);
    // EventSource reconnects by itself, telling appa-log the last event it had.
    events.onerror = () => { connected = false; showCards(); };
  }

  function chooseWindow(seconds) {
    windowSeconds = seconds;
    zoom = null;
    for (const other of document.querySelectorAll("[data-window]")) {
      other.classList.toggle("on", Number(other.dataset.window) === seconds);
    }
    load();
  }

  for (const button of document.querySelectorAll("[data-window]")) {
    button.addEventListener("click", () => chooseWindow(Number(button.dataset.window)));
  }
  $("chart").addEventListener("dblclick", () => chooseWindow(windowSeconds));
  // A recording chosen in recordings.js: its stretch, as if dragged across.
  $("chart").addEventListener("appa-window", (event) => {
    zoom = { from: event.detail.from, to: event.detail.to };
    load();
  });
  $("show-sub").addEventListener("change", (event) => {
    showSub = event.target.checked;
    remake = true;
    queueDraw();
  });
  // The browser lets a page make a sound only after the user asked for it: the switch is that asking.
  $("sound").addEventListener("change", (event) => {
    if (event.target.checked) {
      audio = audio || new AudioContext();
      audio.resume();
      beep();
    } else if (audio) {
      audio.close();
      audio = null;
    }
    showAlarms();
  });
  window.addEventListener("resize", () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (chart) chart.setSize({ width: chartBox().clientWidth, height: chart.height });
      const points = Math.max(10, Math.min(2000, Math.round(plotWidth())));
      if (points !== pointsAsked) load();
    }, 250);
  });

  async function start() {
    let config = { meters: [], calcs: [], alarms: [] };
    try {
      const known = await fetch("/api/statuses");
      if (known.ok) for (const entry of await known.json()) statuses[entry.status] = entry;
      const run = await fetch("/api/config");
      if (run.ok) config = await run.json();
      connected = true;
    } catch (error) {
      connected = false;
    }
    interval = config.interval || interval;
    prefixedUnits = config.prefixed_units || prefixedUnits;
    step = interval;
    for (const meter of config.meters || []) addSource(meter.name, "meter", "");
    for (const calc of config.calcs || []) addSource(calc.name, "calc", calc.expression);
    $("meters").style.setProperty("--columns", sources.length <= 4 ? sources.length : Math.ceil(sources.length / 2));
    $("meters").dataset.count = sources.length;
    if ((config.alarms || []).length) {
      $("sound-switch").hidden = false;
      for (const a of config.alarms) alarms[a.name] = { alarm: a.name, condition: a.condition, state: "cleared" };
      try {
        const states = await fetch("/api/alarms");
        if (states.ok) for (const a of await states.json()) alarms[a.alarm] = a;
      } catch (error) {
        connected = false;
      }
      showAlarms();
    }
    try {
      const latest = await fetch("/api/reading");
      if (latest.ok) {
        const round = await latest.json();
        offset = now() - (Date.parse(round.time) / 1000 + round.age_seconds);
        take(round);
      }
    } catch (error) {
      connected = false;
    }
    showCards();
    await load();
    connect();
    setInterval(showCards, 250);
  }
  start();
})();
