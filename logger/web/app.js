// appa-log's live view: every meter's and calculated value's newest reading large, a chart a quantity of
// what is held, the figures of the window, and the alarms raised. Everything comes from appa-log itself:
// the run's meters, calculated values and alarms from /api/config, the statuses' words from /api/statuses,
// the charts from /api/history at about a bucket a pixel column, the figures from /api/figures over every
// reading of the window, then each new round from /api/events.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);

  // --- Words: every word the page shows, in each of its languages ---

  const words = {
    en: {
      language: "English", title: "appa-log", unreachable: "appa-log not reachable",
      notReachable: "not reachable", connecting: "connecting", chartWindow: "Chart window",
      minute: "1 min", tenMinutes: "10 min", hour: "1 h", week: "7 d", month: "30 d", all: "all", sub: "sub values",
      sound: "alarm sound", download: "Download CSV",
      hint: "Drag across a chart to look closer; double-click to go back.",
      series: "series", min: "min", max: "max", mean: "mean", readings: "readings", time: "Time",
      figuresOver: (from, to) => "Figures of every reading from " + from + " to " + to,
      figuresNone: "No readings in the window yet", since: (time) => "since " + time,
      fromMinutes: "(from the minutes' figures)",
      ago: (seconds) => seconds + " s ago", subSeries: "(sub)", choose: "Language",
      recordings: "Recordings", recordingsNone: "None yet.",
      recording: (number, from, to, rounds, over) => number + ": " + from + " to " + to + ", " + rounds +
        (rounds === 1 ? " round" : " rounds") + (over ? "" : ", going on"),
      // appa-log's own words for a value that has none, "no value: V is silent"; its statuses' words
      // are appa-log's too (/api/statuses), in English.
      noValue: "no value",
    },
    ru: {
      language: "Русский", title: "appa-log", unreachable: "appa-log недоступен",
      notReachable: "нет связи", connecting: "соединение", chartWindow: "Окно графика",
      minute: "1 мин", tenMinutes: "10 мин", hour: "1 ч", week: "7 дн", month: "30 дн", all: "всё",
      sub: "доп. значения",
      sound: "звук тревоги", download: "Скачать CSV",
      hint: "Протяните по графику, чтобы увеличить; двойной щелчок — назад.",
      series: "ряд", min: "мин", max: "макс", mean: "среднее", readings: "показаний", time: "Время",
      figuresOver: (from, to) => "По всем показаниям с " + from + " по " + to,
      figuresNone: "В окне пока нет показаний", since: (time) => "с " + time,
      fromMinutes: "(по сводкам за минуты)",
      ago: (seconds) => seconds + " с назад", subSeries: "(доп.)", choose: "Язык",
      recordings: "Записи", recordingsNone: "Пока нет.",
      recording: (number, from, to, rounds, over) => number + ": " + from + " – " + to + ", раундов: " + rounds +
        (over ? "" : ", идёт"),
      noValue: "нет значения",
      // By appa-log's name of a function or of a display's content: those that are words.
      functions: {
        "Capacitance": "Ёмкость", "Continuity": "Прозвонка", "Diode": "Диод", "Duty": "Скважность",
        "Frequency": "Частота", "Low Ohm": "Малое Ohm", "Temperature C": "Температура °C",
        "Temperature F": "Температура °F", "Reading": "Показание", "Period": "Период", "Stamp": "Метка",
        "Store": "Запись", "Recall": "Вызов", "Auto Hold": "Автоудержание", "Max": "Макс", "Min": "Мин",
        "Peak Max": "Пик макс", "Peak Min": "Пик мин", "Delta": "Разность", "Ref": "Опора", "Avg": "Среднее",
      },
      // appa-log's phrases of why there is no value, by key (/api/config's phrases).
      phrases: {
        shows: "показывает {1}", own_unit: "в единице, непригодной для расчёта", no_digits: "не показывает цифр",
        no_value: "без значения", not_a_number: "— не число", cannot_add: "нельзя прибавить {1} к {2}",
        cannot_subtract: "нельзя вычесть {1} из {2}",
        cannot_min: "нельзя взять минимум из {1} и {2}: нужна одна единица",
        cannot_max: "нельзя взять максимум из {1} и {2}: нужна одна единица",
        odd_root: "нельзя извлечь квадратный корень из {1}: единица в нечётной степени",
        too_large: "слишком большое число в {1}", division_by_zero: "деление на ноль в {1}",
        negative_root: "квадратный корень из отрицательного числа в {1}", in_calc: "в {1}: {2}",
        plain_number: "число без единицы",
      },
      // By appa-log's word for the status: the word, its meaning, and why a value made from the
      // meter has none, after the meter's name ("V молчит").
      statuses: {
        "ok": ["в норме", "значение", "показывает удержанное значение"],
        "OL": ["OL", "перегрузка; значения нет", "в перегрузке (OL)"],
        "message": ["слово", "на дисплее слово вместо цифр: «ProbE», «FUSE», «Er»", "показывает слово"],
        "no answer": ["нет ответа", "прибор молчит уже 1,5 с", "молчит"],
        "bad checksum": ["ошибка контрольной суммы", "ответы идут 1,5 с, но ни один не сошёлся по контрольной сумме",
          "даёт ошибки контрольной суммы"],
        "cut short": ["ответ оборван", "ответы идут 1,5 с, но каждый обрывается раньше конца",
          "даёт оборванные ответы"],
        "port lost": ["порт потерян", "порт пропал; его открывают снова каждую секунду", "потерял порт"],
        "unsupported meter": ["прибор не поддерживается", "ответил прибор APPA другого поколения",
          "— прибор, который не поддерживается"],
      },
    },
  };
  const chosenLanguage = () => {
    try {
      const kept = localStorage.getItem("appa-log-language");
      if (words[kept]) return kept;
    } catch (error) { /* storage refused: the browser's languages decide */ }
    for (const tag of navigator.languages || [navigator.language || "en"]) {
      const code = String(tag).toLowerCase().split("-")[0];
      if (words[code]) return code;
    }
    return "en";
  };
  let language = chosenLanguage();
  let word = words[language];
  // recordings.js words its list from the same table, in the language chosen.
  window.appaWord = () => word;

  // By the word a row's status holds: what stands in the value's place, its meaning, and why a value
  // made from the meter has none.
  const statuses = {};
  const colours = ["#0b6bcb", "#d2691e", "#1a8f3c", "#8e44ad", "#c0262d", "#008b8b", "#b8860b", "#d63384",
    "#556b2f", "#5f6b7a"];
  const sources = []; // the meters, then the calculated values: what a card shows and the charts draw
  const byName = {};
  let interval = 0.5;
  let lastSeq = 0;
  let newestTime = null; // the newest round's time, Unix seconds on appa-log's clock
  let offset = null; // this browser's clock minus appa-log's, in seconds
  let connected = false;
  // The chart's windows, in the order of their buttons. Beyond the day held, appa-log answers from its
  // minutes.
  const windows = [
    { seconds: 60, word: "minute" }, { seconds: 600, word: "tenMinutes" }, { seconds: 3600, word: "hour" },
    { seconds: 7 * 86400, word: "week" }, { seconds: 30 * 86400, word: "month" }, { seconds: 0, word: "all" },
  ];
  let windowSeconds = 60; // 0: all that is held
  let zoom = null; // {from, to}: the stretch the user dragged across, or the page's address named, which stays put
  let showSub = false;

  // The charts' data: buckets on appa-log's grid, one column a bucket, and a series for each source's
  // display and function. A bucket no round fell into is undefined, which uPlot draws across; one whose
  // round had no value for the series is null, which ends a stretch of line.
  let step = 0.5;
  let xs = []; // each bucket's start
  let series = []; // {key, source, display, func, unit, chart, label, colour, mean, count, prefix, decimals}
  let seriesByKey = {};
  let charts = []; // {key, title, unit, series, plot, box}
  let remake = true; // a series or a chart came or went: the charts are made anew
  let pointsAsked = 0;
  let loads = 0;
  let loading = false;
  let waiting = [];
  let drawQueued = false;
  let drawTimer = 0;
  let drawnBuckets = 0;
  let drawnStart = null;
  let drawDue = 0; // when the moving window is next drawn, on this page's clock (ms)
  let resizeTimer = 0;

  // The figures of the window, from appa-log: {from, to, bySeries: {key: {count, min, max, mean, decimals}}}.
  let figures = null;
  let figuresAsked = 0; // when, on this page's clock (ms)
  let figuresCost = 0; // how long the last answer took (ms)
  let figuresLoads = 0;
  let roundsSinceFigures = 0;

  const alarms = {}; // by name: {alarm, condition, state, since, value}
  let audio = null;
  let beeper = 0;

  let prefixedUnits = []; // the base units shown with an SI prefix, from /api/config
  // The few texts a meter sends (units, functions, ranges) come again every reading: each is made once.
  const symbolsOf = new Map();
  const symbols = (text) => {
    let shown = symbolsOf.get(text);
    if (shown === undefined) {
      shown = (text || "").replace(/Ohm/g, "\u03a9").replace(/deg/g, "\u00b0").replace(/\buF\b/g, "\u00b5F");
      if (symbolsOf.size > 500) symbolsOf.clear();
      symbolsOf.set(text, shown);
    }
    return shown;
  };
  const now = () => Date.now() / 1000;
  // A meter's function or a display's content ("Temperature C", "Frequency") in the page's language,
  // by appa-log's name of it; a name that is symbols ("DC V") as it is.
  const functionWord = (name) => symbols((word.functions && word.functions[name]) || name);
  const shows = (row) => (statuses[row.status] || {}).shows;
  const isLive = (row) => shows(row) === "digits" && row.annotation === "" && row.value_base !== null;
  const dash = "\u2013";
  // A status's word ("word"), its meaning ("meaning") or its why ("why") in the page's language;
  // appa-log's own, in English, where the language has none of its own.
  const parts = ["word", "meaning", "why"];
  function statusText(status, part) {
    const own = (word.statuses || {})[status];
    if (own) return own[parts.indexOf(part)];
    const served = statuses[status] || {};
    return part === "word" ? status : served[part] || "";
  }
  // What appa-log says of a value, "no value: V is silent", in the page's language: a number as it
  // came; why there is none made of appa-log's phrases (/api/config's, by key, each found by its
  // English words) and its statuses' whys, each said in the page's words of the same key.
  let phrases = []; // {key, pattern}: "division by zero in {1}" as /^division by zero in (.+)$/
  function readPhrases(served) {
    const escaped = (text) => text.replace(/[.*+?^$()|[\]\\]/g, "\\$&");
    phrases = Object.entries(served || {}).map(([key, text]) => ({
      key, pattern: new RegExp("^" + escaped(text).replace(/\{[12]\}/g, (part) => "(?<p" + part[1] + ">.+)") + "$"),
    }));
  }
  function saidOf(text) {
    if (!text) return text || "";
    if (statuses[text]) return statusText(text, "word");
    const lead = words.en.noValue + ": ";
    if (!text.startsWith(lead)) return text;
    return word.noValue + ": " + whyOf(text.slice(lead.length));
  }
  // A why: a whole phrase ("division by zero in V / I"), or a name and what is said of it ("V shows
  // ProbE", "V is silent"); a part that is neither (a name, an expression) as it came.
  function whyOf(text) {
    const own = word.phrases;
    if (!own) return text;
    const phrase = phraseOf(text);
    if (phrase !== null) return phrase;
    const names = sources.map((source) => source.name).sort((a, b) => b.length - a.length);
    for (const name of names) {
      if (!text.startsWith(name + " ")) continue;
      const rest = text.slice(name.length + 1);
      const status = Object.keys(statuses).find((each) => statuses[each].why === rest);
      if (status !== undefined) return name + " " + statusText(status, "why");
      const said = phraseOf(rest);
      if (said !== null) return name + " " + said;
    }
    return text;
  }
  function phraseOf(text) {
    for (const { key, pattern } of phrases) {
      const found = pattern.exec(text);
      if (!found || !word.phrases[key]) continue;
      const parts = found.groups || {};
      return word.phrases[key].replace(/\{([12])\}/g, (all, n) => whyOf(parts["p" + n] || ""));
    }
    return null;
  }
  // What the page last wrote into an element, kept beside it: reading the text back out of the page
  // costs more than the rest of a card's work for a round, and a text left as it is costs nothing.
  const put = (element, text) => {
    if (element.shown === text) return;
    element.shown = text;
    const node = element.firstChild;
    if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling && text !== "") node.data = text;
    else element.textContent = text;
  };
  const setClass = (element, name) => { if (element.shownClass !== name) element.className = element.shownClass = name; };
  const setTitle = (element, text) => { if (element.shownTitle !== text) element.title = element.shownTitle = text; };
  // The row a value comes from, for whoever reads the page's elements: kept on the element rather than
  // in an attribute, which a round would write on every card.
  const setSeq = (element, seq) => { element.seq = seq; };

  // --- Units: one prefix a series, the same on its card, axis, table and tooltip ---

  const prefixes = [["G", 9], ["M", 6], ["k", 3], ["", 0], ["m", -3], ["\u00b5", -6], ["u", -6], ["n", -9], ["p", -12]];
  const powerOf = (prefix) => (prefixes.find(([name]) => name === prefix) || ["", 0])[1];
  // The prefix of a unit as the meter shows it, "mA" of "A": the meter's own choice for its range.
  function prefixOf(shown, base) {
    if (!shown || shown === base || !shown.endsWith(base)) return "";
    const prefix = shown.slice(0, shown.length - base.length);
    return prefixes.some(([name]) => name === prefix) ? (prefix === "u" ? "\u00b5" : prefix) : "";
  }
  // The prefix that writes the value in 1 to 999, for values that come without one (calculated ones).
  function prefixFor(value, base) {
    if (!prefixedUnits.includes(base) || !value || !isFinite(value)) return "";
    const power = Math.floor(Math.log10(Math.abs(value)) / 3) * 3;
    const found = prefixes.find(([name, p]) => p === Math.max(-12, Math.min(9, power)) && name !== "u");
    return found ? found[0] : "";
  }
  // Places after the point of a number as written, "12.010" has 3.
  const placesOf = (text) => (/\.(\d+)$/.exec(String(text)) || ["", ""])[1].length;
  // The places of the base unit a meter's digits have, "14.127" mV 6: from its text, whose trailing
  // zeros are digits it measured, not from the number, which drops them.
  const basePlaces = (value, unit, base) => placesOf(value) - powerOf(prefixOf(unit, base));

  // The value in the series' prefix: with `decimals` places of the base unit when they are known.
  function scaled(value, prefix, decimals) {
    if (value === null || value === undefined || !isFinite(value)) return dash;
    const power = powerOf(prefix);
    const number = value / Math.pow(10, power);
    if (decimals === null || decimals === undefined || decimals > 15) return String(Number(number.toPrecision(6)));
    return number.toFixed(Math.max(0, Math.min(15, decimals + power)));
  }
  const unitText = (prefix, unit) => prefix + symbols(unit);
  const format = (value, unit, prefix, decimals) => {
    const text = scaled(value, prefix, decimals);
    return text === dash ? dash : text + (unit ? " " + unitText(prefix, unit) : "");
  };

  // --- Cards ---

  function addSource(name, kind, expression) {
    const card = $("meter-card").content.firstElementChild.cloneNode(true);
    const source = {
      name, kind, expression, card, index: sources.length, colour: colours[sources.length % colours.length],
      newest: null, reading: null, t: null, fitted: "", series: [], // its series, of every chart
    };
    const fields = {};
    for (const element of card.querySelectorAll("[class]")) fields[element.classList[0]] = element;
    source.field = (cls) => fields[cls];
    card.dataset.meter = name;
    card.classList.toggle("calc", kind === "calc");
    source.field("value").seq = 0;
    source.field("name").textContent = name;
    source.field("name").style.borderColor = source.colour;
    source.field("expression").textContent = expression ? "= " + expression : "";
    $("meters").appendChild(card);
    sources.push(source);
    byName[name] = source;
  }

  // The value as large as its card allows, its unit beside it: measured on a canvas, so that fitting asks
  // the browser for no layout but the card's width, which is known after a resize. The digits are
  // tabular, all as wide as a 0, so a new reading of as many digits is the same fit and measures nothing.
  const measure = document.createElement("canvas").getContext("2d");
  function fitCard(source) {
    const value = source.field("value"), unit = source.field("unit"), reading = source.field("reading");
    const width = source.width || (source.width = reading.clientWidth);
    const valueShown = value.shown !== undefined ? value.shown : value.textContent;
    const unitShown = unit.shown !== undefined ? unit.shown : unit.textContent;
    if (source.fittedValue === valueShown && source.fittedUnit === unitShown && source.fittedWidth === width) return;
    source.fittedValue = valueShown;
    source.fittedUnit = unitShown;
    source.fittedWidth = width;
    const shape = valueShown.replace(/[0-9]/g, "0");
    const key = shape + "\u0000" + unitShown + "\u0000" + width;
    if (source.fitted === key || !width) return;
    source.fitted = key;
    if (!source.font) source.font = getComputedStyle(value).fontFamily;
    measure.font = "700 100px " + source.font;
    const valueWidth = measure.measureText(shape).width * 0.98; // its letter-spacing: -0.02em
    measure.font = "400 100px " + source.font;
    const unitWidth = unitShown ? measure.measureText(unitShown).width : 0;
    // The unit at half the value's size, a quarter of the value's size between them; at most 7.5rem.
    const unitShare = 0.5;
    const total = (valueWidth + unitShare * unitWidth) / 100 + (unitWidth ? 0.25 : 0);
    const size = Math.max(12, Math.min(120, Math.floor((width - 2) / Math.max(total, 0.5))));
    value.style.fontSize = size + "px";
    unit.style.fontSize = Math.max(10, Math.round(size * unitShare)) + "px";
  }

  function showCard(source) {
    const f = source.field;
    const row = source.reading;
    if (source.kind === "calc") {
      if (row) {
        const s = seriesByKey[keyOf(source, "main", "", row.base_unit)];
        const prefix = s ? s.prefix : prefixFor(row.value_base, row.base_unit);
        const decimals = row.value !== "" ? placesOf(row.value) : null;
        put(f("value"), row.value !== "" ? scaled(row.value_base, prefix, decimals) : dash);
        setSeq(f("value"), source.seq);
        put(f("unit"), unitText(prefix, row.unit));
      }
    } else if (row) {
      let value = row.value, unit = symbols(row.unit), note = symbols(row.annotation);
      if (shows(row) === "status") value = statusText(row.status, "word");
      if (shows(row) === "annotation") { value = row.annotation; unit = ""; note = ""; }
      put(f("value"), value);
      setSeq(f("value"), row.seq);
      put(f("unit"), unit);
      put(f("function"), functionWord(row.function));
      put(f("range"), symbols(row.range));
      put(f("annotation"), note);
      put(f("sub-function"), functionWord(row.sub_function));
      put(f("sub"), row.sub_value !== "" ? row.sub_value + " " + symbols(row.sub_unit) : "");
      put(f("count"), "#" + row.readings);
    }
    const status = f("status");
    const newest = source.newest;
    if (!connected) {
      put(status, word.notReachable);
      setClass(status, "status bad");
    } else if (newest && source.kind === "calc") {
      put(status, saidOf(newest.status));
      setTitle(status, "");
      setClass(status, "status " + (newest.status === "ok" ? "live" : "warn"));
    } else if (newest) {
      const kind = shows(newest);
      put(status, statusText(newest.status, "word"));
      const meaning = statusText(newest.status, "meaning");
      setTitle(status, meaning);
      setClass(status, "status " + (kind === "digits" ? "live" : kind === "status" || kind === "annotation" ? "warn" : "bad"));
    } else {
      put(status, word.connecting);
    }
    fitCard(source);
  }

  // The age grows with the clock as well as with the readings: a round writes every card's, and the
  // page's tick, every quarter of a second, writes them when the newest round is 0.3 s old or more. A
  // tick just after a round would write the same texts again in a frame of its own, and most of the
  // cost of a round's writes is asking for that frame; rounds that come more often than every 0.3 s
  // write the ages alone. The tick keeps one beat: a timer set again at each round would cost more
  // than the rest of the round's work for it.
  let tickDue = 0;
  function tick() {
    if (performance.now() < tickDue) return;
    showCards();
    tickDue = performance.now() + 250;
  }
  function showRound() {
    showCards();
    tickDue = performance.now() + 300;
  }

  function showAge(source) {
    if (source.t === null || offset === null) return;
    const age = Math.max(0, now() - offset - source.t);
    put(source.field("age"), word.ago(age < 10 ? age.toFixed(1) : Math.round(age)));
  }

  function showCards() {
    for (const source of sources) { showCard(source); showAge(source); }
    const warning = $("connection");
    if (warning.hidden !== connected) warning.hidden = connected;
  }

  const rowsOf = (round) => (round.meters ? Object.values(round.meters) : [round]);

  // A round, at its time `t` (Unix seconds on appa-log's clock).
  function take(round, t = Date.parse(round.time) / 1000) {
    if (round.seq <= lastSeq) return;
    lastSeq = round.seq;
    newestTime = t;
    const rows = rowsOf(round);
    for (const row of rows) {
      const source = byName[row.meter];
      if (!source) continue;
      source.newest = row;
      if (row.function !== "") { source.reading = row; source.t = t; }
    }
    for (const name in round.calcs) {
      const source = byName[name], calc = round.calcs[name];
      if (!source) continue;
      source.newest = source.reading = calc;
      source.seq = round.seq;
      if (calc.value_base !== null) source.t = t;
    }
    roundsSinceFigures++;
    if (loading) waiting.push(round);
    else chartRound(round, t, rows);
  }

  // --- The charts: one a quantity and function, on one time axis ---

  // DC V and AC V are two charts; so are DC A and AC A. A calculated value goes with its unit.
  function chartKeyOf(func, unit) {
    const kind = /^(AC\+DC|AC|DC)\b/.exec(func || "");
    return unit + "\u0000" + (kind ? kind[1] : "");
  }
  const keyOf = (source, display, func, unit) => source.name + "\u0000" + display + "\u0000" + func + "\u0000" + unit;

  // A series' name in the legend and the figures: "V DC V", "V Frequency (sub)", or a calculated value's.
  const labelOf = (source, display, func) =>
    (source.kind === "calc" ? source.name : source.name + " " + functionWord(func)) +
    (display === "sub" ? " " + word.subSeries : "");

  function seriesFor(source, display, func, unit) {
    // A meter keeps its function for hours: its series of the round before, without a key made a round.
    const last = display === "sub" ? source.lastSub : source.lastMain;
    if (last && last.func === func && last.unit === unit && seriesByKey[last.key] === last) return last;
    const key = keyOf(source, display, func, unit);
    let s = seriesByKey[key];
    if (!s) {
      s = {
        key, source, display, func, unit, chart: chartKeyOf(func, unit), label: labelOf(source, display, func),
        colour: source.colour, prefix: "", decimals: null,
        mean: new Array(xs.length).fill(undefined), count: new Array(xs.length).fill(0),
      };
      seriesByKey[key] = s;
      source.series.push(s);
      series.push(s);
      series.sort((a, b) => a.source.index - b.source.index || (a.display === "sub") - (b.display === "sub"));
      if (display === "main" || showSub) remake = true;
    }
    if (display === "sub") source.lastSub = s;
    else source.lastMain = s;
    return s;
  }

  // The series' prefix follows what the meter shows now; a change is a new look of every chart.
  function setPrefix(s, prefix) {
    if (s.prefix === prefix) return;
    s.prefix = prefix;
    if (s.drawn) remake = true;
  }

  // The series' prefix and places follow what the meter shows: a reading in the unit of the one before,
  // of as many characters, has the same.
  function follow(s, value, unit) {
    if (s.followedUnit === unit && s.followedLength === value.length) return;
    s.followedUnit = unit;
    s.followedLength = value.length;
    setPrefix(s, prefixOf(unit, s.unit));
    s.decimals = basePlaces(value, unit, s.unit);
  }

  function addBucket(start) {
    xs.push(start);
    for (const s of series) { s.mean.push(undefined); s.count.push(0); }
  }

  function merge(s, i, value) {
    const n = s.count[i];
    s.mean[i] = n === 0 ? value : (s.mean[i] * n + value) / (n + 1);
    s.count[i] = n + 1;
  }

  // The source's other series break at this bucket where the round had no value of theirs.
  function breakOthers(source, i, main, sub) {
    for (const s of source.series) if (s.count[i] === 0 && s !== main && s !== sub) s.mean[i] = null;
  }

  function chartRound(round, t, rows = rowsOf(round)) {
    if (zoom) return;
    const start = Math.floor(t / step + 1e-9) * step;
    const last = xs.length - 1;
    if (last < 0 || start > xs[last] + 1e-6) addBucket(start);
    else if (start < xs[last] - 1e-6) return;
    const i = xs.length - 1;
    for (const row of rows) {
      const source = byName[row.meter];
      if (!source) continue;
      let main = null, sub = null;
      if (row.function !== "" && isLive(row)) {
        main = seriesFor(source, "main", row.function, row.base_unit);
        follow(main, row.value, row.unit);
        merge(main, i, row.value_base);
      }
      if (row.function !== "" && row.sub_value_base !== null && row.sub_value_base !== undefined && row.sub_base_unit) {
        sub = seriesFor(source, "sub", row.sub_function, row.sub_base_unit);
        follow(sub, row.sub_value, row.sub_unit);
        merge(sub, i, row.sub_value_base);
      }
      breakOthers(source, i, main, sub);
    }
    for (const name in round.calcs) {
      const source = byName[name], calc = round.calcs[name];
      if (!source) continue;
      let main = null;
      if (calc.value_base !== null) {
        main = seriesFor(source, "main", "", calc.base_unit);
        if (!main.prefix && !main.prefixSet) { setPrefix(main, prefixFor(calc.value_base, calc.base_unit)); main.prefixSet = true; }
        main.decimals = placesOf(calc.value);
        merge(main, i, calc.value_base);
      }
      breakOthers(source, i, main, null);
    }
    queueDraw();
  }

  const chartsBox = () => $("charts");
  // The plot's width: the page's less one axis, as the chart will have it.
  const axisSize = 64;
  const xAxisSize = 50; // two lines of labels: the time, and under it the date
  const topPadding = 10; // the top label's half above the plot
  const plotWidth = () => Math.max(100, (chartsBox().clientWidth || 600) - axisSize);
  const pointsFor = () => Math.max(10, Math.min(2000, Math.round(plotWidth())));

  // The stretch shown: the window up to the newest round, the stretch dragged across, or all held.
  function shownRange() {
    if (zoom) return [zoom.from, zoom.to];
    const to = newestTime !== null ? newestTime : offset !== null ? now() - offset : null;
    if (to === null) return [null, null];
    return [windowSeconds ? to - windowSeconds : null, to];
  }

  async function load() {
    const generation = ++loads;
    loading = true;
    waiting = [];
    const points = pointsFor();
    const [from, to] = shownRange();
    let query = "&points=" + points;
    if (from !== null) query += "&from=" + from.toFixed(3);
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
    chartsBox().dataset.loads = generation;
    loadFigures();
    queueDraw();
  }

  function fill(answers, points) {
    pointsAsked = points;
    const starts = new Set();
    for (const buckets of answers) for (const bucket of buckets) starts.add(bucket.start);
    xs = [...starts].sort((a, b) => a - b);
    const index = new Map(xs.map((start, i) => [start, i]));
    step = xs.length > 1 ? xs[1] - xs[0] : Math.max(step, interval);
    const kept = seriesByKey;
    series = [];
    for (const source of sources) source.series = [];
    seriesByKey = {};
    remake = true;
    answers.forEach((buckets, n) => {
      const source = sources[n];
      for (const bucket of buckets) {
        const i = index.get(bucket.start);
        const into = (figures, display) => {
          if (!figures || !figures.count) return;
          const s = seriesFor(source, display, source.kind === "calc" ? "" : figures.function || "", figures.unit);
          s.mean[i] = figures.mean; s.count[i] = figures.count;
        };
        into(bucket, "main");
        for (const other of bucket.others || []) into(other, "main");
        into(bucket.sub, "sub");
        for (const other of (bucket.sub && bucket.sub.others) || []) into(other, "sub");
      }
    });
    // The prefixes and places the series had, and for those new the newest readings'.
    for (const s of series) {
      const before = kept[s.key];
      if (before) { s.prefix = before.prefix; s.prefixSet = before.prefixSet; s.decimals = before.decimals; continue; }
      const row = s.source.reading;
      if (s.source.kind === "calc") {
        let last = null;
        for (let i = xs.length - 1; i >= 0 && last === null; i--) if (s.count[i]) last = s.mean[i];
        s.prefix = prefixFor(row && row.value_base !== null ? row.value_base : last, s.unit);
        s.prefixSet = true;
      } else if (row && s.display === "main" && row.function === s.func) {
        s.prefix = prefixOf(row.unit, s.unit);
        s.decimals = basePlaces(row.value, row.unit, s.unit);
      } else if (row && s.display === "sub" && row.sub_function === s.func) {
        s.prefix = prefixOf(row.sub_unit, s.unit);
        s.decimals = basePlaces(row.sub_value, row.sub_unit, s.unit);
      }
    }
    for (const source of sources) {
      for (const display of ["main", "sub"]) {
        const own = series.filter((s) => s.source === source && s.display === display);
        let empty = 0;
        for (let i = 0; i <= xs.length; i++) {
          const keptHere = i < xs.length ? own.filter((s) => s.count[i] > 0) : [];
          if (i < xs.length && keptHere.length === 0) { empty++; continue; }
          if (empty > 2) for (let j = i - empty; j < i; j++) for (const s of own) s.mean[j] = null;
          empty = 0;
          if (i < xs.length) for (const s of own) if (s.count[i] === 0) s.mean[i] = null;
        }
      }
    }
  }

  function xRange(u, min, max) {
    if (zoom) return [zoom.from, zoom.to];
    if (windowSeconds && newestTime !== null) return [newestTime - windowSeconds, newestTime];
    return min === null || min === max ? [(min || 0) - 1, (max || 0) + 1] : [min, max];
  }

  // One line a tick, as fine as the ticks' spacing; a window of a day or more has the date under the time.
  const two = (n) => String(n).padStart(2, "0");
  let dateFormat = null;
  const dateOf = (d) => (dateFormat || (dateFormat = new Intl.DateTimeFormat(language, { month: "short", day: "numeric" }))).format(d);
  // A tick's label in each of its forms, by its time: a moving window draws the same ticks again and
  // again.
  const timeLabelsOf = [new Map(), new Map(), new Map(), new Map()];
  function timeLabel(t, form) {
    const known = timeLabelsOf[form];
    let label = known.get(t);
    if (label !== undefined) return label;
    const d = new Date(t * 1000);
    const clock = two(d.getHours()) + ":" + two(d.getMinutes());
    const seconds = clock + ":" + two(d.getSeconds());
    const fraction = String(d.getMilliseconds()).padStart(3, "0").replace(/0+$/, "");
    label = form === 0 ? clock + "\n" + dateOf(d) : form === 1 ? clock : form === 2 || !fraction ? seconds :
      seconds + "." + fraction;
    if (known.size > 1000) known.clear();
    known.set(t, label);
    return label;
  }
  function timeLabels(u, splits, axis, space, tickStep) {
    const span = u.scales.x.max - u.scales.x.min;
    const form = span >= 86400 * 0.99 || tickStep >= 3600 * 6 ? 0 : tickStep >= 60 ? 1 : tickStep >= 1 ? 2 : 3;
    const labels = splits.map((t) => timeLabel(t, form));
    // A label centred on a time near the plot's right edge would run past the canvas and be cut: it is
    // drawn ending at the edge instead (drawEdgeLabel), where it clears the label before it.
    u.edgeLabel = "";
    const right = u.bbox.width / (window.devicePixelRatio || 1);
    const last = labels.length - 1;
    if (last >= 0 && u.valToPos(splits[last], "x") + labelWidth(labels[last]) / 2 > right) {
      const before = last > 0 ? u.valToPos(splits[last - 1], "x") + labelWidth(labels[last - 1]) / 2 : -Infinity;
      if (before + 8 < right - labelWidth(labels[last])) u.edgeLabel = labels[last];
      labels[last] = "";
    }
    // The labels are drawn, not text: what they say, for whoever reads the page's elements.
    const box = u.root.parentNode;
    const said = labels.filter(Boolean).concat(u.edgeLabel ? [u.edgeLabel] : []).join("|");
    if (box && box.dataset.ticks !== said) box.dataset.ticks = said;
    return labels;
  }

  // The time axis's last label, where its centre would cut it, drawn as uPlot draws the others but
  // ending at the plot's right edge.
  const axisColour = "#888";
  function drawEdgeLabel(u) {
    if (!u.edgeLabel) return;
    const axis = u.axes[0], ratio = window.devicePixelRatio || 1, ctx = u.ctx;
    const top = Math.round(axis._pos * ratio) + Math.round(axis.ticks.size * ratio) + Math.round(axis.gap * ratio);
    ctx.save();
    ctx.font = axis.font[0];
    ctx.fillStyle = axisColour;
    ctx.textAlign = "right";
    ctx.textBaseline = "top";
    u.edgeLabel.split("\n").forEach((line, n) =>
      ctx.fillText(line, u.bbox.left + u.bbox.width, top + n * axis.font[1] * axis.lineGap));
    ctx.restore();
  }

  // A series' line, as uPlot's own linear one draws it at a point or fewer a pixel column: a bucket that
  // is undefined is drawn across, and a null ends the stretch, whose next point begins with a move
  // rather than with the clip of every gap that uPlot's makes. It is made again at each drawing of a
  // moving window, which this keeps to one pass over the points.
  function linePath(u, i, first, last) {
    const xs = u.data[0], ys = u.data[i];
    const x = u.scales.x, y = u.scales[u.series[i].scale];
    const box = u.bbox;
    const xScale = box.width / (x.max - x.min), yScale = box.height / (y.max - y.min);
    const stroke = new Path2D();
    let down = false;
    for (let n = first; n <= last; n++) {
      const value = ys[n];
      if (value === undefined) continue;
      if (value === null) { down = false; continue; }
      const px = Math.round(box.left + (xs[n] - x.min) * xScale), py = Math.round(box.top + (y.max - value) * yScale);
      if (down) stroke.lineTo(px, py);
      else { stroke.moveTo(px, py); down = true; }
    }
    return { stroke, fill: null, clip: null, band: null, gaps: null, flags: 0 };
  }

  // Every chart's cursor and selection move together.
  const sync = uPlot.sync("appa-log");

  function chartTitle(key) {
    const [unit, kind] = key.split("\u0000");
    return (kind ? kind + " " : "") + symbols(unit);
  }

  function makeCharts() {
    for (const chart of charts) chart.plot.destroy();
    charts = [];
    sharedAxis = 0;
    const box = chartsBox();
    box.textContent = "";
    const drawn = series.filter((s) => s.display === "main" || showSub);
    for (const s of series) s.drawn = drawn.includes(s);
    const keys = [...new Set(drawn.map((s) => s.chart))];
    const grid = { stroke: "rgba(128,128,128,0.2)" };
    const width = box.clientWidth || 600;
    keys.forEach((key, n) => {
      const own = drawn.filter((s) => s.chart === key);
      const unit = own[0].unit;
      const holder = document.createElement("div");
      holder.className = "chart";
      holder.dataset.chart = chartTitle(key);
      holder.dataset.unit = unit;
      const title = document.createElement("div");
      title.className = "chart-title";
      title.textContent = chartTitle(key);
      holder.append(title);
      box.append(holder);
      // The prefix of the chart's axis: its first series', which its others share where they can.
      const prefix = own[0].prefix;
      // The arrays the rounds add to, not copies: a chart lives as long as its series and buckets do.
      const data = [xs, ...own.map((s) => s.mean)];
      const plot = new uPlot({
        width,
        height: plotHeight() + xAxisSize + topPadding,
        // Nothing beside the plot but its axis: on a phone the plot is the screen's width less the axis.
        padding: [topPadding, 0, 0, 0],
        scales: { x: { time: true, range: xRange }, y: { auto: true } },
        legend: { show: true, live: true },
        cursor: { sync: { key: sync.key, setSeries: false }, drag: { x: true, y: false, setScale: false } },
        hooks: { setSelect: [onSelect], draw: [drawEdgeLabel] },
        series: [{ label: word.time, value: (u, t) => (t === null ? dash : new Date(t * 1000).toLocaleTimeString(language)) },
          ...own.map((s) => ({
            label: s.label, scale: "y", stroke: s.colour, dash: s.display === "sub" ? [3, 3] : [],
            width: s.display === "sub" ? 1.25 : 2, spanGaps: false,
            // A line without a dot a reading: the dots of four meters cost more than their lines to
            // draw, and the cursor's point shows where a reading is.
            points: { show: false }, paths: linePath,
            // A reading with its digits, a bucket's mean of several with one more.
            value: (u, v, n, i) => format(v, s.unit, prefix,
              s.decimals === null ? null : s.decimals + (i !== null && s.count[i] > 1 ? 1 : 0)),
          }))],
        axes: [
          { stroke: axisColour, grid, space: 80, values: timeLabels, size: xAxisSize },
          { scale: "y", stroke: axisColour, grid, size: axisWidth,
            values: (u, splits) => splits.map((v) => axisLabel(v, unit, prefix)) },
        ],
      }, data, holder);
      for (const s of own) s.axisPrefix = prefix;
      charts.push({ key, unit, series: own, plot, holder, data, drawnMeans: own.map(() => undefined) });
      if (n === keys.length - 1) holder.classList.add("last");
    });
    remake = false;
    box.dataset.charts = charts.map((c) => c.holder.dataset.chart).join("|");
    box.dataset.axes = charts.map((c) => c.unit).join(" ");
    makeStats();
  }

  // A value axis's label, by its value, its unit and prefix: a chart draws the same ones again and again.
  const axisLabels = new Map();
  function axisLabel(value, unit, prefix) {
    const key = prefix + unit + "\u0000" + value;
    let label = axisLabels.get(key);
    if (label === undefined) {
      label = format(value, unit, prefix, null);
      if (axisLabels.size > 1000) axisLabels.clear();
      axisLabels.set(key, label);
    }
    return label;
  }

  let axisFont = null;
  let sharedAxis = 0; // the widest y axis of the charts, which all of them take
  let realigning = false;
  // As wide as the longest label of any chart: the plots keep the rest of the page's width, and every
  // one of them starts and ends at the same pixel, so that one time is one place down the page.
  const measured = new Map(); // a label's width, for labels drawn again and again
  function labelWidth(text) {
    let width = measured.get(text);
    if (width === undefined) {
      if (!axisFont) axisFont = "12px " + getComputedStyle(document.body).fontFamily;
      measure.font = axisFont;
      width = Math.max(...text.split("\n").map((line) => measure.measureText(line).width));
      if (measured.size > 2000) measured.clear();
      measured.set(text, width);
    }
    return width;
  }
  function axisWidth(u, values) {
    if (!values) return sharedAxis || axisSize;
    let widest = 0;
    for (const text of values) widest = Math.max(widest, labelWidth(text));
    const need = Math.ceil(widest) + 18; // the ticks and the gap beside them
    if (need > sharedAxis) {
      sharedAxis = need;
      if (!realigning) {
        realigning = true;
        requestAnimationFrame(() => {
          realigning = false;
          for (const chart of charts) chart.plot.setSize({ width: chart.plot.width, height: chart.plot.height });
        });
      }
    }
    return sharedAxis;
  }

  // At least 120 px of plot a chart, more when there are few of them and room for it.
  function plotHeight() {
    const count = Math.max(1, new Set(series.filter((s) => s.display === "main" || showSub).map((s) => s.chart)).size);
    return Math.max(120, Math.min(260, Math.round(window.innerHeight * 0.45 / count)));
  }

  function onSelect(u) {
    if (u.select.width < 5) return;
    const from = u.posToVal(u.select.left, "x");
    const to = u.posToVal(u.select.left + u.select.width, "x");
    for (const chart of charts) chart.plot.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
    zoom = { from, to };
    load();
  }

  // --- The figures: appa-log's, over every reading of the window ---

  function makeStats() {
    const body = $("stats").tBodies[0];
    body.textContent = "";
    for (const s of series.filter((each) => each.drawn)) {
      const line = body.insertRow();
      line.dataset.series = s.label;
      const name = line.insertCell();
      const swatch = document.createElement("span");
      swatch.className = "swatch";
      swatch.style.borderTop = "3px " + (s.display === "sub" ? "dashed" : "solid") + " " + s.colour;
      name.append(swatch, s.label);
      for (const cls of ["min", "max", "mean", "count"]) line.insertCell().className = cls;
    }
    showStats();
  }

  async function loadFigures() {
    const [from, to] = shownRange();
    const generation = ++figuresLoads;
    figuresAsked = performance.now();
    roundsSinceFigures = 0;
    const query = [];
    if (from !== null) query.push("from=" + from.toFixed(3));
    if (to !== null) query.push("to=" + to.toFixed(3));
    let answers;
    try {
      // One request for every meter: each request costs the page more than its answer's parsing.
      const answer = await fetch("/api/figures/all" + (query.length ? "?" + query.join("&") : ""));
      const byName = answer.ok ? await answer.json() : {};
      answers = sources.map((source) => byName[source.name] || []);
    } catch (error) {
      return;
    }
    if (generation !== figuresLoads) return;
    figuresCost = performance.now() - figuresAsked;
    const bySeries = {};
    answers.forEach((list, n) => {
      for (const f of list) bySeries[keyOf(sources[n], f.display, sources[n].kind === "calc" ? "" : f.function, f.unit)] = f;
    });
    const held = answers.some((list) => list.length);
    const minutes = answers.some((list) => list.some((f) => f.source === "minutes"));
    figures = { from: from !== null ? from : null, to, bySeries, held, minutes };
    showStats();
  }

  // The sliding windows are asked again every 5 s, or less often where appa-log takes long to answer;
  // all that is held every 10 s; a stretch that stays put, once. An asking costs the page more than
  // drawing a second of its charts: the figures of many readings move slowly, and the cards show each
  // reading as it comes.
  function figuresDue() {
    if (zoom || !roundsSinceFigures) return false;
    const every = Math.max(windowSeconds ? 5000 : 10000, 25 * figuresCost);
    return performance.now() - figuresAsked >= every;
  }

  // A time of the figures' window, with its date when the window is a day or more.
  const clockOf = (t, span) => {
    const d = new Date(t * 1000);
    const clock = two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds());
    return span >= 86400 * 0.99 ? dateOf(d) + " " + clock : clock;
  };

  function showStats() {
    const body = $("stats").tBodies[0];
    const drawn = series.filter((s) => s.drawn);
    let total = 0;
    drawn.forEach((s, n) => {
      const line = body.rows[n];
      if (!line) return;
      const f = figures && figures.bySeries[s.key];
      const cells = line.cells;
      const prefix = s.axisPrefix !== undefined ? s.axisPrefix : s.prefix;
      put(cells[1], f ? format(f.min, s.unit, prefix, f.decimals) : dash);
      put(cells[2], f ? format(f.max, s.unit, prefix, f.decimals) : dash);
      // One digit more than its readings: the mean of many is known better than each.
      put(cells[3], f ? format(f.mean, s.unit, prefix, f.decimals + 1) : dash);
      put(cells[4], f ? String(f.count) : "0");
      total += f ? f.count : 0;
    });
    const over = $("figures-window");
    const from = figures && (figures.from !== null ? figures.from : xs.length ? xs[0] : figures.to);
    if (!figures || !figures.to || !figures.held) put(over, word.figuresNone);
    else put(over, word.figuresOver(clockOf(from, figures.to - from), clockOf(figures.to, figures.to - from)) +
      (figures.minutes ? " " + word.fromMinutes : ""));
    if (figures) {
      over.dataset.from = figures.from !== null ? figures.from : "";
      over.dataset.to = figures.to;
    }
    if (chartsBox().dataset.points !== String(total)) chartsBox().dataset.points = total;
  }

  // --- Drawing ---

  // The charts are drawn again when their window has moved by about 6 px, at most every 2 s and at least
  // every 5 s: the page's work for a round is then a fraction of one drawing, which costs the page more
  // than the rest of a round's work, and the cards above show every reading as it comes. The minute's
  // window moves 6 px in a third of a second (drawn every 2 s), the 10 minutes' in about 3.5 s, an
  // hour's in 20 s (drawn every 5 s); all that is held hardly moves.
  // The plot's width as drawn, which asks the browser for no layout between a round's writes.
  function pauseOf() {
    const span = windowSeconds || (xs.length ? xs[xs.length - 1] - xs[0] : 0);
    const pixelsPerSecond = span > 0 ? charts[0].plot.bbox.width / (window.devicePixelRatio || 1) / span : 0;
    return pixelsPerSecond > 0 ? Math.max(2000, Math.min(5000, 6000 / pixelsPerSecond)) : 5000;
  }
  // A chart to make anew (a window chosen, a series come) is drawn at the next frame, even while a
  // later drawing waits. A moving window is drawn by the first round on or after its time, in that
  // round's task: the canvas then changes in the frame the round's cards ask for, rather than in one
  // of its own, and the times stay on their beat, one pause after another. The timer is there for
  // when no round comes after the time.
  function queueDraw() {
    if (drawQueued && !drawTimer) return; // a frame is asked for already
    const moving = !zoom && charts.length && !remake;
    if (moving && drawTimer && performance.now() < drawDue) return;
    clearTimeout(drawTimer);
    drawTimer = 0;
    if (moving && performance.now() >= drawDue) { draw(); return; }
    drawQueued = true;
    if (moving) drawTimer = setTimeout(() => { drawTimer = 0; requestAnimationFrame(draw); },
      drawDue - performance.now() + interval * 1000 + 250);
    else requestAnimationFrame(draw);
  }

  function draw() {
    drawQueued = false;
    if (!zoom && windowSeconds && newestTime !== null) {
      const cut = xs.findIndex((start) => start >= newestTime - windowSeconds - step);
      if (cut > 64) {
        xs.splice(0, cut);
        for (const s of series) { s.mean.splice(0, cut); s.count.splice(0, cut); }
      }
    }
    if (!zoom && !windowSeconds && !loading && pointsAsked && xs.length > 2 * pointsAsked) { load(); return; }
    if (remake || !charts.length) makeCharts();
    else {
      for (const chart of charts) {
        if (unchangedOnScreen(chart)) continue;
        chart.plot.setData(chart.data);
        chart.series.forEach((s, n) => { chart.drawnMeans[n] = s.mean[xs.length - 1]; });
      }
    }
    drawnBuckets = xs.length;
    drawnStart = xs.length ? xs[xs.length - 1] : null;
    const at = performance.now(), pause = charts.length ? pauseOf() : 5000;
    drawDue = drawDue + pause > at + pause / 2 ? drawDue + pause : at + pause;
    if (figuresDue()) loadFigures();
  }

  // In the "all" window of a day a bucket holds minutes of rounds: a round that moved the newest
  // bucket's means by less than half a pixel changes nothing a user would see.
  function unchangedOnScreen(chart) {
    if (zoom || windowSeconds || xs.length !== drawnBuckets || xs[xs.length - 1] !== drawnStart) return false;
    const scale = chart.plot.scales.y;
    return chart.series.every((s, n) => {
      const value = s.mean[xs.length - 1], then = chart.drawnMeans[n];
      if (value === then) return true;
      if (typeof value !== "number" || typeof then !== "number") return false;
      if (!(value >= scale.min && value <= scale.max)) return false;
      return Math.abs(chart.plot.valToPos(value, "y") - chart.plot.valToPos(then, "y")) < 0.5;
    });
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
      part("alarm-value", symbols(saidOf(a.value)));
      part("alarm-since", a.since ? word.since(a.since.substring(11, 19)) : "");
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

  // A raising, a clearing, or what a raised alarm's expression comes to now ("update").
  function onAlarm(event) {
    const a = JSON.parse(event.data);
    const known = alarms[a.alarm] || {};
    alarms[a.alarm] = {
      alarm: a.alarm, condition: a.condition || known.condition || "", state: a.state, value: a.value,
      since: a.state === "raised" ? a.time : "",
    };
    if (a.update && known.state === "raised") {
      // The value alone changed: the banner's text, without its being made anew nor a beep.
      const line = document.querySelector('#alarms .alarm[data-alarm="' + CSS.escape(a.alarm) + '"] .alarm-value');
      if (line) { put(line, symbols(saidOf(a.value))); return; }
    }
    showAlarms();
    if (a.state === "raised" && !a.update) beep();
  }

  async function loadAlarms() {
    try {
      const states = await fetch("/api/alarms");
      if (states.ok) for (const a of await states.json()) alarms[a.alarm] = a;
    } catch (error) {
      connected = false;
    }
    showAlarms();
  }

  // --- Language ---

  function showWords() {
    document.documentElement.lang = language;
    for (const element of document.querySelectorAll("[data-word]")) put(element, word[element.dataset.word]);
    for (const element of document.querySelectorAll("[data-word-label]")) {
      element.setAttribute("aria-label", word[element.dataset.wordLabel]);
    }
    const choice = $("language");
    if (!choice.options.length) {
      for (const code of Object.keys(words)) choice.add(new Option(words[code].language, code));
    }
    choice.value = language;
  }

  function chooseLanguage(code) {
    language = code;
    word = words[code];
    dateFormat = null;
    for (const known of timeLabelsOf) known.clear();
    try { localStorage.setItem("appa-log-language", code); } catch (error) { /* kept for this visit only */ }
    for (const s of series) s.label = labelOf(s.source, s.display, s.func);
    showWords();
    showCards();
    showAlarms();
    remake = true;
    queueDraw();
  }

  // --- Start ---

  function connect() {
    const events = new EventSource("/api/events?since=" + lastSeq);
    events.onopen = () => { connected = true; };
    events.onmessage = (event) => {
      const round = JSON.parse(event.data);
      connected = true;
      const t = Date.parse(round.time) / 1000;
      const behind = now() - t;
      if (offset === null || behind < offset) offset = behind;
      take(round, t);
      showRound();
    };
    events.addEventListener("alarm", onAlarm);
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

  // The page's address may name a window or a stretch: "#window=600", "#from=T&to=T" in Unix seconds.
  function windowFromAddress() {
    const asked = new URLSearchParams(location.hash.slice(1));
    const from = Number(asked.get("from")), to = Number(asked.get("to"));
    if (asked.has("from") && asked.has("to") && isFinite(from) && isFinite(to) && to > from) zoom = { from, to };
    const seconds = Number(asked.get("window"));
    if (asked.has("window") && windows.some((each) => each.seconds === seconds)) {
      windowSeconds = seconds;
      for (const other of document.querySelectorAll("[data-window]")) {
        other.classList.toggle("on", Number(other.dataset.window) === seconds);
      }
    }
  }

  for (const each of windows) {
    const button = document.createElement("button");
    button.type = "button";
    button.dataset.window = each.seconds;
    button.dataset.word = each.word;
    button.classList.toggle("on", each.seconds === windowSeconds);
    button.addEventListener("click", () => chooseWindow(each.seconds));
    document.querySelector(".windows").append(button);
  }
  $("charts").addEventListener("dblclick", () => chooseWindow(windowSeconds));
  // A recording chosen in recordings.js: its stretch, as if dragged across.
  $("charts").addEventListener("appa-window", (event) => {
    zoom = { from: event.detail.from, to: event.detail.to };
    load();
  });
  $("show-sub").addEventListener("change", (event) => {
    showSub = event.target.checked;
    remake = true;
    queueDraw();
  });
  $("language").addEventListener("change", (event) => chooseLanguage(event.target.value));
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
      for (const source of sources) source.width = 0;
      showCards();
      const width = chartsBox().clientWidth;
      for (const chart of charts) chart.plot.setSize({ width, height: plotHeight() + xAxisSize + topPadding });
      if (pointsFor() !== pointsAsked) load();
    }, 250);
  });

  async function start() {
    showWords();
    windowFromAddress();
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
    readPhrases(config.phrases);
    step = interval;
    for (const meter of config.meters || []) addSource(meter.name, "meter", "");
    for (const calc of config.calcs || []) addSource(calc.name, "calc", calc.expression);
    $("meters").style.setProperty("--columns", sources.length <= 4 ? sources.length : Math.ceil(sources.length / 2));
    $("meters").dataset.count = sources.length;
    if ((config.alarms || []).length) {
      $("sound-switch").hidden = false;
      for (const a of config.alarms) alarms[a.name] = { alarm: a.name, condition: a.condition, state: "cleared" };
      await loadAlarms();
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
    setInterval(tick, 250);
  }
  start();
})();
