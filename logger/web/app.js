// appa-log's live view: the newest reading large, as the meter shows it, and a chart of what is held.
// Everything comes from appa-log itself: the statuses' words from /api/statuses, the rows from
// /api/readings, then each new one from /api/events.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const statuses = {}; // by the word a row's status holds: what stands in the value's place, and its meaning
  const points = []; // {t: seconds since 1970, v: main value, s: sub value, u: its unit, su: the sub's unit}
  let lastSeq = 0;
  let newest = null; // the newest row
  let reading = null; // the newest row that holds a reading
  let offset = null; // this browser's clock minus appa-log's, in seconds
  let connected = false;
  let windowSeconds = 60;
  let chart = null;
  let showSub = false;
  let drawn = 0;

  const symbols = (text) =>
    (text || "").replace(/Ohm/g, "\u03a9").replace(/deg/g, "\u00b0").replace(/\buF\b/g, "\u00b5F");
  const now = () => Date.now() / 1000;
  const shows = (row) => (statuses[row.status] || {}).shows;
  const isLive = (row) => shows(row) === "digits" && row.annotation === "" && row.value_base !== null;

  function add(row) {
    if (row.seq <= lastSeq) return;
    lastSeq = row.seq;
    newest = row;
    const t = Date.parse(row.time) / 1000;
    if (row.function !== "") {
      reading = row;
      reading.t = t;
    }
    if (row.function !== "") {
      points.push({
        t: t,
        v: isLive(row) ? row.value_base : null,
        s: row.sub_value_base === undefined ? null : row.sub_value_base,
        u: row.base_unit,
        su: row.sub_base_unit || "",
      });
    }
  }

  // "0.0014127" V reads "1.4127 mV": an SI prefix for the quantities that take one.
  function format(value, unit) {
    if (value === null || !isFinite(value)) return "\u2013";
    const prefixed = ["V", "A", "Ohm", "F", "Hz", "s"].includes(unit);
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

  function showReading() {
    const row = reading;
    if (row) {
      let value = row.value, unit = symbols(row.unit), note = symbols(row.annotation);
      if (shows(row) === "status") value = row.status;
      if (shows(row) === "annotation") { value = row.annotation; unit = ""; note = ""; }
      $("value").textContent = value;
      $("value").dataset.seq = row.seq;
      $("unit").textContent = unit;
      $("function").textContent = symbols(row.function);
      $("range").textContent = symbols(row.range);
      $("annotation").textContent = note;
      $("sub-function").textContent = row.sub_function;
      $("sub").textContent = row.sub_value !== "" ? row.sub_value + " " + symbols(row.sub_unit) : "";
      $("count").textContent = "#" + row.readings;
    }
    const status = $("status");
    if (!connected) {
      status.textContent = "appa-log not reachable";
      status.className = "status bad";
    } else if (newest) {
      const kind = shows(newest);
      status.textContent = newest.status;
      status.title = (statuses[newest.status] || {}).meaning || "";
      status.className = "status " + (kind === "digits" ? "live" : kind === "status" || kind === "annotation" ? "warn" : "bad");
    }
    if (row && offset !== null) {
      const age = Math.max(0, now() - offset - row.t);
      $("age").textContent = (age < 10 ? age.toFixed(1) : Math.round(age)) + " s ago";
    }
  }

  function makeChart() {
    const box = $("chart");
    chart = new uPlot({
      width: box.clientWidth || 600,
      height: Math.max(220, Math.min(400, Math.round(window.innerHeight * 0.4))),
      scales: { x: { time: true }, sub: { auto: true } },
      legend: { show: false },
      series: [
        {},
        { label: "value", stroke: "#0b6bcb", width: 2, spanGaps: false },
        { label: "sub value", stroke: "#d2691e", width: 1.5, scale: "sub", show: showSub },
      ],
      axes: [
        { stroke: "#888", grid: { stroke: "rgba(128,128,128,0.2)" } },
        { stroke: "#888", grid: { stroke: "rgba(128,128,128,0.2)" }, size: 70 },
        { stroke: "#d2691e", side: 1, scale: "sub", grid: { show: false }, show: showSub, size: 60 },
      ],
    }, [[], [], []], box);
  }

  // The chart and its figures over the chosen window, for the quantity of the newest reading.
  function drawChart() {
    if (!chart) makeChart();
    const last = points.length ? points[points.length - 1] : null;
    const from = windowSeconds && last ? last.t - windowSeconds : -Infinity;
    const xs = [], ys = [], ss = [];
    let min = Infinity, max = -Infinity, sum = 0, count = 0;
    for (let i = points.length - 1; i >= 0 && points[i].t >= from; i--) {
      const p = points[i];
      const v = p.u === last.u ? p.v : null;
      xs.push(p.t);
      ys.push(v);
      ss.push(p.su === last.su ? p.s : null);
      if (v !== null) { min = Math.min(min, v); max = Math.max(max, v); sum += v; count++; }
    }
    xs.reverse(); ys.reverse(); ss.reverse();
    chart.setData([xs, ys, ss]);
    const unit = last ? last.u : "";
    $("min").textContent = count ? format(min, unit) : "\u2013";
    $("max").textContent = count ? format(max, unit) : "\u2013";
    $("mean").textContent = count ? format(sum / count, unit) : "\u2013";
    $("points").textContent = count;
    $("chart").dataset.points = count;
    drawn = lastSeq;
  }

  function tick() {
    showReading();
    if (drawn !== lastSeq) drawChart();
  }

  function connect() {
    const events = new EventSource("/api/events?since=" + lastSeq);
    events.onopen = () => { connected = true; };
    events.onmessage = (event) => {
      const row = JSON.parse(event.data);
      connected = true;
      const behind = now() - Date.parse(row.time) / 1000;
      if (offset === null || behind < offset) offset = behind;
      add(row);
      tick();
    };
    // EventSource reconnects by itself, telling appa-log the last event it had.
    events.onerror = () => { connected = false; tick(); };
  }

  window.addEventListener("resize", () => { if (chart) chart.setSize({ width: $("chart").clientWidth, height: chart.height }); });
  for (const button of document.querySelectorAll("[data-window]")) {
    button.addEventListener("click", () => {
      windowSeconds = Number(button.dataset.window);
      for (const other of document.querySelectorAll("[data-window]")) other.classList.toggle("on", other === button);
      drawChart();
    });
  }
  // The chart is made anew with or without the sub value's series and its axis.
  $("show-sub").addEventListener("change", (event) => {
    showSub = event.target.checked;
    if (chart) chart.destroy();
    chart = null;
    drawChart();
  });

  async function start() {
    try {
      const known = await fetch("/api/statuses");
      if (known.ok) for (const entry of await known.json()) statuses[entry.status] = entry;
      const latest = await fetch("/api/reading");
      if (latest.ok) {
        const row = await latest.json();
        offset = now() - (Date.parse(row.time) / 1000 + row.age_seconds);
      }
      const held = await fetch("/api/readings");
      if (held.ok) (await held.json()).forEach(add);
      connected = true;
    } catch (error) {
      connected = false;
    }
    tick();
    connect();
    setInterval(showReading, 250);
  }
  start();
})();
