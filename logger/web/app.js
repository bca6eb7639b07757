// SPDX-License-Identifier: GPL-3.0-or-later
// The station's page: the status, the live frames, the stations heard, the last telemetry
// page and a chart, kept current by the server's event stream. Every text that came off
// the air is set as text (textContent), never as markup.
"use strict";

(() => {
  const FramesKept = 300; // frames on the page, the newest at the top
  const HeardDrawDelayMs = 100; // the table is drawn again at most this often
  const HeardRowsFirst = 200; // stations shown until all are asked for
  const PageRows = 21; // the page's lines of channels

  const state = {
    lastFrameId: 0, // of the newest frame shown
    statusId: 0, // of the status shown
    pageId: 0, // of the page shown
    day: null, // the station's day (UTC) the status last named
    heard: new Map(), // call -> station
    sortKey: "last",
    sortDescending: true,
    heardDrawPending: false,
    heardRows: HeardRowsFirst, // stations shown, in the table's order
    chart: { from: 0, to: 0, points: [], live: false, title: "" },
  };

  const byId = (id) => document.getElementById(id);

  // An element holding a text as text.
  function make(tag, text, className) {
    const element = document.createElement(tag);
    if (text !== undefined && text !== null) element.textContent = String(text);
    if (className) element.className = className;
    return element;
  }

  function utc(text) {
    return text ? text.replace("T", " ").replace("Z", "") : "-";
  }

  async function getJson(url) {
    const answer = await fetch(url, { cache: "no-store" });
    if (!answer.ok) throw new Error(url + ": " + answer.status);
    return answer.json();
  }

  // --- status ---------------------------------------------------------------------

  function showStatus(status) {
    if (status.id < state.statusId) return;
    state.statusId = status.id;
    const line = status.line;
    byId("line-setting").textContent = line.setting;
    const lineState = byId("line-state");
    lineState.textContent = line.up
      ? "connected since " + utc(line.since)
      : "down since " + utc(line.since) + ": " + line.why;
    lineState.className = line.up ? "up" : "down";
    byId("day").textContent = status.day;
    byId("count-frames").textContent = status.counts.frames;
    byId("count-pages").textContent = status.counts.pages;
    byId("count-wod").textContent = status.counts.wod_records;
    byId("count-escapes").textContent = status.counts.kiss_escape_errors;
    byId("count-dropped").textContent = status.counts.bytes_dropped;
    byId("last-frame").textContent = utc(status.last_frame);
    const clients = status.clients;
    byId("clients").textContent = clients.connections + " connected, " + clients.streams + " following; " +
      clients.refused + " refused (too many), " + clients.dropped + " dropped (too slow)";
    byId("set-files").tBodies[0].replaceChildren(
      ...status.files.map((file) => {
        const row = make("tr");
        row.append(make("td", file.name), make("td", file.size, "number"));
        return row;
      })
    );
    if (state.day !== null && state.day !== status.day) {
      // A new day: its own stations, and the chart of that day.
      state.heard.clear();
      loadHeard();
      loadFiles();
      if (state.chart.live) showDay(status.day);
    }
    state.day = status.day;
  }

  // --- frames ---------------------------------------------------------------------

  function addFrame(event) {
    if (event.id <= state.lastFrameId) return;
    state.lastFrameId = event.id;
    const frame = event.frame;
    const item = make("li");
    item.dataset.id = event.id;
    item.append(make("span", utc(frame.received), "received"));
    item.append(make("span", event.line !== null ? event.line : frame.source + ">" + frame.destination, "line"));
    if (event.text) item.append(make("span", event.text, "text"));
    const list = byId("frames");
    list.prepend(item);
    while (list.childElementCount > FramesKept) list.lastElementChild.remove();
    byId("frame-count").textContent = "(the last " + list.childElementCount + ")";
  }

  // --- heard ----------------------------------------------------------------------

  const pathText = (path) => path.map((hop) => hop.call + (hop.h ? "*" : "")).join(",");
  const pidText = (pids) => pids.map((pid) => pid.toString(16).toUpperCase().padStart(2, "0")).join(" ");
  const SortKeys = {
    call: (s) => s.call,
    frames: (s) => s.frames,
    i: (s) => s.i,
    s: (s) => s.s,
    u: (s) => s.u,
    pids: (s) => pidText(s.pids),
    path: (s) => pathText(s.path),
    first: (s) => s.first,
    last: (s) => s.last,
  };

  function takeStation(station) {
    const known = state.heard.get(station.call);
    // An older copy of the same day's station is not taken over a newer one.
    if (known && known.first === station.first && known.frames > station.frames) return;
    state.heard.set(station.call, station);
    if (state.heardDrawPending) return;
    state.heardDrawPending = true;
    setTimeout(drawHeard, HeardDrawDelayMs);
  }

  function drawHeard() {
    state.heardDrawPending = false;
    const key = SortKeys[state.sortKey];
    const sign = state.sortDescending ? -1 : 1;
    const stations = [...state.heard.values()].sort((a, b) => {
      const p = key(a), q = key(b);
      return (p < q ? -1 : p > q ? 1 : 0) * sign;
    });
    const more = byId("heard-more");
    more.hidden = stations.length <= state.heardRows;
    byId("heard-more-text").textContent =
      "The first " + state.heardRows + " of " + stations.length + " stations, in this order.";
    byId("heard").tBodies[0].replaceChildren(
      ...stations.slice(0, state.heardRows).map((s) => {
        const row = make("tr");
        row.dataset.call = s.call;
        const cells = [s.call, s.frames, s.i, s.s, s.u, pidText(s.pids), pathText(s.path), utc(s.first), utc(s.last)];
        cells.forEach((text, k) => row.append(make("td", text, k >= 1 && k <= 4 ? "number" : "")));
        return row;
      })
    );
    for (const header of byId("heard").tHead.rows[0].cells) {
      header.classList.toggle("sorted", header.dataset.key === state.sortKey);
      header.classList.toggle("descending", state.sortDescending);
    }
  }

  async function loadHeard() {
    try {
      const heard = await getJson("/api/heard");
      heard.stations.forEach(takeStation);
      drawHeard();
    } catch (error) {
      console.warn(error);
    }
  }

  function setUpSorting() {
    byId("heard-all").addEventListener("click", () => {
      state.heardRows = Infinity;
      drawHeard();
    });
    for (const header of byId("heard").tHead.rows[0].cells) {
      header.addEventListener("click", () => {
        const key = header.dataset.key;
        if (state.sortKey === key) {
          state.sortDescending = !state.sortDescending;
        } else {
          state.sortKey = key;
          state.sortDescending = key !== "call" && key !== "path" && key !== "pids";
        }
        drawHeard();
      });
    }
  }

  // --- telemetry ------------------------------------------------------------------

  function showPage(event) {
    if (event.id < state.pageId) return;
    state.pageId = event.id;
    const page = event.page;
    byId("page-text").textContent = event.lines.join("\n");
    byId("page-received").textContent = "page " + page.page + ", received " + utc(page.received);
    // As the page places them: row r holds channels r, r + 21 and r + 41 (the last only 20).
    const rows = [];
    for (let r = 0; r < PageRows; ++r) {
      const row = make("tr");
      for (const k of [r, r + 21, r + 41]) {
        const c = page.channels[k];
        if (k > 20 && r === PageRows - 1) break;
        row.append(make("td", c.channel, "number channel"), make("td", c.label), make("td", c.unit),
                   make("td", c.reading.toFixed(3), "number reading"));
      }
      rows.push(row);
    }
    byId("channels").tBodies[0].replaceChildren(...rows);
    const chart = state.chart;
    const at = Date.parse(page.received);
    if (chart.live && at >= chart.from && at <= chart.to) {
      chart.points.push({ t: at, v: page.channels[chartChannel()].reading });
      drawChart();
    }
  }

  async function loadPage() {
    try {
      showPage(await getJson("/api/page"));
    } catch (error) {
      // No page yet: the page event brings the first.
    }
  }

  // --- chart ----------------------------------------------------------------------

  const chartChannel = () => Number(byId("chart-channel").value || 0);

  function drawChart() {
    const chart = state.chart;
    OrvanexChart.draw(byId("chart"), chart.points, chart.from, chart.to, chart.title);
  }

  async function loadChart(fromDay, toDay, live) {
    const channel = chartChannel();
    const option = byId("chart-channel").selectedOptions[0];
    const note = byId("chart-note");
    try {
      const answer = await getJson(
        "/api/pages?from=" + encodeURIComponent(fromDay) + "&to=" + encodeURIComponent(toDay) + "&channel=" + channel
      );
      const chart = state.chart;
      chart.from = Date.parse(fromDay + "T00:00:00.000Z");
      chart.to = Date.parse(toDay + "T23:59:59.999Z");
      chart.live = live;
      chart.title = (option ? option.textContent : "channel " + channel) + ", " +
                    (fromDay === toDay ? fromDay : fromDay + " to " + toDay) + " (UTC)";
      chart.points = answer.pages
        .filter((p) => p.received)
        .map((p) => ({ t: Date.parse(p.received), v: p.channels[0].reading }));
      note.textContent = chart.points.length + " pages" + (answer.truncated ? ", cut at the most one answer holds" : "");
      drawChart();
    } catch (error) {
      note.textContent = String(error.message);
    }
  }

  function showDay(day) {
    byId("chart-from").value = day;
    byId("chart-to").value = day;
    return loadChart(day, day, true);
  }

  async function setUpChart() {
    const select = byId("chart-channel");
    try {
      const channels = await getJson("/api/channels");
      select.replaceChildren(
        ...channels.map((c) => {
          const option = make("option", c.channel + " " + c.label + " [" + c.unit + "]");
          option.value = c.channel;
          return option;
        })
      );
    } catch (error) {
      console.warn(error);
    }
    byId("chart-today").addEventListener("click", () => state.day && showDay(state.day));
    byId("chart-show").addEventListener("click", () => {
      const from = byId("chart-from").value, to = byId("chart-to").value;
      if (from && to) loadChart(from, to, state.day >= from && state.day <= to);
    });
    select.addEventListener("change", () => {
      const from = byId("chart-from").value, to = byId("chart-to").value;
      if (from && to) loadChart(from, to, state.chart.live);
    });
  }

  // --- files ----------------------------------------------------------------------

  async function loadFiles() {
    try {
      const list = await getJson("/api/files");
      byId("files").tBodies[0].replaceChildren(
        ...list.sets.map((set) => {
          const row = make("tr");
          const links = make("td");
          for (const file of set.files) {
            const link = make("a", file.name.slice(set.day.length) + " (" + file.size + ")");
            link.href = "/files/" + encodeURIComponent(file.name);
            link.download = file.name;
            links.append(link);
          }
          row.append(make("td", set.day), links);
          return row;
        })
      );
    } catch (error) {
      console.warn(error);
    }
  }

  // --- the stream -----------------------------------------------------------------

  async function loadSnapshots() {
    try {
      showStatus(await getJson("/api/status"));
    } catch (error) {
      console.warn(error);
    }
    await Promise.all([loadHeard(), loadPage(), loadFiles()]);
    if (state.chart.to === 0 && state.day) await showDay(state.day);
    // The first load is complete: when, in milliseconds from the page's start.
    const root = document.documentElement;
    if (!root.dataset.loaded) root.dataset.loaded = String(Math.round(performance.now()));
  }

  function connect() {
    const stream = new EventSource("/api/events?since=" + state.lastFrameId);
    const shown = byId("stream");
    stream.addEventListener("open", () => {
      shown.textContent = "live";
      shown.className = "up";
      loadSnapshots();
    });
    stream.addEventListener("error", () => {
      shown.textContent = "reconnecting";
      shown.className = "down";
    });
    stream.addEventListener("frame", (e) => addFrame(JSON.parse(e.data)));
    stream.addEventListener("heard", (e) => takeStation(JSON.parse(e.data).station));
    stream.addEventListener("page", (e) => showPage(JSON.parse(e.data)));
    stream.addEventListener("status", (e) => showStatus(JSON.parse(e.data)));
    // A page left for another is kept by the browser a while: without its stream, which
    // would hold one of the few connections a browser opens to the station.
    window.addEventListener("pagehide", () => stream.close(), { once: true });
  }

  async function start() {
    setUpSorting();
    await setUpChart();
    try {
      (await getJson("/api/frames")).forEach(addFrame);
    } catch (error) {
      console.warn(error);
    }
    connect();
  }

  window.addEventListener("pageshow", (e) => {
    if (e.persisted) connect();
  });
  start();
})();
