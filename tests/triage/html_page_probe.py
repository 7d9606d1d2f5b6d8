#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Opens a page of tsvr-scan in headless Chromium with the network shut off and prints,
as one JSON object, what the page's tests check: the rows, the cards with their map
cells and marked bytes, every request the browser made or failed, the console's
complaints, and the size and variety of a screenshot.

Usage: html_page_probe.py PAGE SCREENSHOT
Exit code 3: selenium, chromedriver or a browser that starts is missing (the test
skips)."""
import json
import os
import shutil
import struct
import sys
import tempfile
import zlib

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
except ImportError:
    print("python3-selenium is not installed", file=sys.stderr)
    sys.exit(3)

CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
if not os.path.exists(CHROMEDRIVER):
    print("chromedriver is not installed", file=sys.stderr)
    sys.exit(3)

PROBE = r"""
const text = el => el ? el.textContent : null;
return {
  title: document.title,
  rows: [...document.querySelectorAll('#images tbody tr')].map(tr => ({
    path: text(tr.querySelector('td.path')), status: tr.dataset.status, tags: tr.dataset.tags})),
  // The counts table, name -> images.
  counts: Object.fromEntries([...document.querySelectorAll('table.counts tr')]
    .filter(tr => tr.cells.length == 2 && tr.cells[0].tagName == 'TD')
    .map(tr => [tr.cells[0].textContent, +tr.cells[1].textContent])),
  // Column headings whose text runs out of their cell into the next.
  overflowingHeadings: [...document.querySelectorAll('#images thead th')]
    .filter(th => th.scrollWidth > th.clientWidth + 1).map(th => th.textContent),
  cards: [...document.querySelectorAll('section.card')].map(card => ({
    path: text(card.querySelector('h3 .path')),
    status: card.dataset.status,
    tags: card.dataset.tags,
    facts: text(card.querySelector('p.facts')),
    maps: card.querySelectorAll('svg.diskmap').length,
    original: [...card.querySelectorAll('svg.diskmap rect.k-original')].map(r => ({
      ls: +r.dataset.ls, n: +r.dataset.n, title: text(r.querySelector('title'))})),
    relocated: [...card.querySelectorAll('svg.diskmap rect.k-relocated')].map(r => +r.dataset.ls),
    bad: [...card.querySelectorAll('svg.diskmap rect.k-bad, svg.diskmap rect.in-bad')]
      .map(r => +r.dataset.ls),
    cells: [...card.querySelectorAll('svg.diskmap rect[data-ls]')]
      .reduce((n, r) => n + +r.dataset.n, 0),
    signature: [...card.querySelectorAll('table.hex mark.sig')].map(m => ({
      at: +m.dataset.at, bytes: m.textContent})),
    console: text(card.querySelector('pre.console')),
  })),
  // Anything that would make the browser fetch: a source, a link, a style's url().
  references: [...document.querySelectorAll('[src], link[href], [href]:not([href^="#"])')]
    .map(el => el.outerHTML.slice(0, 120)),
  elementsFromNames: document.querySelectorAll('#images tbody img, #images tbody b').length,
  filterOptions: [...document.querySelectorAll('#status-filter option')].map(o => o.value),
};
"""

# The script at work: the filter set to a status and to what the page tells beside it,
# then the table sorted by path twice.
SCRIPT = r"""
const select = document.getElementById('status-filter');
const shown = sel => [...document.querySelectorAll(sel)].filter(el => !el.hidden).length;
const filtered = {};
for (const want of ['clean', 'guarded']) {
  select.value = want;
  select.dispatchEvent(new Event('change'));
  filtered[want] = {rows: shown('#images tbody tr'), cards: shown('section.card')};
}
select.value = '';
select.dispatchEvent(new Event('change'));
const button = document.querySelectorAll('#images thead th button')[1];
const firstPath = () => document.querySelector('#images tbody tr td.path').textContent;
button.click();
const ascending = firstPath();
button.click();
const descending = firstPath();
// The pointer over sector 2000 of the Form.A diskette, inside a shape of many sectors.
const map = [...document.querySelectorAll('section.card')]
  .find(c => c.querySelector('h3 .path').textContent.endsWith('/form.img'))
  .querySelector('svg.diskmap');
map.scrollIntoView();
const g = map.dataset, cell = +g.cell, spt = +g.spt, heads = +g.heads, sector = 2000;
const c = Math.floor(sector / (heads * spt)), h = Math.floor(sector / spt) % heads, s = sector % spt;
const box = map.getBoundingClientRect();
const x = box.left + +g.left + c * cell + 3, y = box.top + +g.top + (h * (spt + 1) + s) * cell + 3;
document.elementFromPoint(x, y).dispatchEvent(
  new MouseEvent('mousemove', {bubbles: true, clientX: x, clientY: y}));
const pointer = map.parentNode.querySelector('output.at').textContent;
return {filtered: filtered, ascending: ascending, descending: descending, pointer: pointer};
"""

def png_facts(path):
    with open(path, "rb") as f:
        data = f.read()
    width, height = struct.unpack(">II", data[16:24])
    idat, at = b"", 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    pixels = zlib.decompress(idat)
    return {"width": width, "height": height, "bytes": len(data),
            "distinct": len(set(pixels[::7]))}

def main():
    page, shot = os.path.abspath(sys.argv[1]), sys.argv[2]
    profile = tempfile.mkdtemp(prefix="tsvr-chromium-")
    options = webdriver.ChromeOptions()
    for arg in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9",
                "--window-size=1280,1000", "--hide-scrollbars"]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if os.path.exists("/usr/bin/chromium"):
        options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    try:
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    except Exception as error:  # a browser that cannot start here: the test skips
        shutil.rmtree(profile, ignore_errors=True)
        print("Chromium did not start: %s" % str(error).splitlines()[0], file=sys.stderr)
        sys.exit(3)
    try:
        driver.get("file://" + page)
        facts = driver.execute_script(PROBE)
        # The requests of the page's document (the browser's own start page may still be
        # loading its chrome:// parts beside it), and the failures among them.
        facts["requests"], facts["failed"], ours = [], [], set()
        for entry in driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            params = message.get("params", {})
            if message["method"] == "Network.requestWillBeSent":
                if params.get("documentURL") == "file://" + page:
                    ours.add(params["requestId"])
                    facts["requests"].append(params["request"]["url"])
            elif message["method"] == "Network.loadingFailed" and params["requestId"] in ours:
                facts["failed"].append(params.get("errorText", ""))
        facts["console"] = [e["message"] for e in driver.get_log("browser")
                            if e["level"] in ("SEVERE", "WARNING")]
        facts["pageUrl"] = "file://" + page
        facts["script"] = driver.execute_script(SCRIPT)
        # The picture shows the first card: a map and a hex view with its marks.
        driver.execute_script("const c = document.querySelector('section.card');"
                              "if (c) window.scrollTo(0, c.offsetTop - 8);")
        driver.save_screenshot(shot)
        facts["screenshot"] = png_facts(shot)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    print(json.dumps(facts))

main()
