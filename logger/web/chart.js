// SPDX-License-Identifier: GPL-3.0-or-later
// A line chart of one telemetry channel over time, drawn on a canvas: UTC time across,
// the reading up. Texts are drawn as text (fillText); nothing here makes markup.
"use strict";

const OrvanexChart = (() => {
  const Margin = { left: 64, right: 16, top: 24, bottom: 36 };
  const Minute = 60000, Hour = 60 * Minute, Day = 24 * Hour;
  const TimeSteps = [Minute, 5 * Minute, 15 * Minute, 30 * Minute, Hour, 2 * Hour, 3 * Hour,
                     6 * Hour, 12 * Hour, Day, 2 * Day, 7 * Day, 14 * Day, 30 * Day];

  // A step of 1, 2 or 5 times a power of ten that cuts the span into about count parts.
  function valueStep(span, count) {
    const rough = span / count;
    const power = Math.pow(10, Math.floor(Math.log10(rough)));
    for (const factor of [1, 2, 5, 10]) if (factor * power >= rough) return factor * power;
    return 10 * power;
  }

  function timeStep(span) {
    for (const step of TimeSteps) if (span / step <= 8) return step;
    return TimeSteps[TimeSteps.length - 1];
  }

  function timeLabel(ms, step) {
    const text = new Date(ms).toISOString(); // 2026-12-21T00:12:42.123Z
    if (step >= Day) return text.slice(0, 10);
    if (step >= Hour && new Date(ms).getUTCHours() === 0) return text.slice(5, 10) + " 00:00";
    return text.slice(11, 16);
  }

  // points: [{t: milliseconds UTC, v: reading}] in time order; from, to: the span shown
  // (milliseconds); title: what is drawn. Leaves the number of points drawn in the
  // canvas's data-points.
  function draw(canvas, points, from, to, title) {
    const context = canvas.getContext("2d");
    const width = canvas.width, height = canvas.height;
    const plotWidth = width - Margin.left - Margin.right;
    const plotHeight = height - Margin.top - Margin.bottom;
    context.clearRect(0, 0, width, height);
    context.fillStyle = "#fff";
    context.fillRect(0, 0, width, height);
    context.font = "12px sans-serif";
    context.fillStyle = "#1b1b1b";
    context.textAlign = "left";
    context.textBaseline = "alphabetic";
    context.fillText(title, Margin.left, 16);

    const values = points.map((p) => p.v).filter((v) => typeof v === "number");
    let low = values.length ? Math.min(...values) : 0;
    let high = values.length ? Math.max(...values) : 1;
    if (high - low < 1e-9) {
      low -= 1;
      high += 1;
    }
    const step = valueStep(high - low, 5);
    low = Math.floor(low / step) * step;
    high = Math.ceil(high / step) * step;
    const x = (t) => Margin.left + ((t - from) / (to - from)) * plotWidth;
    const y = (v) => Margin.top + (1 - (v - low) / (high - low)) * plotHeight;

    // The grid and its labels.
    context.strokeStyle = "#e4e4e4";
    context.lineWidth = 1;
    context.textAlign = "right";
    context.textBaseline = "middle";
    const decimals = Math.max(0, -Math.floor(Math.log10(step)));
    for (let v = low; v <= high + step / 2; v += step) {
      context.beginPath();
      context.moveTo(Margin.left, Math.round(y(v)) + 0.5);
      context.lineTo(width - Margin.right, Math.round(y(v)) + 0.5);
      context.stroke();
      context.fillText(v.toFixed(decimals), Margin.left - 6, y(v));
    }
    const every = timeStep(to - from);
    context.textAlign = "center";
    context.textBaseline = "top";
    for (let t = Math.ceil(from / every) * every; t <= to; t += every) {
      context.beginPath();
      context.moveTo(Math.round(x(t)) + 0.5, Margin.top);
      context.lineTo(Math.round(x(t)) + 0.5, height - Margin.bottom);
      context.stroke();
      context.fillText(timeLabel(t, every), x(t), height - Margin.bottom + 6);
    }
    context.textAlign = "right";
    context.fillText("UTC", width - Margin.right, height - 14);
    context.strokeStyle = "#888";
    context.strokeRect(Margin.left + 0.5, Margin.top + 0.5, plotWidth, plotHeight);

    // The readings: a line through them, and a dot at each.
    const shown = points.filter((p) => typeof p.v === "number" && p.t >= from && p.t <= to);
    context.strokeStyle = "#1f5fbf";
    context.fillStyle = "#1f5fbf";
    context.lineWidth = 1.5;
    context.beginPath();
    shown.forEach((p, k) => (k === 0 ? context.moveTo(x(p.t), y(p.v)) : context.lineTo(x(p.t), y(p.v))));
    context.stroke();
    for (const p of shown) {
      context.beginPath();
      context.arc(x(p.t), y(p.v), 2.5, 0, 2 * Math.PI);
      context.fill();
    }
    if (shown.length === 0) {
      context.fillStyle = "#666";
      context.textAlign = "center";
      context.textBaseline = "middle";
      context.fillText("no pages in this range", Margin.left + plotWidth / 2, Margin.top + plotHeight / 2);
    }
    canvas.dataset.points = String(shown.length);
  }

  return { draw };
})();
