// SPDX-License-Identifier: MIT
// Sorting the table of images by a column, and filtering rows and cards by status.
// The page reads the same without it.
(function () {
  "use strict";
  // The sector under the pointer on a map, named exactly even where like sectors are
  // drawn as one shape.
  document.addEventListener("mousemove", function (event) {
    var svg = event.target.closest && event.target.closest("svg.diskmap");
    if (!svg) return;
    var g = svg.dataset, cell = +g.cell, spt = +g.spt, heads = +g.heads;
    var box = svg.getBoundingClientRect();
    var x = event.clientX - box.left - g.left, y = event.clientY - box.top - g.top;
    var c = Math.floor(x / cell), h = Math.floor(y / ((spt + 1) * cell));
    var s = Math.floor((y - h * (spt + 1) * cell) / cell);
    var out = svg.parentNode.querySelector("output.at");
    if (!out || c < 0 || c >= +g.cylinders || h < 0 || h >= heads || s < 0 || s >= spt) return;
    var sector = (c * heads + h) * spt + s;
    var text = "sector " + sector + ", C" + c + " H" + h + " S" + (s + 1);
    if (g.dataStart && sector >= +g.dataStart)
      text += ", cluster " + (Math.floor((sector - g.dataStart) / g.spc) + 2);
    var title = event.target.querySelector && event.target.querySelector("title");
    if (title) text += ": " + title.textContent.replace(/^.*: /, "");
    out.textContent = text;
  });

  var table = document.getElementById("images");
  if (!table) return;
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;

  function key(row, column, numeric) {
    var cell = row.cells[column];
    var text = cell.hasAttribute("data-sort") ? cell.getAttribute("data-sort") : cell.textContent;
    if (!numeric) return text.toLowerCase();
    var n = parseFloat(text);
    return isNaN(n) ? Infinity : n;
  }

  function sortBy(column) {
    var head = heads[column];
    var numeric = head.hasAttribute("data-numeric");
    var descending = head.getAttribute("aria-sort") === "ascending";
    for (var i = 0; i < heads.length; i++) heads[i].removeAttribute("aria-sort");
    head.setAttribute("aria-sort", descending ? "descending" : "ascending");
    var rows = Array.prototype.slice.call(body.rows);
    var keyed = rows.map(function (row, i) { return [key(row, column, numeric), i, row]; });
    keyed.sort(function (a, b) {
      var order = a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] - b[1];
      return descending ? -order : order;
    });
    var fragment = document.createDocumentFragment();
    keyed.forEach(function (k) { fragment.appendChild(k[2]); });
    body.appendChild(fragment);
  }

  Array.prototype.forEach.call(heads, function (head, column) {
    var button = document.createElement("button");
    button.type = "button";
    button.textContent = head.textContent;
    head.textContent = "";
    head.appendChild(button);
    button.addEventListener("click", function () { sortBy(column); });
  });

  // The filter offers each status, and what the page tells beside it (damaged,
  // guarded), with the rows of each.
  var counts = {}, tags = {};
  Array.prototype.forEach.call(body.rows, function (row) {
    var s = row.getAttribute("data-status");
    counts[s] = (counts[s] || 0) + 1;
    (row.getAttribute("data-tags") || "").split(" ").forEach(function (t) {
      if (t) tags[t] = (tags[t] || 0) + 1;
    });
  });
  var filter = document.getElementById("filter");
  var label = document.createElement("label");
  label.textContent = "Show: ";
  var select = document.createElement("select");
  select.id = "status-filter";
  var options = [["", "every status"]];
  Object.keys(counts).sort().forEach(function (s) { options.push([s, s + " (" + counts[s] + ")"]); });
  Object.keys(tags).sort().forEach(function (t) { options.push([t, t + " (" + tags[t] + ")"]); });
  options.forEach(function (o) {
    var option = document.createElement("option");
    option.value = o[0];
    option.textContent = o[1];
    select.appendChild(option);
  });
  label.appendChild(select);
  filter.appendChild(label);
  select.addEventListener("change", function () {
    var want = select.value;
    var shown = function (el) {
      if (!want || el.getAttribute("data-status") === want) return true;
      return (" " + (el.getAttribute("data-tags") || "") + " ").indexOf(" " + want + " ") >= 0;
    };
    Array.prototype.forEach.call(body.rows, function (row) { row.hidden = !shown(row); });
    document.querySelectorAll("section.card").forEach(function (card) {
      card.hidden = !shown(card);
    });
  });
})();
