// The recorder's recordings with the chart: listed from /api/recordings, each a button that sets the
// charts' window to that recording (app.js takes the "appa-window" event on the charts). Only with
// --record-when, which /api/config names.
(function () {
  const box = document.getElementById("recordings");
  const list = box.querySelector("ol");
  let shown = null;

  // "2026-12-17T03:12:40.500+00:00": the time of day, as the terminal line says it.
  const clock = (iso) => iso.slice(11, 19);

  function show(recordings) {
    list.textContent = "";
    box.querySelector(".none").hidden = recordings.length > 0;
    for (const r of recordings) {
      const button = document.createElement("button");
      button.type = "button";
      button.dataset.number = r.number;
      button.textContent = window.appaWord().recording(r.number, clock(r.start), clock(r.end), r.rounds, r.over);
      button.addEventListener("click", () => {
        document.getElementById("charts").dispatchEvent(new CustomEvent("appa-window", {
          detail: { from: Date.parse(r.start) / 1000, to: Date.parse(r.end) / 1000 },
        }));
      });
      const item = document.createElement("li");
      item.append(button);
      list.append(item);
    }
  }

  async function refresh() {
    try {
      const answer = await fetch("/api/recordings");
      if (!answer.ok) return;
      const text = await answer.text();
      if (text !== shown) {
        shown = text;
        show(JSON.parse(text));
      }
    } catch (error) {
      // The page's connection line says when appa-log cannot be reached.
    }
  }

  async function start() {
    try {
      const run = await fetch("/api/config");
      const config = run.ok ? await run.json() : {};
      if (!config.record_when) return;
      box.querySelector(".condition").textContent = config.record_when;
      box.hidden = false;
    } catch (error) {
      return;
    }
    await refresh();
    setInterval(refresh, 5000);
  }
  start();
})();
